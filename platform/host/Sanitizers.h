// SPDX-License-Identifier: Apache-2.0
// Host only, never in the image: which sanitizers instrument this compile,
// told the same way for every compiler. GCC defines __SANITIZE_ADDRESS__;
// clang (14) only answers __has_feature. Each macro is 1 or 0.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define PORTPOLICY_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PORTPOLICY_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef PORTPOLICY_ADDRESS_SANITIZER
#define PORTPOLICY_ADDRESS_SANITIZER 0
#endif

// MemorySanitizer exists in clang only.
#if defined(__has_feature)
#if __has_feature(memory_sanitizer)
#define PORTPOLICY_MEMORY_SANITIZER 1
#endif
#endif
#ifndef PORTPOLICY_MEMORY_SANITIZER
#define PORTPOLICY_MEMORY_SANITIZER 0
#endif
