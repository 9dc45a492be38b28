# The benchmarks: the Google Benchmark programs of bench/*.cpp, and the programs of their own in
# bench/<name>/ (instruction counts, instance start-up, the audio thread under a host, processor time).

option(MQD_BENCHMARKS "Build the benchmarks where Google Benchmark is installed, and mqd-instructions" ON)

if(MQD_BENCHMARKS)
# Benchmarks: each bench/*.cpp is one Google Benchmark program.
find_package(benchmark QUIET)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  # FFTW serves only as the yardstick of the FFT benchmark.
  pkg_check_modules(FFTW3 QUIET IMPORTED_TARGET fftw3)
endif()
if(benchmark_FOUND)
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  foreach(src ${benches})
    get_filename_component(base ${src} NAME_WE)
    add_executable(bench_${base} ${MQD_OPTIMISED_ONLY} ${src})
    list(APPEND bench_targets bench_${base})
    target_link_libraries(bench_${base} PRIVATE mqd_dsp mqd_ui benchmark::benchmark benchmark::benchmark_main)
    if(FFTW3_FOUND)
      target_link_libraries(bench_${base} PRIVATE PkgConfig::FFTW3)
      target_compile_definitions(bench_${base} PRIVATE MQD_HAVE_FFTW=1)
    endif()
    set_target_properties(bench_${base} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
  # The main-chain benchmark builds an instance's audio graph from the embedded shared tree.
  if(TARGET bench_main_chain)
    target_link_libraries(bench_main_chain PRIVATE mqd_audio)
  endif()
  # The layout benchmark reads a view tree compiled from its XML fixture and takes the view class
  # of the placement tests.
  if(TARGET bench_layout)
    target_link_libraries(bench_layout PRIVATE mqd_testsupport)
    mqd_compile_tree(bench/fixtures/layout_views.xml ${CMAKE_BINARY_DIR}/bench/layout_views.tree)
    target_sources(bench_layout PRIVATE ${CMAKE_BINARY_DIR}/bench/layout_views.tree)
    target_compile_definitions(bench_layout PRIVATE MQD_LAYOUT_TREE="${CMAKE_BINARY_DIR}/bench/layout_views.tree")
  endif()
  # The editor benchmark opens the shipped editor on a real instance through the binding.
  if(TARGET bench_editor)
    target_link_libraries(bench_editor PRIVATE mqd_vst)
  endif()
  # The compressor benchmark builds the shipped chain from the shared tree.
  if(TARGET bench_compressor)
    target_link_libraries(bench_compressor PRIVATE mqd_audio)
    target_compile_definitions(bench_compressor PRIVATE MQD_SHARED_TREE="${MQD_GENERATED_DIR}/Data/SharedData.tree")
  endif()
  mqd_syntax_check(${bench_targets})
endif()

# Instructions per channel-sample of the processing call, ours against a peer compressor, counted
# by callgrind through vsthost, and the plug-in code linked in for the forced-SSE2 case (./run bench).
add_executable(mqd-instructions ${MQD_OPTIMISED_ONLY} bench/instructions/instructions.cpp)
target_include_directories(mqd-instructions PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(mqd-instructions PRIVATE mqd_vst PkgConfig::SNDFILE)
target_compile_definitions(mqd-instructions PRIVATE MQD_SHARED_TREE="${MQD_GENERATED_DIR}/Data/SharedData.tree")
set_target_properties(mqd-instructions PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(mqd-instructions vsthost Brakkeltron)
mqd_syntax_check(mqd-instructions)

# What each instance costs a host at start-up (time and resident memory of each step), ours
# against the peer compressor, each set-up in fresh processes (./run bench instances).
add_executable(bench_instances ${MQD_OPTIMISED_ONLY} bench/instances/instances.cpp)
target_include_directories(bench_instances PRIVATE ${CMAKE_SOURCE_DIR}/Sources ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_instances PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)
target_compile_definitions(bench_instances PRIVATE MQD_PLUGIN_PATH="$<TARGET_FILE:Brakkeltron>")
set_target_properties(bench_instances PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(bench_instances Brakkeltron)
mqd_syntax_check(bench_instances)
endif() # MQD_BENCHMARKS

# What a processing call does on the audio thread while a host automates, switches programs and
# settings or opens the editor: heap and mutex calls, waits, page faults and memory system calls
# counted on the audio thread, the worst call against a steady one (./run bench realtime). It
# provides the C heap's and the mutexes' entry points to the library it loads.
add_executable(bench_realtime ${MQD_OPTIMISED_ONLY} bench/realtime/realtime.cpp)
target_include_directories(bench_realtime PRIVATE ${CMAKE_SOURCE_DIR}/Sources ${CMAKE_SOURCE_DIR})
# The binding is linked in as well, for the scenarios that reach the library's own settings and
# the editor's windows in process; the rest load the shared library.
target_link_libraries(bench_realtime PRIVATE mqd_vst Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(bench_realtime PRIVATE -Wl,--dynamic-list=${CMAKE_SOURCE_DIR}/bench/realtime/entries.list)
target_compile_definitions(bench_realtime PRIVATE MQD_PLUGIN_PATH="$<TARGET_FILE:Brakkeltron>")
set_target_properties(bench_realtime PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/bench/realtime/entries.list)
add_dependencies(bench_realtime Brakkeltron)
mqd_syntax_check(bench_realtime)

# Processor time of the processing call, ours against the peer compressor in one process, their
# calls interleaved on one processor (./run bench cpu).
add_executable(bench_cpu ${MQD_OPTIMISED_ONLY} bench/cpu/cpu.cpp)
target_include_directories(bench_cpu PRIVATE ${CMAKE_SOURCE_DIR}/Sources ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_cpu PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(bench_cpu PRIVATE MQD_PLUGIN_PATH="$<TARGET_FILE:Brakkeltron>")
set_target_properties(bench_cpu PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
add_dependencies(bench_cpu Brakkeltron)
mqd_syntax_check(bench_cpu)
