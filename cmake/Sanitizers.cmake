# The sanitizers: AddressSanitizer with UndefinedBehaviorSanitizer (MQD_SANITIZE, ./run test) or
# ThreadSanitizer (MQD_THREAD_SANITIZE, ./run tsan), how a sanitized build links its programs, what
# it does with the programs that run only from the optimised build, and the prefaulting of every
# sanitized program's data (mqd_prefault_sanitized_programs, called once every program is defined).

option(MQD_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(MQD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
# ThreadSanitizer, for the tests that run threads against each other (./run tsan, and ./run test
# on CI): a build folder of its own, as it cannot be combined with the other sanitizers.
option(MQD_THREAD_SANITIZE "Build with ThreadSanitizer (not with MQD_SANITIZE or MQD_FUZZ)" OFF)
if(MQD_THREAD_SANITIZE)
  if(MQD_SANITIZE OR MQD_FUZZ)
    message(FATAL_ERROR "MQD_THREAD_SANITIZE cannot be combined with MQD_SANITIZE or MQD_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
endif()
# A test run starts the sanitized programs over a thousand times, one process a test case. Their
# data holds a pointer in each of the sanitizers' records of a check or a global, over a million in
# a test program: a position-independent program has the loader rewrite every one of them at each
# start, which was the most of what a test process cost. The sanitized programs are linked at a
# fixed address instead, where the linker has already put them in place.
if(MQD_SANITIZE OR MQD_FUZZ)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()

# The benchmarks, mqd-instructions and the demo program run only from the optimised build
# (./run bench, ./run demo). In a sanitized build they are not built by default (they still are by name), but
# their sources are checked by the compiler without being compiled to code (mqd_syntax_check), so
# that a change of the code they call does not leave them broken unnoticed.
set(MQD_OPTIMISED_ONLY)
if(MQD_SANITIZE OR MQD_FUZZ)
  set(MQD_OPTIMISED_ONLY EXCLUDE_FROM_ALL)
endif()
# mqd_syntax_check(<target>...): in a sanitized build, the C++ sources of each program <target> are
# also checked by the compiler alone (tools/common/syntax_only.sh) with the program's own flags,
# definitions, include folders and libraries, in an object library of the default target.
function(mqd_syntax_check)
  if(NOT MQD_OPTIMISED_ONLY)
    return()
  endif()
  foreach(target ${ARGN})
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    set(check ${target}_syntax)
    add_library(${check} OBJECT ${sources})
    foreach(p INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
      get_target_property(v ${target} ${p})
      if(v)
        set_property(TARGET ${check} PROPERTY ${p} ${v})
      endif()
    endforeach()
    set_target_properties(${check} PROPERTIES CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/tools/common/syntax_only.sh)
  endforeach()
endfunction()

# Every sanitized program maps its writable data in one call at start, which LeakSanitizer would
# otherwise fault in page by page when it reads it at exit (tools/common/PrefaultData.cpp).
function(mqd_prefault_programs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${t} PRIVATE $<TARGET_OBJECTS:mqd_prefault>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d ${subdirs})
    mqd_prefault_programs(${d})
  endforeach()
endfunction()
macro(mqd_prefault_sanitized_programs)
  if(MQD_SANITIZE OR MQD_FUZZ)
    add_library(mqd_prefault OBJECT tools/common/PrefaultData.cpp)
    set_source_files_properties(tools/common/PrefaultData.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    mqd_prefault_programs(${CMAKE_SOURCE_DIR})
  endif()
endmacro()
