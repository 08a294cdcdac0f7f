#pragma once
// Small utilities of the runtime used by the sockets and the node map: bounded formatting,
// environment copies, and strlcat with the BSD contract (glibc before 2.38 lacks it).
#include <cstddef>

extern "C" {
// Empties buffer, copies prefix (bounded), formats behind it; nothing for a null buffer,
// size <= 1 or null format. Returns the formatter's count for the formatted part (0 when
// nothing was formatted).
int safesprintf(char* buffer, int size, const char* prefix, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Newly allocated copy of a variable's value (the caller frees it), or null.
char* dupenv(const char* name);
// -1, 0 or 1 as the value compares (unsigned bytes) with text; -1 when not set.
int envcmp(const char* name, const char* text);
#if !defined(__GLIBC__) || !__GLIBC_PREREQ(2, 38)
size_t strlcat(char* destination, const char* source, size_t size);
#endif
}
