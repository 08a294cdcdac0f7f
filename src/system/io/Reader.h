#pragma once
// Reads the binary items of Writer back from a byte range it does not own. A short read fails
// and leaves the destination unchanged. A Boolean is one byte: any byte other than 0 reads
// as true (a bool never receives a byte it cannot hold).
#include <cstring>
#include <type_traits>

#include "system/core/Types.h"

class Reader {
 public:
  Reader(const char* bytes, Integer count) : bytes(bytes), count(count < 0 || !bytes ? 0 : count) {}

  template <class T>
    requires std::is_arithmetic_v<T>
  Status readItem(T& value) {
    if (getRemaining() < Integer(sizeof(T))) return STATUS_FAILURE;
    if constexpr (std::is_same_v<T, bool>) {
      static_assert(sizeof(bool) == 1, "a Boolean is stored in one byte");
      value = bytes[position] != 0;
    } else {
      std::memcpy(&value, bytes + position, sizeof(T));
    }
    position += Integer(sizeof(T));
    return STATUS_SUCCESS;
  }
  Status readItems(char* out, Integer n) {
    if (n < 0 || getRemaining() < n) return STATUS_FAILURE;
    if (n) std::memcpy(out, bytes + position, size_t(n));
    position += n;
    return STATUS_SUCCESS;
  }
  Integer getPosition() const { return position; }
  Integer getRemaining() const { return count - position; }

 private:
  const char* bytes;
  Integer count;
  Integer position = 0;
};
