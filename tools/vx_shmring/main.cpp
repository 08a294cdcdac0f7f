// vx_shmring create|open <guid> <role> [...]: one end of a shared-memory ring stream.
//   write <bytes> [flush sizes, comma-separated]  writes a fixed byte pattern, flushing after
//       each chunk (sizes cycle), then waits until the reader has closed the ring
//   read <bytes>                                   reads and checks that many bytes, closes
//   hold                                           opens and never reads; reports a writer
//       that waits for room, then the ring's end and the waiting flag left after its close
// Options (before the role): --accept-timeout <ms> (create), --limit <ms> (every wait of the
// tool itself, default 60000).
// Lines on stdout: "ready" once the ring is up, then the role's result. Exit 0 on success.
// SIGTERM or SIGINT closes the ring (its names go with it) and ends the role with status 1.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "network/shm/SharedMemoryStream.h"
#include "system/core/CommandLine.h"
#include "system/core/Posix.h"
#include "system/io/BinaryReader.h"
#include "system/io/Writer.h"

namespace {

// Stream byte i: a period of 251 (prime) against packets of 256 and pages of 4096, so that a
// lost, repeated or reordered packet shows.
inline char patternByte(std::uint64_t i) { return char((i % 251) ^ ((i / 251) & 0x5A)); }

struct Sum {
  std::uint64_t value = 1469598103934665603ULL;
  void add(const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) value = (value ^ std::uint8_t(bytes[i])) * 1099511628211ULL;
  }
};

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int limitMs = 60000;
std::atomic<bool> stopped{false};

// Polls a condition the other process or the ring's monitor makes true, up to the limit or a
// stop signal.
template <class F>
bool waitFor(F condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!condition()) {
    if (stopped.load() || std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<long> parseSizes(const char* text) {
  std::vector<long> sizes;
  for (const char* p = text; p && *p;) {
    char* end = nullptr;
    long n = std::strtol(p, &end, 10);
    if (end == p || n <= 0) return {};
    sizes.push_back(n);
    p = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

int writeRole(SharedMemoryStream& stream, long long total, std::vector<long> sizes) {
  if (sizes.empty()) sizes.push_back(4096);
  Writer writer(&stream);
  Sum sum;
  std::vector<char> chunk;
  long long at = 0;
  for (size_t k = 0; at < total; ++k) {
    const long n = long(std::min<long long>(sizes[k % sizes.size()], total - at));
    chunk.resize(size_t(n));
    for (long i = 0; i < n; ++i) chunk[size_t(i)] = patternByte(std::uint64_t(at + i));
    sum.add(chunk.data(), chunk.size());
    writer.writeItems(chunk.data(), Integer(n));
    writer.flushBuffer();
    at += n;
  }
  say("wrote %lld sum %016llx", at, static_cast<unsigned long long>(sum.value));
  // Closing now would lose what the reader has not read yet: the reader closes.
  if (!waitFor([&] { return !stream.isOpen(); })) return 1;
  say("closed");
  return 0;
}

int readRole(SharedMemoryStream& stream, long long total) {
  BinaryReader reader(&stream);
  Sum sum;
  bool intact = true;
  long long at = 0;
  char buffer[1000];
  while (at < total) {
    const long long n = std::min<long long>(sizeof buffer, total - at);
    if (reader.readItems(buffer, Integer(n)) != STATUS_SUCCESS) break;
    for (long long i = 0; i < n; ++i) intact = intact && buffer[i] == patternByte(std::uint64_t(at + i));
    sum.add(buffer, size_t(n));
    at += n;
  }
  reader.releaseConsumedPage();
  say("read %lld sum %016llx %s", at, static_cast<unsigned long long>(sum.value), intact ? "intact" : "corrupt");
  stream.close();
  return at == total && intact ? 0 : 1;
}

int holdRole(SharedMemoryStream& stream) {
  SharedMemoryStream::Queue::Data* data = stream.getQueue().getSharedData();
  if (!waitFor([&] { return data->producerWaiting.load() != 0; })) return 1;
  say("writer waiting");
  if (!waitFor([&] { return !stream.isOpen(); }) || stopped.load()) return 1;
  stream.close();
  // The mapping stays until the stream goes: the flag as the close left it.
  say("closed producerWaiting %d", int(data->producerWaiting.load()));
  return 0;
}

const char* const kUsage =
    "usage: vx_shmring create|open <guid> [--accept-timeout ms] [--limit ms] write <bytes> [sizes] | read <bytes> | "
    "hold\n";

int usage(const char* what, const char* arg = "") { return Vexa::commandLineError(kUsage, "vx_shmring: %s%s", what, arg); }

}  // namespace

int main(int argc, char** argv) {
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc < 4) return usage("a side, a guid and a role are needed");
  const std::string side = argv[1];
  if (side != "create" && side != "open") return usage("the side is create or open, not ", argv[1]);
  const Guid id{String(argv[2])};
  SharedMemoryStream stream;
  int at = 3;
  for (; at + 1 < argc && std::strncmp(argv[at], "--", 2) == 0; at += 2) {
    const std::string option = argv[at];
    const int value = std::atoi(argv[at + 1]);
    if (option == "--accept-timeout")
      stream.getQueue().setAcceptTimeout(value);
    else if (option == "--limit")
      limitMs = value;
    else
      return usage("unknown option: ", argv[at]);
  }
  if (at >= argc) return usage("a role is needed");
  const std::string role = argv[at];
  const char* arg1 = at + 1 < argc ? argv[at + 1] : nullptr;
  const char* arg2 = at + 2 < argc ? argv[at + 2] : nullptr;
  if ((role == "write" || role == "read") && (!arg1 || std::atoll(arg1) < 0)) return usage("a byte count is needed after ", argv[at]);
  if (role != "write" && role != "read" && role != "hold") return usage("unknown role: ", argv[at]);
  // Checked before the ring is made: a wrong command line leaves nothing behind.
  const std::vector<long> sizes = role == "write" ? parseSizes(arg2) : std::vector<long>{};
  if (role == "write" && arg2 && sizes.empty()) return usage("bad flush sizes: ", arg2);

  // A stop closes the ring from a thread of its own: the close wakes whatever waits on the ring
  // in the role, which then ends, and the names go (the process would otherwise die holding
  // them).
  Posix::blockStopSignals();
  std::atomic<bool> finished{false};
  std::thread stopper([&] {
    Posix::waitStopSignal();
    if (finished.load()) return;
    stopped.store(true);
    stream.close();
  });
  // The role is done: the stopper, unless a stop already woke it, is woken by a signal of ours.
  const auto end = [&](int status) {
    finished.store(true);
    if (!stopped.load()) ::kill(::getpid(), SIGTERM);
    stopper.join();
    return stopped.load() ? 1 : status;
  };
  if ((side == "create" ? stream.create(id) : stream.open(id)) != STATUS_SUCCESS) {
    say("failed");
    return end(1);
  }
  say("ready");
  if (role == "write") return end(writeRole(stream, std::atoll(arg1), sizes));
  if (role == "read") return end(readRole(stream, std::atoll(arg1)));
  return end(holdRole(stream));
}
