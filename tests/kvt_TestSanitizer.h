/* Which sanitizer a test program is built with. */
#ifndef KVT_TEST_SANITIZER_H
#define KVT_TEST_SANITIZER_H

#if defined(__SANITIZE_THREAD__)
/* Turns the compiler's sanitizer marks into KVT_TEST_TSAN and KVT_TEST_ASAN, each 1 or 0, for use
   in a plain #if. */
#define KVT_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
/* Tested in a nested #if because compilers without __has_feature cannot parse the call. */
#define KVT_TEST_TSAN 1
#endif
#endif
#ifndef KVT_TEST_TSAN
#define KVT_TEST_TSAN 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KVT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVT_TEST_ASAN 1
#endif
#endif
#ifndef KVT_TEST_ASAN
#define KVT_TEST_ASAN 0
#endif

#endif
