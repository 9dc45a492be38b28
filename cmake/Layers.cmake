# The layer libraries, the VST binding and the plug-in library: how their sources are compiled
# (unity batches, the shared precompiled header), the layers and their links, and Brakkeltron.so.

# Unity builds: a library's sources are compiled eight at a time, as one translation unit, so the
# headers they share are read and their inline code compiled once a batch instead of once a file
# (the most of a build's time, the more so with the sanitizers). -DMQD_UNITY_BUILD=OFF compiles
# file by file, which rebuilds less after editing one file. A file whose names at file scope (in
# an anonymous namespace, or static) clash with another's of its library is compiled on its own:
# it is listed in MQD_UNITY_ALONE (a clash shows as a redefinition or an ambiguous call). A test
# file needs no such listing: it keeps its names in a namespace named after the file.
option(MQD_UNITY_BUILD "Compile the layer libraries in batches of sources (unity build)" ON)
set(MQD_UNITY_ALONE
  Sources/Platform/X11Api.cpp
  Sources/Core/CUIEventBridge.cpp
  Sources/Audio/Interface/CAudioInterfaceClient.cpp
  Sources/Audio/Interface/CAudioInterfaceCreators.cpp
  Sources/Audio/Processes/ModuleCreators.cpp
  Sources/UI/Controls/CRulerScale.cpp
  Sources/UI/Controls/CScrollerBar.cpp
  Sources/UI/Text/CTextView.cpp
  Sources/UI/Text/CTextViewPaint.cpp
  Sources/UI/Text/CTextWrapperEdit.cpp
  Sources/UI/Views/CViewBaseState.cpp
  Sources/UI/Text/CTextWrapper.cpp
  Sources/UI/Params/CUIParamUpdateHandler.cpp
  Sources/UI/Controls/CSelectorGroup.cpp
  Sources/UI/Surface/CControlSurfaceLayer.cpp)
# A test program's batches are larger (MQD_TEST_UNITY_BATCH files): its files are compiled
# without optimisation, so what a batch costs is mostly the code of the inline functions and
# templates that its files share (GoogleTest's and gmock's, the containers', the tests' support
# headers), made and instrumented once per batch; two batches of eight of the editor's tests took
# 33 to 42 processor seconds, the same sixteen files in one batch 24 to 27. A layer's batch is
# optimised code of its own, and gains little from growing.
set(MQD_TEST_UNITY_BATCH 16 CACHE STRING "Number of test files in one unity batch of a test program")
function(mqd_unity target)
  if(MQD_UNITY_BUILD)
    set(batch 8)
    if(ARGC GREATER 1)
      set(batch ${ARGV1})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()
# mqd_layer_pch(<target>): the layer libraries from the core layer up, the binding and the fuzz
# programs share a precompiled header: the standard headers that most of their sources include and
# the core layer's common headers, made once for the core layer's code and reused by the other
# libraries (their compile options, definitions and optimisation agree), and once for the first
# fuzz program and reused by the others. Even in batches of eight, reading these headers was a third
# or more of a batch's compile. A file that sets a processor level for the rest of its file is
# compiled without it, as its headers must be compiled at that level.
option(MQD_LAYER_PCH "Precompile the layers' common headers once for the layer libraries" ON)
function(mqd_layer_pch target)
  if(NOT MQD_LAYER_PCH)
    return()
  endif()
  # Programs are compiled position-independent for a program (-fPIE), libraries for a library
  # (-fPIC): a header precompiled for one is not taken by the other, so each kind has its own.
  get_target_property(type ${target} TYPE)
  set(kind MQD_LAYER_PCH_OWNER_${type})
  get_property(owner GLOBAL PROPERTY ${kind})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    set(core ${CMAKE_SOURCE_DIR}/Sources/Core)
    target_precompile_headers(${target} PRIVATE <algorithm> <atomic> <cmath> <cstdint> <cstdlib> <cstring>
      <functional> <iterator> <memory> <mutex> <string> <utility> <vector>
      ${core}/CError.h ${core}/CObject.h ${core}/CSortedMap.h ${core}/CInputStream.h
      ${core}/COutputStream.h)
    set_property(GLOBAL PROPERTY ${kind} ${target})
  endif()
endfunction()

# The processor kernels share their constants' names, and some set a processor level for the rest
# of their file: each is compiled on its own.
file(GLOB kernel_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/kernels/*.cpp)
foreach(f ${MQD_UNITY_ALONE})
  list(APPEND kernel_sources ${CMAKE_SOURCE_DIR}/${f})
endforeach()
set_source_files_properties(${kernel_sources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# A layer is two targets: <name>_code, a static library made of every source file in its folders
# (an interface library while the layer has no sources yet, so that dependants still link; with
# PCH, compiled with the shared precompiled header of mqd_layer_pch), and
# <name>, which is what everything else links: the code and the layers below. Programs and shared
# libraries that link the core code also get the embedded resource table (Data/CMakeLists.txt);
# the build tools that make its data link the _code libraries without it, so every source compiles
# once per build folder and the tools do not depend on what they make.
function(mqd_layer name)
  cmake_parse_arguments(L "PCH" "" "DIRS;DEPS" ${ARGN})
  set(srcs)
  foreach(d ${L_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*.c)
    list(APPEND srcs ${found})
  endforeach()
  # The code links the code of the layers below, never their data.
  set(code_deps)
  foreach(dep ${L_DEPS})
    if(TARGET ${dep}_code)
      list(APPEND code_deps ${dep}_code)
    else()
      list(APPEND code_deps ${dep})
    endif()
  endforeach()
  if(srcs)
    add_library(${name}_code STATIC ${srcs})
    mqd_unity(${name}_code)
    mqd_fuzz_coverage(${name}_code)
    if(L_PCH)
      mqd_layer_pch(${name}_code)
    endif()
    target_include_directories(${name}_code PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/Sources)
    target_link_libraries(${name}_code PUBLIC ${code_deps})
  else()
    add_library(${name}_code INTERFACE)
    target_include_directories(${name}_code INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/Sources)
    target_link_libraries(${name}_code INTERFACE ${code_deps})
  endif()
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${name}_code ${L_DEPS})
endfunction()

mqd_layer(mqd_platform DIRS Sources/Platform DEPS Threads::Threads ${CMAKE_DL_LIBS})
mqd_layer(mqd_core PCH DIRS Sources/Core DEPS mqd_platform ZLIB::ZLIB)
mqd_layer(mqd_dsp PCH DIRS kernels fft Sources/Filters DEPS mqd_core)
# The FFT engine's level-5 variant: AVX without fused multiply-add, so it rounds exactly as level 0.
# Only this file gets these flags; its code runs only when the processor level is 5.
set_source_files_properties(${CMAKE_SOURCE_DIR}/fft/FftKernelsAvx.cpp PROPERTIES
  COMPILE_OPTIONS "-mavx;-mno-fma;-ffp-contract=off")
set_source_files_properties(${CMAKE_SOURCE_DIR}/fft/FftKernelsAvx.cpp
  ${CMAKE_SOURCE_DIR}/kernels/ZOFRACompressorBlocksAvx.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
mqd_layer(mqd_audio PCH DIRS Sources/Audio Sources/Audio/Env Sources/Audio/Params Sources/Audio/Graph Sources/Audio/Converters Sources/Audio/Processes Sources/Audio/Interface DEPS mqd_dsp)
# Drawing resources and raster surfaces, then the views, layout, windows and controls.
# X11 is loaded at run time, so only its headers are needed here.
mqd_layer(mqd_gfx PCH DIRS Sources/Gfx DEPS mqd_core)
# The editor reaches the audio side through the interface client of the audio layer.
mqd_layer(mqd_ui PCH DIRS Sources/UI Sources/UI/Windows Sources/UI/Views Sources/UI/Layout Sources/UI/Text Sources/UI/Params Sources/UI/Controls Sources/UI/Meters Sources/UI/Presets Sources/UI/Surface DEPS mqd_gfx mqd_audio)
# Our own VST 2.4 effect-interface layer (effect record, base classes of effect and editor).
mqd_layer(mqd_vstsdk DIRS Sources/Plugin/sdk)

# mqd_vst_plugin(<target>): makes <target> a VST 2.4 plug-in library that exports VSTPluginMain
# and nothing else (hidden visibility and an export list).
function(mqd_vst_plugin target)
  set(map ${CMAKE_SOURCE_DIR}/Sources/Plugin/sdk/VstExports.map)
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON LINK_DEPENDS ${map})
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  # Every symbol is resolved within the library, except in a sanitized build by clang: its libraries
  # leave the sanitizer runtime to the program that loads them.
  if(NOT ((MQD_SANITIZE OR MQD_FUZZ OR MQD_THREAD_SANITIZE) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  target_link_libraries(${target} PRIVATE mqd_vstsdk)
endfunction()

# The VST binding: the instance's VST face, its editor and connectors (a static library that the
# binding's tests link), and the plug-in library Brakkeltron.so around its entry.
file(GLOB vst_binding_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Sources/Plugin/*.cpp)
list(FILTER vst_binding_sources EXCLUDE REGEX "/VSTPluginMain\\.cpp$")
add_library(mqd_vst STATIC ${vst_binding_sources})
mqd_unity(mqd_vst)
mqd_fuzz_coverage(mqd_vst)
mqd_layer_pch(mqd_vst)
target_include_directories(mqd_vst PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/Sources)
target_link_libraries(mqd_vst PUBLIC mqd_audio mqd_ui mqd_vstsdk)
add_library(Brakkeltron SHARED Sources/Plugin/VSTPluginMain.cpp)
target_link_libraries(Brakkeltron PRIVATE mqd_vst)
mqd_vst_plugin(Brakkeltron)
