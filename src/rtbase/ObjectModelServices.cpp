#include "rtbase/ObjectModelServices.h"

extern "C" {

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
