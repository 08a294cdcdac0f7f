#pragma once
// Hash functions of the in-memory containers and the CRC-32 of checksums that other tools
// may compare with.
#include "system/String.h"
#include "system/Types.h"

namespace Hashing {
// FNV-1a, 32-bit. In-memory only: never stored or sent.
Natural computeSimpleKeyOver(const void* bytes, int count);
inline Natural computeSimpleKeyOver(const String& text) { return computeSimpleKeyOver(text.get(), text.getCount()); }
// An integer mix, so that neighbouring keys land in different buckets.
Natural computeSimpleKeyFrom(int key);
// CRC-32/IEEE (reflected, polynomial 0xEDB88320, init and final xor 0xFFFFFFFF).
U32 computeCRC32(const void* bytes, size_t count);
}  // namespace Hashing

// Running CRC-32 of the same kind as Hashing::computeCRC32.
class CRC32 {
 public:
  void update(const void* bytes, size_t count);
  // The characters, without the terminating NUL.
  void update(const String& text) { update(text.get(), size_t(text.getCount())); }
  U32 getHash() const { return state ^ 0xFFFFFFFFu; }
  void reset() { state = 0xFFFFFFFFu; }

 private:
  U32 state = 0xFFFFFFFFu;
};
