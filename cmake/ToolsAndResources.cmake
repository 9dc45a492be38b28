# The build-time tools under tools/ (each with its own CMakeLists.txt), the data they make for the
# build (Data/), and the demo program.

# Build-time tools (tree compiler, resource embedder, test host) live in tools/<name>/.
# The tools that make the build's data (mqd_tool), and the data they make (the embedded resources'
# table, the tests' trees and resources: `--target mqd_data`), may come from another build folder
# of the same source instead, MQD_HOST_TOOLS_DIR, where they are already built: what the tools
# write does not depend on how they were compiled, and the ThreadSanitizer build (./run tsan) would
# otherwise compile them a third time and start them over a hundred times. Such a folder compiles
# that folder's generated sources and reads its trees (MQD_GENERATED_DIR), which must be built first.
set(MQD_HOST_TOOLS_DIR "" CACHE PATH "Take the data-making tools and their data from this build folder of the same source")
if(MQD_HOST_TOOLS_DIR)
  load_cache(${MQD_HOST_TOOLS_DIR} READ_WITH_PREFIX host_ CMAKE_HOME_DIRECTORY)
  if(NOT host_CMAKE_HOME_DIRECTORY STREQUAL CMAKE_SOURCE_DIR)
    message(FATAL_ERROR "MQD_HOST_TOOLS_DIR=${MQD_HOST_TOOLS_DIR} is not a build folder of ${CMAKE_SOURCE_DIR}")
  endif()
  set(MQD_GENERATED_DIR ${MQD_HOST_TOOLS_DIR})
else()
  set(MQD_GENERATED_DIR ${CMAKE_BINARY_DIR})
endif()
add_custom_target(mqd_data)
# mqd_tool(<name> <sources>... [NO_RESOURCES] [LIBS <libraries>...]): the tool <name>, built as
# tools/<name> in the build folder (and by `--target mqd_tools`), or that of MQD_HOST_TOOLS_DIR.
# NO_RESOURCES: it links the layers' code without the embedded resources, which it helps to make.
add_custom_target(mqd_tools)
function(mqd_tool name)
  cmake_parse_arguments(T "NO_RESOURCES" "" "LIBS" ${ARGN})
  if(MQD_HOST_TOOLS_DIR)
    add_executable(${name} IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${MQD_HOST_TOOLS_DIR}/tools/${name})
    return()
  endif()
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  add_dependencies(mqd_tools ${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  if(T_NO_RESOURCES)
    target_link_libraries(${name} PRIVATE mqd_no_resources)
    set_target_properties(${name} PROPERTIES MQD_NO_EMBEDDED_RESOURCES ON)
  endif()
endfunction()
file(GLOB tool_dirs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*/CMakeLists.txt)
foreach(t ${tool_dirs})
  get_filename_component(d ${t} DIRECTORY)
  add_subdirectory(${d})
endforeach()

# Embedded resources and any other generated parts of the layers.
if(EXISTS ${CMAKE_SOURCE_DIR}/Data/CMakeLists.txt)
  add_subdirectory(Data)
endif()

# Demo program: renders a generated test signal through Brakkeltron.so with vsthost and plots
# what the compressor did.
# The demo's editor picture (DemoEditor.cpp) is compiled once for the demo and the end-to-end test
# of it (tests/e2e).
add_library(mqd_demo_editor OBJECT tools/demo/DemoEditor.cpp)
target_include_directories(mqd_demo_editor PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(mqd_demo_editor PUBLIC mqd_vst ZLIB::ZLIB)
add_executable(mqd-demo ${MQD_OPTIMISED_ONLY} tools/demo/demo.cpp)
# The plot is drawn with the editor's raster, brushes and fonts (the library's embedded table); the
# editor's picture comes from an instance made in process from the binding the library is built of.
target_link_libraries(mqd-demo PRIVATE mqd_demo_editor mqd_vst PkgConfig::SNDFILE ZLIB::ZLIB)
add_dependencies(mqd-demo vsthost Brakkeltron)
mqd_syntax_check(mqd-demo)
