// The ring stream's threads: a writer and a reader on their own threads, and a close from a
// third thread while both are busy, which must end both without a race on the stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "network/shm/SharedMemoryStream.h"
#include "system/io/BinaryReader.h"
#include "system/io/Writer.h"

namespace {

Guid newRingId() {
  static unsigned n = 0;
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-A7%010X", unsigned(getpid()), ++n);
  return Guid(String(text));
}

char patternByte(long i) { return char((i % 251) ^ ((i / 251) & 0x5A)); }

// closeAfter < 0: no close, every byte must arrive; otherwise the reader's stream is closed
// by another thread once that many bytes were read.
void run(long total, long closeAfter) {
  const Guid id = newRingId();
  SharedMemoryStream out, in;
  ASSERT_EQ(out.create(id), STATUS_SUCCESS);
  ASSERT_EQ(in.open(id), STATUS_SUCCESS);
  std::atomic<long> got{0};
  std::atomic<bool> intact{true};
  std::thread writer([&] {
    Writer w(&out);
    std::vector<char> chunk;
    const long sizes[] = {1, 257, 4096, 300, 9000, 256};
    long at = 0;
    for (int k = 0; at < total; ++k) {
      long n = std::min(sizes[k % 6], total - at);
      chunk.resize(size_t(n));
      for (long i = 0; i < n; ++i) chunk[size_t(i)] = patternByte(at + i);
      w.writeItems(chunk.data(), Integer(n));
      w.flushBuffer();
      at += n;
    }
  });
  std::thread reader([&] {
    BinaryReader r(&in);
    char c;
    for (long at = 0; at < total && r.readItems(&c, 1) == STATUS_SUCCESS; ++at) {
      if (c != patternByte(at)) intact = false;
      got.store(at + 1);
    }
  });
  std::thread closer;
  if (closeAfter >= 0)
    closer = std::thread([&] {
      while (got.load() < closeAfter) std::this_thread::yield();
      in.close();
    });
  reader.join();
  if (closer.joinable()) closer.join();
  // Once the reader is done, nothing drains the ring: closing it releases a waiting writer.
  in.close();
  writer.join();
  EXPECT_TRUE(intact.load());
  if (closeAfter < 0) {
    EXPECT_EQ(got.load(), total);
  }
}

TEST(SharedMemoryStreamThreads, BytesArriveWhole) { run(5L << 20, -1); }

TEST(SharedMemoryStreamThreads, ACloseFromAnotherThreadEndsReaderAndWriter) {
  for (long closeAfter : {0L, 1L, 100000L, 3000000L}) run(8L << 20, closeAfter);
}

}  // namespace
