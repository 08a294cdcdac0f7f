#include "system/text/Hashing.h"

#include <bit>

namespace {
// Slicing by eight: entries[k][b] is the CRC of byte b followed by k zero bytes, so eight
// input bytes take eight independent lookups instead of a chain of eight. Built at compile
// time, so no call pays for a first-use guard.
struct CrcTable {
  U32 entries[8][256];
  constexpr CrcTable() : entries{} {
    for (U32 i = 0; i < 256; ++i) {
      U32 c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
      for (U32 i = 0; i < 256; ++i) entries[k][i] = (entries[k - 1][i] >> 8) ^ entries[0][entries[k - 1][i] & 0xFF];
  }
};
constexpr CrcTable crcTable;
// The eight-byte step reads the words little-endian.
static_assert(std::endian::native == std::endian::little);
}  // namespace

namespace Hashing {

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
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  if (!p) return;
  const auto& t = crcTable.entries;
  U32 c = state;
  for (; count >= 8; p += 8, count -= 8) {
    U32 lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= c;
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
        t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; count; --count) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  state = c;
}
