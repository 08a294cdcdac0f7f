#pragma once
// Reads the binary items of Writer back from a stream's read pages; an item may straddle two
// pages. Reader does the same over a byte range it can copy; this one holds a page of the
// stream and is not copied. A short read fails; readItem then leaves its destination
// unchanged, readItems may have filled part of its buffer.
#include <cstring>
#include <type_traits>

#include "system/core/Types.h"
#include "system/io/Stream.h"

class BinaryReader : public Vexa::Stream {
 public:
  explicit BinaryReader(StreamProvider* stream) { source = stream; }
  BinaryReader(const BinaryReader&) = delete;
  BinaryReader& operator=(const BinaryReader&) = delete;
  ~BinaryReader() { releasePage(); }

  template <class T>
    requires std::is_arithmetic_v<T>
  Status readItem(T& value) {
    char image[sizeof(T)];
    if (readItems(image, Integer(sizeof(T))) == STATUS_FAILURE) return STATUS_FAILURE;
    if constexpr (std::is_same_v<T, bool>)
      value = image[0] != 0;
    else
      std::memcpy(&value, image, sizeof(T));
    return STATUS_SUCCESS;
  }
  Status readItems(char* out, Integer n) {
    if (n < 0) return STATUS_FAILURE;
    while (n > 0) {
      if (cur == end && !nextPage()) return STATUS_FAILURE;
      Integer k = Integer(end - cur) < n ? Integer(end - cur) : n;
      std::memcpy(out, cur, size_t(k));
      out += k;
      cur += k;
      n -= k;
    }
    return STATUS_SUCCESS;
  }
  // Gives a page whose bytes are all read back to the stream now rather than at the next
  // read, so that a stream which counts a held page as pending data (a ring packet) sees it
  // consumed.
  void releaseConsumedPage() {
    if (page && cur == end) releasePage();
  }
  // True when no byte is left, found by asking the stream for the next page.
  bool isAtEndOfStream() { return cur == end && !nextPage(); }

 private:
  bool nextPage() {
    releasePage();
    if (!source || atEnd) return false;
    Byte *b = nullptr, *e = nullptr;
    if (source->requestPage(0, page, b, e, true) != 0) page = nullptr;
    if (!page || b == e) {
      releasePage();
      atEnd = true;
      return false;
    }
    cur = reinterpret_cast<const char*>(b);
    end = reinterpret_cast<const char*>(e);
    return true;
  }
  void releasePage() {
    if (page && source) source->returnPage(page, false);
    page = nullptr;
    cur = end = nullptr;
  }

  const char* cur = nullptr;
  const char* end = nullptr;
  Byte* page = nullptr;
};
