#include "system/text/Hashing.h"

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
