# The libFuzzer programs' build options and the fuzzer's coverage of the code they reach; the
# programs themselves are defined in fuzz/CMakeLists.txt.

# libFuzzer programs under fuzz/ (clang only): every target is built with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the code that the fuzz programs reach (the layer libraries, the
# binding and the programs themselves) also with the fuzzer's coverage. The test programs are not:
# they link that code all the same (the sanitizer runtime answers its coverage calls), so one
# sanitizer build folder holds both the tests and the fuzz programs.
option(MQD_FUZZ "Build the libFuzzer targets of the readers of outside bytes (clang)" OFF)
if(MQD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "MQD_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(NOT MQD_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  endif()
endif()
# mqd_fuzz_coverage(<target>): the target's code is compiled with the fuzzer's coverage (MQD_FUZZ).
function(mqd_fuzz_coverage target)
  if(MQD_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
