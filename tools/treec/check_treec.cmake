# Checks of mqd-treec, run by CTest (see CMakeLists.txt). Arguments: TREEC, FIXTURE,
# FIXTURE_INC, WORK. With -DUPDATE=1 the compiled fixture include file is rewritten instead of
# compared.
include(${CMAKE_CURRENT_LIST_DIR}/../common/ToolChecks.cmake)

# Compiling twice gives the same bytes.
run_tool(${TREEC} ${FIXTURE} ${WORK}/a.tree)
run_tool(${TREEC} ${FIXTURE} ${WORK}/b.tree)
expect_same(${WORK}/a.tree ${WORK}/b.tree "determinism")

# Dump and compile the dump again: the same bytes.
execute_process(COMMAND ${TREEC} --dump ${WORK}/a.tree OUTPUT_FILE ${WORK}/a.xml RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dump failed")
endif()
run_tool(${TREEC} ${WORK}/a.xml ${WORK}/c.tree)
expect_same(${WORK}/a.tree ${WORK}/c.tree "round trip through --dump")

# The dump keeps what the source says; characters beyond the basic plane (one written out, one
# given as a character reference) come back as their four-byte form.
file(READ ${WORK}/a.xml dumped)
foreach(needle
    "<template name=\"ui:button\" class=\"test:node\" caption=\"OK\" width=\"40\" height=\"18\" style=\"flat\">"
    "label=\"Ωmega ☃ 🎚😀\""
    "<test:node name=\"knob#3\" color=\"#FF0000\""
    "off=\"false\" empty=\"\""
    "xmlns:core=\"urn:mqd:core\"")
  string(FIND "${dumped}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "dump lacks ${needle}:\n${dumped}")
  endif()
endforeach()

# Damaged or foreign input is refused with a message and leaves no output behind. The refused
# inputs of this script run in one process of the compiler, each as it would run alone (each_add()
# and each_run() in ToolChecks.cmake); their verdicts are checked after the run.
file(WRITE ${WORK}/bad.xml "<tree><a name='x'></tree>")
each_add(bad ${WORK}/bad.xml ${WORK}/bad.tree)
file(WRITE ${WORK}/notemplate.xml "<tree><template name='t'/></tree>")
each_add(notemplate ${WORK}/notemplate.xml ${WORK}/nt.tree)
# What the XML parser would let through is refused with the line and column, and no output.
string(ASCII 255 byteFF)
string(ASCII 192 byteC0)
set(refusals
  "dup|<tree>\n  <a name='x' v='1' v='2'/>\n</tree>|line 2, column 3|given twice"
  "second|<tree/>\n<other/>|line 2, column 1|second top-level element"
  "utf8|<tree>\n <a name='x${byteFF}'/></tree>|line 2, column 12|invalid UTF-8"
  "overlong|<tree v='${byteC0}${byteC0}'/>|line 1, column 10|invalid UTF-8"
  "nul|<tree>\n<a name='x' v='ab&#0SEMIcd'/></tree>|line 2, column 18|U+0000"
  "nulhex|<tree v='&#x000SEMI'/>|line 1, column 10|U+0000"
  "syntax|<tree>\n<a name='x'></tree>|line 2, column|mqd-treec")
foreach(row ${refusals})
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 what)
  list(GET parts 1 xml)
  string(REPLACE "SEMI" ";" xml "${xml}") # a ";" would split the row
  file(WRITE ${WORK}/${what}.xml "${xml}")
  each_add(${what} ${WORK}/${what}.xml ${WORK}/${what}.tree)
endforeach()

# Joining: one tree written as several sources. An element of a later source continues the element
# of the same tag and name that an earlier source put at the same place; anything else is appended,
# but a later source's template goes ahead of the first object an earlier source put there.
file(WRITE ${WORK}/j1.xml "<tree xmlns:ui='urn:mqd:ui'>
  <ui:bridge name='ui' a='1'><ui:data name='d'/><ui:item name='i'/><ui:item name='i'/></ui:bridge>
  <template name='t' class='ui:view'/>
</tree>")
file(WRITE ${WORK}/j2.xml "<tree xmlns:core='urn:mqd:core'>
  <ui:bridge xmlns:ui='urn:mqd:ui' name='ui' a='1' b='2'><core:object name='late'/><ui:data name='d' c='3'/></ui:bridge>
  <template name='u' class='ui:view'/>
</tree>")
run_tool(${TREEC} --join ${WORK}/joined.xml ${WORK}/j1.xml ${WORK}/j2.xml)
file(WRITE ${WORK}/expected.xml "<tree xmlns:ui='urn:mqd:ui' xmlns:core='urn:mqd:core'>
  <template name='u' class='ui:view'/>
  <ui:bridge name='ui' a='1' b='2'><ui:data name='d' c='3'/><ui:item name='i'/><ui:item name='i'/><core:object name='late'/></ui:bridge>
  <template name='t' class='ui:view'/>
</tree>")
run_tool(${TREEC} ${WORK}/joined.xml ${WORK}/joined.tree)
run_tool(${TREEC} ${WORK}/expected.xml ${WORK}/expected.tree)
expect_same(${WORK}/joined.tree ${WORK}/expected.tree "joined sources")
run_tool(${TREEC} --join ${WORK}/joined2.xml ${WORK}/j1.xml ${WORK}/j2.xml)
expect_same(${WORK}/joined.xml ${WORK}/joined2.xml "joining twice")
# A second template of one name, an attribute given two values, two elements a later one could
# continue, and a different root are refused, with no output behind.
set(join_refusals
    "template|<tree><template name='t' class='x'/></tree>|defined in an earlier source"
    "attribute|<tree><ui:bridge xmlns:ui='urn:mqd:ui' name='ui' a='9'/></tree>|attribute 'a'"
    "ambiguous|<tree><ui:bridge xmlns:ui='urn:mqd:ui' name='ui'><ui:item name='i'/></ui:bridge></tree>|one of 2"
    "root|<other/>|differs from"
    "syntax|<tree><a></tree>|j3.xml")
foreach(row ${join_refusals})
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 what)
  list(GET parts 1 xml)
  list(GET parts 2 why)
  # Each case in a folder of its own, with the file names the messages give.
  set(dir ${WORK}/join-${what})
  file(WRITE ${dir}/j3.xml "${xml}")
  each_add(join-${what} --join ${dir}/bad-join.xml ${WORK}/j1.xml ${dir}/j3.xml)
endforeach()

each_run(${TREEC})
if(bad_rc EQUAL 0 OR EXISTS ${WORK}/bad.tree OR NOT bad_err MATCHES "mqd-treec")
  message(FATAL_ERROR "malformed XML was accepted")
endif()
if(notemplate_rc EQUAL 0 OR NOT notemplate_err MATCHES "class")
  message(FATAL_ERROR "template without class was accepted")
endif()
foreach(row ${refusals})
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 what)
  list(GET parts 2 where)
  list(GET parts 3 why)
  set(rc "${${what}_rc}")
  set(err "${${what}_err}")
  string(FIND "${err}" "${where}" at1)
  string(FIND "${err}" "${why}" at2)
  if(rc EQUAL 0 OR EXISTS ${WORK}/${what}.tree OR EXISTS ${WORK}/${what}.tree.tmp OR at1 EQUAL -1 OR at2 EQUAL -1)
    message(FATAL_ERROR "${what}: expected a refusal at ${where} (${why}), got ${rc}: ${err}")
  endif()
endforeach()
foreach(row ${join_refusals})
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 what)
  list(GET parts 2 why)
  set(dir ${WORK}/join-${what})
  set(rc "${join-${what}_rc}")
  set(err "${join-${what}_err}")
  string(FIND "${err}" "${why}" at)
  if(rc EQUAL 0 OR at EQUAL -1 OR EXISTS ${dir}/bad-join.xml OR EXISTS ${dir}/bad-join.xml.tmp)
    message(FATAL_ERROR "join ${what}: expected a refusal (${why}), got ${rc}: ${err}")
  endif()
endforeach()

file(READ ${WORK}/a.tree hex HEX)
# Every truncation of a compiled tree (every seventh length) is refused by the dump's reader
# (never a crash), all read in one process; and a cut file is refused by --dump itself with exit
# status 1.
file(SIZE ${WORK}/a.tree size)
math(EXPR cuts "(${size} + 6) / 7")
execute_process(COMMAND ${TREEC} --dump-cuts ${WORK}/a.tree 7 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL "0" OR NOT out STREQUAL "cuts=${cuts}\n")
  message(FATAL_ERROR "the ${cuts} cuts of a compiled tree gave ${rc}: ${out}${err}")
endif()
execute_process(COMMAND head -c 100 ${WORK}/a.tree OUTPUT_FILE ${WORK}/cut.tree)
execute_process(COMMAND ${TREEC} --dump ${WORK}/cut.tree RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc STREQUAL "1")
  message(FATAL_ERROR "dump of the first 100 bytes gave ${rc}")
endif()
execute_process(COMMAND ${TREEC} --dump ${WORK}/missing.tree RESULT_VARIABLE rc ERROR_QUIET OUTPUT_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "dump of a missing file succeeded")
endif()

# The compiled fixture that the core tests embed must be what the compiler makes today.
string(LENGTH "${hex}" hexlen)
set(inc "// Compiled from tree_fixture.xml by mqd-treec; regenerate with\n")
string(APPEND inc "// cmake -DUPDATE=1 -DTREEC=... -DFIXTURE=... -DFIXTURE_INC=... -DWORK=... -P tools/treec/check_treec.cmake\n")
set(i 0)
set(line "")
while(i LESS hexlen)
  string(SUBSTRING "${hex}" ${i} 2 byte)
  string(APPEND line "0x${byte},")
  math(EXPR i "${i} + 2")
  math(EXPR col "(${i} / 2) % 16")
  if(col EQUAL 0 OR i EQUAL hexlen)
    string(APPEND inc "${line}\n")
    set(line "")
  endif()
endwhile()
if(UPDATE)
  file(WRITE ${FIXTURE_INC} "${inc}")
  message(STATUS "wrote ${FIXTURE_INC}")
else()
  file(READ ${FIXTURE_INC} have)
  if(NOT have STREQUAL inc)
    message(FATAL_ERROR "${FIXTURE_INC} is out of date; rerun this script with -DUPDATE=1")
  endif()
endif()
