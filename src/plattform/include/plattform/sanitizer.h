#pragma once
// Whether this translation unit is built with AddressSanitizer, for code that must step aside for
// its allocator. GCC defines __SANITIZE_ADDRESS__; clang answers only __has_feature, and a check
// of one of them alone lets the other compiler build code that fights the sanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define QK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QK_ADDRESS_SANITIZER 1
#endif
#endif
