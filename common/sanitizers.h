// Which sanitizer, if any, this code is built with: VOIDNEST_UNDER_ASAN for
// AddressSanitizer, VOIDNEST_UNDER_TSAN for ThreadSanitizer (clang and gcc
// name them differently). Both take more stack and address space.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOIDNEST_UNDER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define VOIDNEST_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VOIDNEST_UNDER_ASAN)
#define VOIDNEST_UNDER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(VOIDNEST_UNDER_TSAN)
#define VOIDNEST_UNDER_TSAN 1
#endif
