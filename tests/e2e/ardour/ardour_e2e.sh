#!/usr/bin/env bash
# End-to-end test in a real host: Ardour 7 loads a VST 2.4 plug-in library, renders a test signal
# through it, saves the session with a changed parameter and restores it on reload.
#
#   ardour_e2e.sh --plugin LIB.so --vsthost VSTHOST --param INDEX=VALUE[,INDEX=VALUE...] --work DIR
#                 [--plain-build SOURCE_DIR PLAIN_DIR MAIN_BUILD_DIR TARGET]
#
# Steps: scan the library with Ardour's VST scanner, create a headless session with a stereo
# track whose recorded take is replaced by a sox test signal, export it dry, insert the plug-in,
# export again and compare with vsthost's render of the dry export; then set the parameters, save,
# reload, and check that Ardour shows the values, that the session holds the state chunk, and
# that the reloaded session renders like vsthost at those values and like vsthost restoring
# Ardour's chunk. Ardour compensates the plug-in's latency when it exports; vsthost's renders are
# aligned the same way. Comparisons skip the first half second (Ardour's instance starts
# from a different internal state) and allow float rounding.
#
# A library built with the sanitizers cannot be loaded by Ardour, so --plain-build first builds
# vsthost and TARGET without them in PLAIN_DIR and uses those (the paths given for the main
# build MAIN_BUILD_DIR are mapped into PLAIN_DIR).
#
# Exit 0: passed; 77: skipped (Ardour or sox not installed, or no root for the plug-in folder);
# anything else: failed. With CI=true, a missing Ardour or sox is a failure, not a skip.
set -uo pipefail

SKIP=77
TOLERANCE=1e-6     # float rounding
SKIP_SECONDS=0.5
RATE=48000
BLOCK=1024         # the dummy backend's period; vsthost renders with the same block size
LXVST_DIR=/usr/local/lib/lxvst
ARDOUR_LIBS=/usr/lib/ardour7
LUA=$(cd "$(dirname "$0")" && pwd)/session.lua

plugin= vsthost= param= work= plain=()
while [ $# -gt 0 ]; do
  case "$1" in
    --plugin) plugin=$2; shift 2 ;;
    --vsthost) vsthost=$2; shift 2 ;;
    --param) param=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --plain-build) plain=("$2" "$3" "$4" "$5"); shift 5 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -n "$plugin" && -n "$vsthost" && -n "$work" && "$param" =~ ^[0-9]+=[0-9.]+(,[0-9]+=[0-9.]+)*$ ]] || {
  echo "usage: $0 --plugin LIB.so --vsthost VSTHOST --param INDEX=VALUE[,...] --work DIR" >&2; exit 2; }
IFS=, read -r -a settings <<<"$param"
indices=() pairs=() host_params=()
for s in "${settings[@]}"; do
  indices+=("${s%%=*}") pairs+=("${s%%=*}" "${s#*=}") host_params+=(--param "$s")
done

fail() { echo "FAILED: $*" >&2; exit 1; }
skip() {
  if [ "${CI:-}" = true ]; then fail "$* (required on CI)"; fi
  echo "SKIPPED: $*"; exit $SKIP
}

for tool in ardour7-lua ardour7-export sox soxi; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (./run ardour installs Ardour and sox)"
done
[ -x "$ARDOUR_LIBS/ardour-vst-scanner" ] || skip "$ARDOUR_LIBS/ardour-vst-scanner is missing"
mkdir -p "$LXVST_DIR" 2>/dev/null && [ -w "$LXVST_DIR" ] ||
  skip "cannot write $LXVST_DIR, where Ardour looks for VST plug-ins (run as root)"

if [ ${#plain[@]} -gt 0 ]; then
  src=${plain[0]} dir=${plain[1]} main=${plain[2]} target=${plain[3]}
  echo "== [${SECONDS} s] building vsthost and $target without sanitizers in $dir"
  # Lightly optimised: what is tested is how the host drives the library, not its speed, and -O1
  # compiles much faster than the -O3 of a plain Release build.
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" >/dev/null || fail "configure $dir"
  cmake --build "$dir" -j "$(nproc)" --target vsthost "$target" >/dev/null || fail "build $target in $dir"
  plugin=$dir/${plugin#"$main"/} vsthost=$dir/${vsthost#"$main"/}
fi
[ -f "$plugin" ] || fail "no plug-in library at $plugin"
[ -x "$vsthost" ] || fail "no vsthost at $vsthost"

rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
work=$(cd "$work" && pwd)
# Ardour keeps its configuration and plug-in cache under these: keep them out of the user's.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME"
session=$work/session name=e2e

# Ardour lists a VST plug-in only once its scanner has run on it where Ardour finds it (the
# standard folder; LXVST_PATH is not honoured), and skips a library whose modification time
# falls in the second of the scan. So scan a copy whose time is a minute back, through a link
# of our own in the standard folder, removed again on exit.
lib=$work/$(basename "$plugin")
cp "$plugin" "$lib" && touch -d '-1 minute' "$lib" || fail "cannot copy $plugin"
link=$LXVST_DIR/mqd-e2e-$$-$(basename "$plugin")
ln -sf "$lib" "$link" || fail "cannot link $link"
trap 'rm -f "$link"' EXIT
trap 'exit 1' INT TERM

echo "== [${SECONDS} s] scanning $plugin"
LD_LIBRARY_PATH=$ARDOUR_LIBS timeout 60 "$ARDOUR_LIBS/ardour-vst-scanner" -f "$link" >"$work/scan.log" 2>&1 ||
  { cat "$work/scan.log"; fail "the VST scanner rejected the plug-in"; }
effect=$(sed -n 's/.*<VST2Info [^>]*name="\([^"]*\)".*/\1/p' "$HOME"/.cache/ardour7/vst/*.v2i 2>/dev/null | head -n1)
[ -n "$effect" ] || { cat "$work/scan.log"; fail "the scanner wrote no plug-in entry"; }
echo "Ardour lists it as \"$effect\""

# One session step in ardour7-lua; it must finish with step=ok.
step() {
  local log=$work/lua-$1.log
  timeout 120 ardour7-lua "$LUA" "$1" "$session" "$name" "${@:2}" </dev/null >"$log" 2>&1
  grep -q '^step=ok$' "$log" || { cat "$log"; fail "Ardour session step '$1' failed"; }
}

run_host() { # in out vsthost-options...
  local in=$1 out=$2; shift 2
  "$vsthost" "$lib" --render "$in" "$out" --rate $RATE --block $BLOCK "$@" >"$work/vsthost.log" 2>&1 ||
    { cat "$work/vsthost.log"; fail "vsthost could not render $out"; }
}

# vsthost's render of IN, aligned as Ardour aligns its export: a plug-in reporting a latency of
# N frames renders IN followed by N frames of silence, and its first N frames are dropped.
render() { # in out vsthost-options...
  local in=$1 out=$2 latency; shift 2
  run_host "$in" "$out" "$@"
  latency=$(sed -n 's/^latency\.resume=//p' "$work/vsthost.log" | tail -n1)
  [[ "$latency" =~ ^[0-9]+$ ]] || { cat "$work/vsthost.log"; fail "vsthost reported no latency"; }
  if [ "$latency" -gt 0 ]; then
    echo "latency of $latency frames"
    sox -V1 "$in" "$work/padded.wav" pad 0 "${latency}s"
    run_host "$work/padded.wav" "$work/delayed.wav" "$@"
    sox -V1 "$work/delayed.wav" "$out" trim "${latency}s"
  fi
}

# Largest absolute sample difference of two files after the first half second ("frames" when
# their lengths differ).
peak_difference() {
  local a=$1 b=$2 na nb
  na=$(soxi -V1 -s "$a") nb=$(soxi -V1 -s "$b")
  [ -n "$na" ] && [ "$na" = "$nb" ] || { echo frames; return; }
  sox -V1 -m -v 1 "$a" -v -1 "$b" -n trim $SKIP_SECONDS stats 2>&1 |
    awk '/^Pk lev dB/ { print ($4 == "-inf") ? 0 : 10 ^ ($4 / 20) }'
}

within_tolerance() { awk -v d="$1" -v t=$TOLERANCE 'BEGIN { exit !(d != "" && d != "frames" && d <= t) }'; }

expect_same() { # a b what
  local d
  d=$(peak_difference "$1" "$2")
  echo "$3: largest difference $d"
  within_tolerance "$d" || fail "$3 differ (largest difference: ${d:-none}, allowed $TOLERANCE)"
}

expect_different() { # a b what
  local d
  d=$(peak_difference "$1" "$2")
  echo "$3: largest difference $d"
  awk -v d="$d" 'BEGIN { exit !(d == "frames" || d > 1e-3) }' || fail "$3 should differ but do not"
}

# Renders the session range to OUT until it matches REFERENCE (the test signal cut to the
# export's length when REFERENCE is "signal"). ardour7-export now and then hangs, crashes or,
# on a loaded machine, renders the take shifted by a few frames; so each export runs under a
# timeout and is tried three times. A plug-in that renders wrong fails every attempt.
export_matching() { # out reference what
  local out=$1 wanted=$2 what=$3 attempt log=$work/export.log reference d
  for attempt in 1 2 3; do
    rm -f "$out"
    if ! timeout 45 ardour7-export -b float -o "$out" "$session" "$name" </dev/null >"$log" 2>&1 ||
       [ ! -s "$out" ]; then
      echo "ardour7-export attempt $attempt failed or hung:"
      tr '\r' '\n' <"$log" | tail -n 3
      continue
    fi
    reference=$wanted
    if [ "$reference" = signal ]; then
      reference=$work/signal-cut.wav
      sox -V1 "$work/signal.wav" "$reference" trim 0 "$(soxi -V1 -s "$out")s" ||
        fail "sox could not cut the signal"
    fi
    d=$(peak_difference "$out" "$reference")
    echo "$what: largest difference $d"
    within_tolerance "$d" && return 0
    echo "ardour7-export attempt $attempt does not match"
  done
  fail "$what differ in every attempt (last largest difference: ${d:-none}, allowed $TOLERANCE)"
}

echo "== [${SECONDS} s] session with a recorded take"
step create
takes=("$session"/interchange/*/audiofiles/*.wav)
[ ${#takes[@]} -eq 2 ] || fail "expected two recorded files, found ${#takes[@]}"
# The test signal: two tones (one a channel) whose level swings three times a second, -6 dBFS.
frequencies=(440 660)
for i in 0 1; do
  sox -n -r $RATE -b 32 -e floating-point -c 1 "${takes[$i]}" \
    synth 3 sine "${frequencies[$i]}" tremolo 3 60 gain -6 || fail "sox could not write the signal"
done
sox -V1 -M "${takes[0]}" "${takes[1]}" "$work/signal.wav" || fail "sox could not join the signal"

echo "== [${SECONDS} s] dry render"
export_matching "$work/dry.wav" signal "dry render and test signal"

echo "== [${SECONDS} s] render through the plug-in"
step add "$effect"
render "$work/dry.wav" "$work/reference.wav"
export_matching "$work/wet.wav" "$work/reference.wav" "Ardour and vsthost renders"

echo "== [${SECONDS} s] parameters $param set, session saved and reloaded"
step set "${pairs[@]}"
chunk=$(sed -n 's/.*<chunk[^>]*>\([^<]*\)<\/chunk>.*/\1/p' "$session/$name.ardour" | head -n1)
[ -n "$chunk" ] || fail "the saved session holds no state chunk of the plug-in"
printf '%s' "$chunk" | base64 -d >"$work/saved.chunk" || fail "the saved chunk is not base64"
step show "${indices[@]}"
grep -qx "plugin=$effect" "$work/lua-show.log" || fail "the reloaded session lost the plug-in"
grep -qx "active=true" "$work/lua-show.log" || fail "the plug-in is inactive after reload"
for s in "${settings[@]}"; do
  index=${s%%=*} value=${s#*=}
  shown=$(sed -n "s/^param\.$index=//p" "$work/lua-show.log")
  echo "parameter $index after reload: $shown"
  awk -v a="$shown" -v b="$value" 'BEGIN { d = a - b; exit !(a != "" && d <= 1e-6 && d >= -1e-6) }' ||
    fail "parameter $index came back as '$shown', not $value"
done
render "$work/dry.wav" "$work/reference-changed.wav" "${host_params[@]}"
render "$work/dry.wav" "$work/reference-chunk.wav" --load-bank "$work/saved.chunk"
export_matching "$work/wet-changed.wav" "$work/reference-changed.wav" \
  "reloaded Ardour and vsthost at the new values"
expect_same "$work/wet-changed.wav" "$work/reference-chunk.wav" "reloaded Ardour and vsthost restoring Ardour's chunk"
expect_different "$work/wet.wav" "$work/wet-changed.wav" "renders before and after the change"
echo "PASSED in ${SECONDS} s"
