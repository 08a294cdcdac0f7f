#pragma once
// The object model's text service the runtime's utilities build paths and names with. This
// file holds its least form until the object model's own library provides it; glibc 2.38
// and later already have strlcat, so the local one is only built before that.
#include <cstddef>
#include <cstring>

extern "C" {
#if !defined(__GLIBC__) || !__GLIBC_PREREQ(2, 38)
// Appends source so that the whole result and its NUL fit in size bytes; returns the length
// the whole result would have had (size or more: the text was cut).
size_t strlcat(char* destination, const char* source, size_t size);
#endif
}
