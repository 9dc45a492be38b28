# Checks that every C++ source of the project is as the project's .clang-format lays it out, and
# that no line is longer than its column limit (110): a line clang-format cannot break (a long
# string, an include) counts too.
# - Files: the .cpp and .h files under SOURCE, but for the effect-interface layer's own sources
#   (Sources/Plugin/sdk, kept as they are), build folders, hidden folders and the checks' fixtures.
# - The layout is clang-format's at the version ./run installs (CLANG_FORMAT, which must report that
#   major version: another version lays some constructs out otherwise, and the check would mean
#   something else on another machine).
# Arguments: SOURCE (the project folder, or a fixture tree of the same shape), CLANG_FORMAT (the
# program), VERSION (its major version). Lists every file that differs, and every long line, and
# fails.
cmake_policy(VERSION 3.22)
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "no clang-format ${VERSION}: ./run installs it (the Debian package clang-format-${VERSION})")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --version OUTPUT_VARIABLE version_text RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version_text MATCHES "version ${VERSION}\\.")
  message(FATAL_ERROR "${CLANG_FORMAT} is not clang-format ${VERSION}: ${version_text}")
endif()
set(limit 110)

file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/*.cpp ${SOURCE}/*.h)
list(FILTER files EXCLUDE REGEX "^(build[^/]*|\\.[^/]*)/")
list(FILTER files EXCLUDE REGEX "^Sources/Plugin/sdk/")
# The checks' own fixtures hold the faults they are refused for.
list(FILTER files EXCLUDE REGEX "^tests/ci/fixtures/")
list(SORT files)

set(differ)
set(long)
# clang-format reads the style from the .clang-format above each file (the project's, or the
# fixture's own); --dry-run names every file it would change.
set(batch)
list(LENGTH files count)
set(index 0)
foreach(f ${files})
  list(APPEND batch ${f})
  math(EXPR index "${index} + 1")
  list(LENGTH batch size)
  if(size EQUAL 64 OR index EQUAL count)
    execute_process(COMMAND ${CLANG_FORMAT} --dry-run --style=file ${batch}
                    WORKING_DIRECTORY ${SOURCE} ERROR_VARIABLE report OUTPUT_QUIET)
    string(REGEX MATCHALL "[^\n]*: (warning|error): code should be clang-formatted" found "${report}")
    foreach(line ${found})
      string(REGEX REPLACE ":[0-9]+:[0-9]+: (warning|error): code should be clang-formatted$" "" name "${line}")
      list(APPEND differ ${name})
    endforeach()
    set(batch)
  endif()
  # Lines as a list: what would change how a list splits (a semicolon, brackets, a backslash) stands
  # in as another character of the same width.
  file(READ ${SOURCE}/${f} content)
  string(REPLACE ";" "," content "${content}")
  string(REPLACE "[" "<" content "${content}")
  string(REPLACE "]" ">" content "${content}")
  string(REPLACE "\\" "/" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(LENGTH "${line}" length)
    if(length GREATER limit)
      # A length counts bytes: the continuation bytes of UTF-8 characters (0x80 to 0xBF) take no
      # column of their own.
      string(HEX "${line}" hex)
      string(REGEX MATCHALL ".." bytes "${hex}")
      list(FILTER bytes INCLUDE REGEX "^[89ab]")
      list(LENGTH bytes continuation)
      math(EXPR length "${length} - ${continuation}")
      if(length GREATER limit)
        list(APPEND long "${f}:${number} (${length} columns)")
      endif()
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES differ)

if(differ OR long)
  set(text "")
  if(differ)
    list(LENGTH differ n)
    string(APPEND text "${n} files differ from clang-format ${VERSION} with the project's .clang-format "
                       "(clang-format -i FILE lays one out):\n")
    foreach(f ${differ})
      string(APPEND text "  ${f}\n")
    endforeach()
  endif()
  if(long)
    list(LENGTH long n)
    string(APPEND text "${n} lines are longer than ${limit} columns:\n")
    foreach(l ${long})
      string(APPEND text "  ${l}\n")
    endforeach()
  endif()
  message(FATAL_ERROR "${text}")
endif()
list(LENGTH files n)
message(STATUS "${n} files are as clang-format ${VERSION} lays them out, every line within ${limit} columns")
