#pragma once
// Binary items written as their little-endian memory image, sizeof(T) bytes, no tag; bool
// and char take one byte. This writer collects the bytes in memory.
#include <bit>
#include <cstring>
#include <type_traits>

#include "system/containers/List.h"
#include "system/core/Types.h"

class Writer {
 public:
  template <class T>
    requires std::is_arithmetic_v<T>
  Status writeItem(T value) {
    return writeItems(reinterpret_cast<const char*>(&value), Integer(sizeof(T)));
  }
  Status writeItems(const char* bytes, Integer n) {
    if (n < 0 || (n > 0 && !bytes)) return status = STATUS_FAILURE;
    if (n > 0) buffer.pushBackRange(bytes, n);
    return STATUS_SUCCESS;
  }
  const List<char>& getData() const { return buffer; }
  Integer getCount() const { return buffer.getCount(); }
  // -1 after any failed write.
  Status getStatus() const { return status; }

 private:
  List<char> buffer;
  Status status = STATUS_SUCCESS;
};
static_assert(std::endian::native == std::endian::little, "binary items are little-endian images");
