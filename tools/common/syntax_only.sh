#!/bin/sh
# Compiler launcher of the sanitized build's syntax checks (mqd_syntax_check in
# cmake/Sanitizers.cmake): runs the compile command it is given with -fsyntax-only, so that the source is
# parsed and checked but no code is made, then leaves an empty object file where the command names
# one (-o), so that the build counts the check as done until the source or a header changes.
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
"$@" -fsyntax-only || exit
[ -z "$out" ] || : > "$out"
