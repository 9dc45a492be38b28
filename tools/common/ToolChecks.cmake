# What the build tools' checks share (tools/*/check_*.cmake, run by CTest with cmake -P). The
# including script is given WORK, its own folder, which starts empty.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# run_tool(COMMAND...): runs a command that must succeed; shows its output when it fails.
function(run_tool)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "command failed (${rc}): ${ARGN}\n${out}${err}")
  endif()
endfunction()

# expect_same(A B [WHAT]): the two files hold the same bytes; WHAT names the promise that broke.
function(expect_same a b)
  set(what "compiling again gives other bytes")
  if(ARGC GREATER 2)
    set(what "${ARGV2}")
  endif()
  file(SHA256 ${a} ha)
  file(SHA256 ${b} hb)
  if(NOT ha STREQUAL hb)
    message(FATAL_ERROR "${what}: ${a} and ${b} differ")
  endif()
endfunction()

# expect_refused(SOURCE EXPECTED COMMAND...): with SOURCE written to ${WORK}/bad.txt, COMMAND fails
# with a message matching EXPECTED and leaves no ${WORK}/bad.out (nor a part of it) behind.
function(expect_refused source expected)
  file(WRITE ${WORK}/bad.txt "${source}")
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0 OR NOT err MATCHES "${expected}" OR EXISTS ${WORK}/bad.out OR EXISTS ${WORK}/bad.out.part)
    message(FATAL_ERROR "${ARGN} on '${source}': rc ${rc}, '${err}', expected '${expected}'")
  endif()
endfunction()
