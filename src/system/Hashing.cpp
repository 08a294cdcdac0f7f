#include "system/Hashing.h"

#include <cstring>

namespace {
struct CrcTable {
  U32 entries[256];
  CrcTable() {
    for (U32 i = 0; i < 256; ++i) {
      U32 c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
  }
};
const CrcTable& crcTable() {
  static const CrcTable table;
  return table;
}
}  // namespace

namespace Hashing {

// Eight bytes per multiplication (key texts are names and paths of tens of characters, and
// every lookup and rebuild hashes them), then a final mix so that the low bits, which pick
// the bucket, depend on every byte.
Natural computeSimpleKeyOver(const void* bytes, int count) {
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
    U64 w = 0;
    std::memcpy(&w, p + i, size_t(count - i));
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return Natural(h);
}

Natural computeSimpleKeyFrom(int key) {
  Natural x = Natural(key);
  x *= 0x9E3779B1u;
  x ^= x >> 16;
  return x;
}

U32 computeCRC32(const void* bytes, size_t count) {
  CRC32 crc;
  crc.update(bytes, count);
  return crc.getHash();
}

}  // namespace Hashing

void CRC32::update(const void* bytes, size_t count) {
  const U32* table = crcTable().entries;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  U32 c = state;
  for (size_t i = 0; p && i < count; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  state = c;
}
