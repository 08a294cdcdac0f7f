#pragma once
// Hash functions of the in-memory containers and the CRC-32 of checksums that other tools
// may compare with.
#include <cstring>

#include "system/text/String.h"
#include "system/core/Types.h"

namespace Hashing {
// The hash of a key text. In-memory only: never stored or sent. Eight bytes per
// multiplication (key texts are names and paths of tens of characters, and every lookup and
// rebuild hashes them), then a final mix so that the low bits, which pick the bucket, depend
// on every byte. Inline: it runs on every lookup.
inline Natural computeSimpleKeyOver(const void* bytes, int count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  if (!p || count < 0) count = 0;
  U64 h = 0x9E3779B97F4A7C15ull ^ U64(count);
  int i = 0;
  for (; i + 8 <= count; i += 8) {
    U64 w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  if (i < count) {
    // The last 1-7 bytes as one word, read with fixed-size loads rather than a copy call.
    const int rem = count - i;
    U64 w;
    if (count >= 8) {
      std::memcpy(&w, p + count - 8, 8);
      w >>= 8 * (8 - rem);
    } else if (rem >= 4) {
      U32 lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + rem - 4, 4);
      w = U64(lo) | (U64(hi) << (8 * (rem - 4)));
    } else {
      w = U64(p[0]) | (U64(p[rem / 2]) << (8 * (rem / 2))) | (U64(p[rem - 1]) << (8 * (rem - 1)));
    }
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return Natural(h);
}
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
