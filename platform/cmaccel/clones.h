#pragma once
// Versions of a function for several CPUs, one picked at load time by a resolver. The
// resolver runs while the program is being relocated, before a sanitizer's runtime is ready
// (ThreadSanitizer crashes there), so sanitized builds keep the default version only.
#if defined(CMACCEL_NO_CLONES) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define CMACCEL_CLONES(...)
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define CMACCEL_CLONES(...)
#endif
#endif
#ifndef CMACCEL_CLONES
#define CMACCEL_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif
