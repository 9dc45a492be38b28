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

# each_add(ID ARG...): an invocation of a tool (its arguments) for each_run().
function(each_add id)
  set_property(GLOBAL APPEND PROPERTY TOOL_EACH_IDS ${id})
  set_property(GLOBAL PROPERTY TOOL_EACH_${id} "${ARGN}")
endfunction()

# each_run(TOOL): runs the invocations given to each_add() in one process of TOOL (its --each mode:
# every line of a list one invocation, run as it would run alone, and one line back for each with
# its exit status and what it wrote to standard error), and sets <ID>_rc and <ID>_err in the
# caller's scope for each. The list starts empty again.
function(each_run tool)
  get_property(ids GLOBAL PROPERTY TOOL_EACH_IDS)
  set(tab "\t")
  set(list "")
  foreach(id ${ids})
    get_property(args GLOBAL PROPERTY TOOL_EACH_${id})
    string(REPLACE ";" "${tab}" line "${args}")
    string(APPEND list "${line}\n")
  endforeach()
  file(WRITE ${WORK}/each.txt "${list}")
  execute_process(COMMAND ${tool} --each ${WORK}/each.txt RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${tool} --each ${WORK}/each.txt failed (${rc}): ${err}")
  endif()
  foreach(id ${ids})
    string(FIND "${out}" "\n" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "${tool} --each gave no line for ${id}")
    endif()
    string(SUBSTRING "${out}" 0 ${end} verdict)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${out}" ${end} -1 out)
    string(FIND "${verdict}" "${tab}" at)
    string(SUBSTRING "${verdict}" 0 ${at} status)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${verdict}" ${at} -1 text)
    set(${id}_rc "${status}" PARENT_SCOPE)
    set(${id}_err "${text}" PARENT_SCOPE)
  endforeach()
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "${tool} --each gave more lines than invocations: ${out}")
  endif()
  set_property(GLOBAL PROPERTY TOOL_EACH_IDS "")
endfunction()

# refusal(SOURCE EXPECTED ARG...): a case for check_refusals(), as expect_refused() checks one: with
# SOURCE written to bad.txt in a folder of the case's own, the tool run with ARG... (in which
# "${WORK}/" names that folder) fails with a message matching EXPECTED and leaves no bad.out (nor a
# part of it) behind.
function(refusal source expected)
  get_property(n GLOBAL PROPERTY TOOL_REFUSALS)
  if("${n}" STREQUAL "")
    set(n 0)
  endif()
  math(EXPR n "${n} + 1")
  set_property(GLOBAL PROPERTY TOOL_REFUSALS ${n})
  set_property(GLOBAL PROPERTY TOOL_REFUSAL_${n}_SOURCE "${source}")
  set_property(GLOBAL PROPERTY TOOL_REFUSAL_${n}_EXPECTED "${expected}")
  file(WRITE ${WORK}/refusal${n}/bad.txt "${source}")
  string(REPLACE "${WORK}/" "${WORK}/refusal${n}/" args "${ARGN}")
  set_property(GLOBAL PROPERTY TOOL_REFUSAL_${n}_ARGS "${ARGN}")
  each_add(refusal${n} ${args})
endfunction()

# check_refusals(TOOL): runs the cases given to refusal() in one process of TOOL (each_run()) and
# checks each one's status, message and output.
function(check_refusals tool)
  each_run(${tool})
  get_property(n GLOBAL PROPERTY TOOL_REFUSALS)
  foreach(i RANGE 1 ${n})
    get_property(source GLOBAL PROPERTY TOOL_REFUSAL_${i}_SOURCE)
    get_property(expected GLOBAL PROPERTY TOOL_REFUSAL_${i}_EXPECTED)
    get_property(args GLOBAL PROPERTY TOOL_REFUSAL_${i}_ARGS)
    set(dir ${WORK}/refusal${i})
    if(refusal${i}_rc EQUAL 0 OR NOT refusal${i}_err MATCHES "${expected}" OR EXISTS ${dir}/bad.out
       OR EXISTS ${dir}/bad.out.part)
      message(FATAL_ERROR "${args} on '${source}': rc ${refusal${i}_rc}, '${refusal${i}_err}', expected '${expected}'")
    endif()
  endforeach()
endfunction()
