// Which sanitizer this translation unit is built with, whatever the compiler: g++ announces
// AddressSanitizer and ThreadSanitizer with __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang
// through __has_feature. MQD_ASAN and MQD_TSAN are 1 or 0.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MQD_ASAN_BY_FEATURE 1
#endif
#if __has_feature(thread_sanitizer)
#define MQD_TSAN_BY_FEATURE 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(MQD_ASAN_BY_FEATURE)
#define MQD_ASAN 1
#else
#define MQD_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__) || defined(MQD_TSAN_BY_FEATURE)
#define MQD_TSAN 1
#else
#define MQD_TSAN 0
#endif

// Marking memory unaddressable, and addressable again, where AddressSanitizer is on (pools that
// hand out parts of their own blocks use it, so that reaching past a part is still reported);
// nothing where it is not.
#if MQD_ASAN
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif
