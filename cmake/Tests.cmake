# The tests: the helpers the tests share with the benchmarks and the fuzz programs, the test
# programs of each layer (tests/<layer>/) with their fixtures, the end-to-end tests (tests/e2e) and
# the checks of the tree itself (tests/ci).

# The helpers and fixtures that the tests, the benchmarks and the fuzz programs share lie in
# testsupport/ (never in tests/, which only the test programs read); their users link this target
# and name them "testsupport/<file>". It stands outside the tests' block: the release build of the
# benchmarks (./run bench) has no test programs.
add_library(mqd_testsupport INTERFACE)
target_include_directories(mqd_testsupport INTERFACE ${CMAKE_SOURCE_DIR})

# The test programs need GoogleTest and the benchmarks Google Benchmark (cmake/Benchmarks.cmake); a
# build of the plug-in alone (-DMQD_TESTS=OFF -DMQD_BENCHMARKS=OFF, as ./run demo configures) needs
# neither.
option(MQD_TESTS "Build the test programs and register the tests (GoogleTest)" ON)


if(MQD_TESTS)
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# A build folder may hold only some of the tests: MQD_TEST_FILTER, a regular expression such as
# `ctest -R` takes, keeps the test files that define a test case (TEST, TEST_F, TEST_P, ...) whose
# Suite.Name it matches, and a test program only where it keeps one of its files (./run tsan
# builds the multi-thread tests alone this way). Such a folder reconfigures whenever a test file
# changes, so a test case added to a file is found. Empty (the default): every test.
# MQD_TEST_EXCLUDE (`ctest -E`) leaves out the test cases it matches.
set(MQD_TEST_FILTER "" CACHE STRING "Build only the test files with a test case matching this regular expression")
set(MQD_TEST_EXCLUDE "" CACHE STRING "With MQD_TEST_FILTER: test cases matching this regular expression do not count")
# mqd_filter_tests(<out> <file>...): the files that MQD_TEST_FILTER keeps, into <out>.
function(mqd_filter_tests out)
  if(MQD_TEST_FILTER STREQUAL "")
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(s "[ \t\r\n]*")
  set(kept)
  foreach(f ${ARGN})
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f})
    file(READ ${f} text)
    string(REGEX MATCHALL "TEST(_F|_P)?\\(${s}[A-Za-z0-9_]+${s},${s}[A-Za-z0-9_]+" heads "${text}")
    foreach(head ${heads})
      string(REGEX REPLACE "^[A-Z_]+\\(${s}([A-Za-z0-9_]+)${s},${s}([A-Za-z0-9_]+)$" "\\1.\\2" name "${head}")
      if(name MATCHES "${MQD_TEST_FILTER}" AND NOT (MQD_TEST_EXCLUDE AND name MATCHES "${MQD_TEST_EXCLUDE}"))
        list(APPEND kept ${f})
        break()
      endif()
    endforeach()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# Every test program, for building the tests alone (`--target mqd_test_programs`).
add_custom_target(mqd_test_programs)

# mqd_test_code(<target>): the target is a test program. In a debug build (the sanitizer build) its
# own code is compiled without optimisation: optimising the tests' code was the larger part of the
# build's time, and saves little when they run, which is mostly in the code under test (the layers
# keep the build's level). The test programs share one precompiled header (GoogleTest, gmock and
# the standard headers that most tests include), made once for the first program and reused by
# the others: their compile options agree, and their own definitions are not used by those headers.
function(mqd_test_code target)
  add_dependencies(mqd_test_programs ${target})
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
  # g++ takes a test file included into a unity batch for a header, and warns of every test whose
  # fixture lives in that file's anonymous namespace; each batch is one translation unit, so the
  # fixture cannot reach another one.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
  # With the fuzzers' coverage in the layers, a test program leaves out their table of covered
  # addresses, which only the fuzz programs read: LeakSanitizer would otherwise read its megabytes
  # at the end of every test process (tools/common/DropCoverageTable.ld).
  if(MQD_FUZZ AND MQD_LLD)
    set(script ${CMAKE_SOURCE_DIR}/tools/common/DropCoverageTable.ld)
    target_link_options(${target} PRIVATE "LINKER:-T,${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  endif()
  get_property(owner GLOBAL PROPERTY MQD_TEST_PCH_OWNER)
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <algorithm> <array>
      <atomic> <chrono> <cmath> <cstdint> <cstdlib> <cstring> <functional> <limits> <memory>
      <mutex> <random> <string> <thread> <vector>)
    set_property(GLOBAL PROPERTY MQD_TEST_PCH_OWNER ${target})
  endif()
endfunction()

# The optimisation of a debug build's layers (the last -O of CMAKE_CXX_FLAGS_DEBUG), which the tests'
# helper sources keep (see mqd_tests).
string(REGEX MATCHALL "-O[0-9a-z]*" mqd_debug_levels "${CMAKE_CXX_FLAGS_DEBUG}")
set(MQD_TEST_HELPER_OPT "")
if(mqd_debug_levels)
  list(GET mqd_debug_levels -1 MQD_TEST_HELPER_OPT)
endif()

# The tests of a layer, tests/<layer>/test_*.cpp, are one program, <layer>_tests, linked with the
# layer: one link and one discovery pass per layer instead of one per file. Each test case is still
# a CTest test of its own under its GoogleTest name (Suite.Name), so CTest runs them in parallel;
# TEST names are unique within a layer's folder, and a file's own helpers live in an anonymous
# namespace.
function(mqd_tests layer lib)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${layer}/test_*.cpp)
  mqd_filter_tests(tests ${tests})
  if(NOT tests)
    return()
  endif()
  set(exe ${layer}_tests)
  add_executable(${exe} ${tests})
  # The tests' hot pure helpers (reference computations, signal generators), in
  # tests/<layer>/*Support.cpp beside the header that declares them, keep the build's optimisation:
  # at -O0 a long-double reference transform took longer than the transforms it checks. They are
  # compiled file by file, without the tests' precompiled header (made at -O0, which clang refuses
  # to mix with another level).
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${layer}/*Support.cpp)
  if(helpers)
    target_sources(${exe} PRIVATE ${helpers})
    set_source_files_properties(${helpers} TARGET_DIRECTORY ${exe} PROPERTIES
      COMPILE_OPTIONS "$<$<CONFIG:Debug>:${MQD_TEST_HELPER_OPT}>"
      SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  # A layer's test files compile in unity batches of MQD_TEST_UNITY_BATCH files. The core and
  # editor tests, and any other file whose helpers' names or using-directives would meet another
  # file's in a batch, keep them in a namespace named after the file, so that they reach no other
  # file of a batch; a file names what it takes from the shared helpers itself.
  mqd_unity(${exe} ${MQD_TEST_UNITY_BATCH})
  mqd_test_code(${exe})
  target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${lib} mqd_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
  # A sanitized test program carries the C++ library in itself. Shared, the library is one more
  # object for the loader to map and search at every start, and the undefined-behaviour checks'
  # records of over five thousand function types point at its type-information classes: the loader
  # wrote each of those pointers at start, copying some five hundred pages of the program's data.
  # Linked in, they are in place from the link. The unwinder stays shared, so AddressSanitizer
  # still sees every exception thrown (it clears the stack's poisoning as frames unwind). The layer
  # test programs load no library that brings the shared C++ library along (only libX11), so one
  # copy of it runs.
  if(MQD_SANITIZE OR MQD_FUZZ)
    target_link_options(${exe} PRIVATE -static-libstdc++)
  endif()
  gtest_discover_tests(${exe} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 300)
endfunction()

mqd_tests(platform mqd_platform)
# A constant table of pointers that the loader relocates (a library is position-independent), for
# the test of handing read-only pages back.
if(TARGET platform_tests)
  add_library(mqd_test_relocated SHARED tests/platform/fixtures/RelocatedTable.cpp)
  target_link_libraries(platform_tests PRIVATE mqd_test_relocated)
endif()
mqd_tests(core mqd_core)

# The resource reader's tests embed payloads of their own into a table of their own
# (mqd::testResources), one of them made by the build; the library carries none of them.
set(test_resources ${CMAKE_SOURCE_DIR}/tests/core/fixtures)
set(test_resource_dir ${MQD_GENERATED_DIR}/test-resources)
if(NOT MQD_HOST_TOOLS_DIR)
add_custom_command(
  OUTPUT ${test_resource_dir}/built.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${test_resources}/resources/hello.txt ${test_resource_dir}/built.txt
  DEPENDS ${test_resources}/resources/hello.txt
  VERBATIM)
add_custom_command(
  OUTPUT ${test_resource_dir}/TestResources.cpp ${test_resource_dir}/TestResourcesData.c
  COMMAND mqd-embed ${test_resources}/resources.txt ${test_resource_dir}/TestResources.cpp ${test_resource_dir}
          testResources
  DEPENDS mqd-embed ${test_resources}/resources.txt ${test_resources}/resources/hello.txt
          ${test_resources}/resources/empty.bin ${test_resources}/resources/pattern.bin
          ${test_resource_dir}/built.txt
  COMMENT "Embedding the tests' resources"
  VERBATIM)
add_custom_target(mqd_test_resources DEPENDS ${test_resource_dir}/TestResources.cpp ${test_resource_dir}/TestResourcesData.c)
add_dependencies(mqd_data mqd_test_resources)
endif()
if(TARGET core_tests)
  target_sources(core_tests PRIVATE ${test_resource_dir}/TestResources.cpp ${test_resource_dir}/TestResourcesData.c)
endif()
# The bytes are C, which the tests' precompiled header is not (nor would a unity batch of them be).
set_source_files_properties(${test_resource_dir}/TestResourcesData.c PROPERTIES SKIP_PRECOMPILE_HEADERS ON
  SKIP_UNITY_BUILD_INCLUSION ON)
mqd_tests(dsp mqd_dsp)
mqd_tests(audio mqd_audio)
# Object-tree fixtures of a layer's tests: tests/<layer>/fixtures/*.xml, compiled by mqd-treec into
# the build folder (MQD_GENERATED_DIR); every test of the layer finds their folder under the
# definition `define`; further arguments are compile definitions of their own for the layer's tests.
function(mqd_test_fixtures layer define)
  if(NOT TARGET ${layer}_tests)
    return()
  endif()
  set(dir ${MQD_GENERATED_DIR}/tests/${layer}/fixtures)
  set(trees)
  if(NOT MQD_HOST_TOOLS_DIR)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${layer}/fixtures/*.xml)
    foreach(src ${sources})
      get_filename_component(base ${src} NAME_WE)
      mqd_compile_tree(${src} ${dir}/${base}.tree)
      list(APPEND trees ${dir}/${base}.tree)
    endforeach()
  endif()
  add_custom_target(mqd_${layer}_fixtures DEPENDS ${trees})
  add_dependencies(${layer}_tests mqd_${layer}_fixtures)
  add_dependencies(mqd_data mqd_${layer}_fixtures)
  target_compile_definitions(${layer}_tests PRIVATE ${define}="${dir}" ${ARGN})
endfunction()
mqd_test_fixtures(audio MQD_AUDIO_FIXTURES)
mqd_tests(gfx mqd_gfx)
mqd_tests(ui mqd_ui)
# View trees of the view-base tests; their golden pictures lie beside the tests (MQD_UI_GOLDEN).
mqd_test_fixtures(ui MQD_UI_FIXTURES MQD_UI_GOLDEN="${CMAKE_SOURCE_DIR}/tests/ui/golden")
mqd_tests(vstsdk mqd_vstsdk)
mqd_tests(vst mqd_vst)
# The binding's tests load a pass-through graph compiled from tests/vst/fixtures; the editor's
# picture is compared with its golden one among the view tests' (MQD_UI_GOLDEN).
mqd_test_fixtures(vst MQD_VST_FIXTURES MQD_UI_GOLDEN="${CMAKE_SOURCE_DIR}/tests/ui/golden")
# End-to-end runs of the test host on built plug-ins.
add_subdirectory(tests/e2e)

# The CI entry point works from any folder.
add_test(NAME ci_run_from_any_folder
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DWORK=${CMAKE_BINARY_DIR}/ci-check
          -P ${CMAKE_SOURCE_DIR}/tests/ci/check_ci_run.cmake)
# Every include from one layer's folder to another's points to a layer below it.
add_test(NAME layer_includes_point_down
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/tests/ci/check_layers.cmake)
# The same check refuses each fault planted in a small tree of tests/ci/fixtures, naming the include:
# the effect-interface layer including the binding above it, a relative "../UI/..." include from
# the audio layer, two folders of one layer including each other, a benchmark taking a test helper.
foreach(row
    "sdk_up|Sources/Plugin/sdk/AudioEffectX\\.h \\(vstsdk\\) includes Sources/Plugin/CAudioWrapperVST\\.h \\(binding\\)"
    "relative_up|Sources/Audio/CAudioWrapper\\.cpp \\(audio\\) includes Sources/UI/Views/CView\\.h \\(ui\\)"
    "folder_cycle|include each other.*Sources/UI/Views -> Sources/UI/Windows .*Sources/UI/Windows -> Sources/UI/Views "
    "bench_from_tests|include files of the tests:.*bench/layout\\.cpp includes tests/ui/ViewTestSupport\\.h")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 fixture)
  list(GET row 1 expected)
  add_test(NAME layer_check_refuses_${fixture}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/tests/ci/fixtures/${fixture}
            -P ${CMAKE_SOURCE_DIR}/tests/ci/check_layers.cmake)
  # The expected report is printed only by a failing check.
  set_tests_properties(layer_check_refuses_${fixture} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}")
endforeach()

# Every C++ source is laid out as clang-format 14 (the version ./run installs) lays it out with the
# project's .clang-format, every line within 110 columns. Without that clang-format the check fails
# and says what to install: another version lays some constructs out otherwise.
find_program(MQD_CLANG_FORMAT NAMES clang-format-14)
if(NOT MQD_CLANG_FORMAT)
  set(MQD_CLANG_FORMAT "")
endif()
add_test(NAME sources_are_formatted
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DCLANG_FORMAT=${MQD_CLANG_FORMAT} -DVERSION=14
          -P ${CMAKE_SOURCE_DIR}/tests/ci/check_format.cmake)
# The same check refuses the planted tree: a misformatted file and a line it cannot break.
add_test(NAME format_check_refuses_format_bad
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}/tests/ci/fixtures/format_bad
          -DCLANG_FORMAT=${MQD_CLANG_FORMAT} -DVERSION=14 -P ${CMAKE_SOURCE_DIR}/tests/ci/check_format.cmake)
set_tests_properties(format_check_refuses_format_bad PROPERTIES PASS_REGULAR_EXPRESSION
  "files differ from clang-format 14.*Sources/Misformatted\\.cpp.*1 lines are longer than 110 columns:.*Sources/LongLine\\.cpp:2 \\(1[0-9][0-9] columns\\)")

# The allocator's sanitizer detection, checked with each compiler that is installed.
foreach(compiler clang++ g++)
  find_program(probe_${compiler} ${compiler})
  if(probe_${compiler})
    foreach(row "address;1;0" "thread;0;1" "undefined;0;0")
      list(GET row 0 kind)
      list(GET row 1 asan)
      list(GET row 2 tsan)
      add_test(NAME sanitizer_detection_${compiler}_${kind}
        COMMAND ${probe_${compiler}} -std=c++20 -fsyntax-only -fsanitize=${kind} -DEXPECT_ASAN=${asan}
                -DEXPECT_TSAN=${tsan} -I${CMAKE_SOURCE_DIR}/Sources ${CMAKE_SOURCE_DIR}/tests/core/sanitizer_probe.cpp)
    endforeach()
  endif()
endforeach()
endif() # MQD_TESTS
