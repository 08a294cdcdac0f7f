// Stream throughput between two processes: this process writes 32 MiB per iteration through
// a ring stream (Writer, 4096-byte pages cut into 256-byte packets), a forked child reads
// them through a BinaryReader into a 64 KiB buffer. Next to it the same bytes through a pipe
// (write(2) here, read(2) into the same buffer in the child) and a plain memcpy of them in one
// process. An iteration ends once the child has taken every byte (the ring empty, the pipe
// drained). The child is forked before the timed loop and ends with the stream. Timings
// of two busy processes vary: each figure is the median of repetitions.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "PeerRatio.h"
#include "network/shm/SharedMemoryStream.h"
#include "system/io/BinaryReader.h"
#include "system/io/Writer.h"

namespace {

constexpr long kBytes = 32L << 20;
constexpr long kChunk = 64L << 10;

std::vector<char> source() {
  std::vector<char> v(kChunk);
  for (size_t i = 0; i < v.size(); ++i) v[i] = char(i * 131 + 7);
  return v;
}

Guid benchRingId() {
  static unsigned n = 0;
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-C5%010X", unsigned(getpid()), ++n);
  return Guid(String(text));
}

void reap(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
}

void ShmStream(benchmark::State& state) {
  const Guid id = benchRingId();
  SharedMemoryStream out;
  if (out.create(id) != STATUS_SUCCESS) {
    state.SkipWithError("ring not available");
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    SharedMemoryStream in;
    if (in.open(id) == STATUS_SUCCESS) {
      std::vector<char> into(kChunk);
      BinaryReader reader(&in);
      // Whole chunks until the writer closes; the last short read ends the loop.
      while (reader.readItems(into.data(), Integer(kChunk)) == STATUS_SUCCESS) benchmark::DoNotOptimize(into.data());
    }
    in.close();
    ::_exit(0);
  }
  const std::vector<char> from = source();
  auto* data = out.getQueue().getSharedData();
  {
    Writer writer(&out);
    for (auto _ : state) {
      for (long at = 0; at < kBytes; at += kChunk) writer.writeItems(from.data(), Integer(kChunk));
      writer.flushBuffer();
      while (out.isOpen() && data->ring.head.load() != data->ring.tail.load()) std::this_thread::yield();
    }
    if (!out.isOpen()) state.SkipWithError("reader went away");
  }
  out.close();
  reap(child);
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(ShmStream)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);

void PipeStream(benchmark::State& state) {
  int fds[2];
  if (::pipe(fds) != 0) {
    state.SkipWithError("no pipe");
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[1]);
    std::vector<char> into(kChunk);
    while (::read(fds[0], into.data(), into.size()) > 0) benchmark::DoNotOptimize(into.data());
    ::_exit(0);
  }
  ::close(fds[0]);
  const std::vector<char> from = source();
  for (auto _ : state) {
    for (long at = 0; at < kBytes;) {
      ssize_t n = ::write(fds[1], from.data(), size_t(kChunk));
      if (n <= 0) break;
      at += n;
    }
    int left = 1;
    while (::ioctl(fds[1], FIONREAD, &left) == 0 && left > 0) std::this_thread::yield();
  }
  ::close(fds[1]);
  reap(child);
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(PipeStream)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);

void MemcpyBytes(benchmark::State& state) {
  const std::vector<char> from = source();
  std::vector<char> into(kChunk);
  for (auto _ : state) {
    for (long at = 0; at < kBytes; at += kChunk) {
      std::memcpy(into.data(), from.data(), size_t(kChunk));
      benchmark::DoNotOptimize(into.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(MemcpyBytes)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3);

}  // namespace
VX_PEER("ShmStream", "PipeStream");
VX_FLOOR("ShmStream", "MemcpyBytes");
