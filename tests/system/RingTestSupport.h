#pragma once
// What the shared-ring tests and their peer program agree on: the packet of the object
// transport (256 data bytes and a count, 0 meaning 256), the ring of 10240 of them, and a
// deterministic byte stream to send through it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "system/ipc/SharedCircularQueue.h"

namespace ringtest {

struct Packet {
  std::uint8_t data[256];
  std::uint8_t amount;
};
static_assert(sizeof(Packet) == 257, "a packet is 257 bytes without gaps");

using Ring = SharedCircularQueue<Packet, 10240, NamedEventPosix>;

inline int packetBytes(const Packet& p) { return p.amount == 0 ? 256 : p.amount; }

// Stream byte o is pattern()[o % size]: an odd length, so packets meet every alignment.
inline const std::vector<std::uint8_t>& pattern() {
  static const std::vector<std::uint8_t> p = [] {
    std::vector<std::uint8_t> v((1u << 20) + 7);
    std::uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (auto& b : v) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = std::uint8_t(x >> 24);
    }
    return v;
  }();
  return p;
}

// Copies n stream bytes starting at offset into out.
inline void streamBytes(std::uint64_t offset, int n, std::uint8_t* out) {
  const auto& p = pattern();
  std::size_t at = std::size_t(offset % p.size());
  while (n > 0) {
    int chunk = int(std::min<std::size_t>(std::size_t(n), p.size() - at));
    std::memcpy(out, p.data() + at, std::size_t(chunk));
    out += chunk;
    n -= chunk;
    at = 0;
  }
}

inline bool streamMatches(std::uint64_t offset, const std::uint8_t* bytes, int n) {
  const auto& p = pattern();
  std::size_t at = std::size_t(offset % p.size());
  while (n > 0) {
    int chunk = int(std::min<std::size_t>(std::size_t(n), p.size() - at));
    if (std::memcmp(bytes, p.data() + at, std::size_t(chunk)) != 0) return false;
    bytes += chunk;
    n -= chunk;
    at = 0;
  }
  return true;
}

// FNV-1a over the stream as it is cut into packets, both ends compute it.
inline std::uint64_t checksumStep(std::uint64_t h, const std::uint8_t* bytes, int n) {
  for (int i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001B3ULL;
  return h;
}
constexpr std::uint64_t kChecksumStart = 0xCBF29CE484222325ULL;

// Flush sizes of the writer: odd and even, below, at and above a packet and a page.
inline int flushSize(std::uint64_t k) {
  static const int sizes[] = {1, 255, 256, 257, 300, 4095, 4096, 4097, 511, 77, 3000, 129};
  return sizes[k % (sizeof sizes / sizeof sizes[0])];
}

}  // namespace ringtest
