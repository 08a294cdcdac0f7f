#include "rt/VexaUtils.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {

int safesprintf(char* buffer, int size, const char* prefix, const char* format, ...) {
  if (!buffer || size <= 1 || !format) return 0;
  buffer[0] = '\0';
  if (prefix) std::snprintf(buffer, static_cast<size_t>(size), "%s", prefix);
  size_t used = std::strlen(buffer);
  size_t room = static_cast<size_t>(size) - used;
  if (room <= 1) return 0;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer + used, room, format, args);
  va_end(args);
  return n;
}

char* dupenv(const char* name) {
  const char* v = name ? std::getenv(name) : nullptr;
  return v ? strdup(v) : nullptr;
}

int envcmp(const char* name, const char* text) {
  char* v = dupenv(name);
  if (!v) return -1;
  const unsigned char* a = reinterpret_cast<const unsigned char*>(v);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*a && *a == *b) ++a, ++b;
  int r = (*a < *b) ? -1 : (*a > *b ? 1 : 0);
  std::free(v);
  return r;
}

#if !defined(__GLIBC__) || !__GLIBC_PREREQ(2, 38)
size_t strlcat(char* destination, const char* source, size_t size) {
  size_t srcLen = std::strlen(source);
  size_t dstLen = strnlen(destination, size);
  if (dstLen == size) return size + srcLen;  // destination already fills size: nothing appended
  size_t room = size - dstLen - 1;
  size_t copy = srcLen < room ? srcLen : room;
  std::memcpy(destination + dstLen, source, copy);
  destination[dstLen + copy] = '\0';
  return dstLen + srcLen;
}
#endif

}  // extern "C"
