// The other process of the shared-ring tests. Modes:
//   write <id> <bytes>   open the ring and send <bytes> stream bytes in flushes of odd sizes;
//                        prints "sent <bytes> <checksum>"
//   fill <id>            open the ring and post numbered packets until the ring closes;
//                        prints "posted <count>"
//   hold <id>            open the ring and wait to be killed
//   create-hold <id>     create the ring and wait to be killed (never reads)
// Each mode prints "ready" once the ring is usable.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "system/RingTestSupport.h"

using namespace ringtest;

namespace {
int writeStream(Ring& ring, unsigned long long total) {
  std::uint64_t offset = 0, h = kChecksumStart, k = 0;
  while (offset < total) {
    std::uint64_t flush = std::min<std::uint64_t>(std::uint64_t(flushSize(k++)), total - offset);
    while (flush > 0) {
      Packet* p = ring.getNextWriteItem(-1);
      if (!p) return 2;
      int n = int(std::min<std::uint64_t>(flush, 256));
      streamBytes(offset, n, p->data);
      p->amount = std::uint8_t(n == 256 ? 0 : n);
      h = checksumStep(h, p->data, n);
      ring.postWriteItem();
      offset += std::uint64_t(n);
      flush -= std::uint64_t(n);
    }
  }
  std::printf("sent %llu %llu\n", (unsigned long long)offset, (unsigned long long)h);
  std::fflush(stdout);
  return 0;
}

void ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  const char* mode = argv[1];
  String id(argv[2]);
  Ring ring;
  if (std::strcmp(mode, "create-hold") == 0) {
    if (ring.create(id) != STATUS_SUCCESS) return 3;
    ready();
    for (;;) pause();
  }
  if (ring.open(id) != STATUS_SUCCESS) return 3;
  if (std::strcmp(mode, "write") == 0 && argc >= 4) {
    ready();
    int rc = writeStream(ring, std::strtoull(argv[3], nullptr, 10));
    // Let the reader take the last packets before this end closes the ring.
    while (rc == 0 && ring.isOpen() && ring.getSharedData()->ring.canRead()) usleep(1000);
    return rc;
  }
  if (std::strcmp(mode, "fill") == 0) {
    ready();
    unsigned long long count = 0;
    while (Packet* p = ring.getNextWriteItem(-1)) {
      std::memcpy(p->data, &count, sizeof count);
      p->amount = sizeof count;
      ring.postWriteItem();
      ++count;
    }
    std::printf("posted %llu\n", count);
    std::fflush(stdout);
    return 0;
  }
  if (std::strcmp(mode, "hold") == 0) {
    ready();
    for (;;) pause();
  }
  return 64;
}
