// The shared-memory ring: layout, waits, closing, and two processes (the peer is the
// ring_peer program beside this one).
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "system/RingTestSupport.h"

extern char** environ;

// The file's own names, kept apart from those of the sources it is compiled with.
namespace shared_circular_queue_tsan_test {

namespace {

using namespace ringtest;
using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

static_assert(sizeof(Ring::Data) == 2631712, "one ring's segment");
static_assert(offsetof(Ring::FixedRing, head) == 2631680);
static_assert(offsetof(Ring::Data, socketPort) == 2631692);
static_assert(offsetof(Ring::Data, producerWaitingOwner) == 2631708);

String newId() {
  static int n = 0;
  // The form of a Guid's text, unique per process and test.
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-%012X", unsigned(getpid()), unsigned(++n));
  return String(text);
}

// Names under /dev/shm that belong to a ring id (the segment and its two events).
int leftovers(const String& id) {
  int found = 0;
  DIR* d = opendir("/dev/shm");
  if (!d) return 0;
  while (dirent* e = readdir(d))
    if (std::strstr(e->d_name, id.get())) ++found;
  closedir(d);
  return found;
}

mode_t shmMode(const String& file) {
  struct stat st {};
  String path = String("/dev/shm/") + file;
  return stat(path.get(), &st) == 0 ? (st.st_mode & 0777) : mode_t(-1);
}

// The ring_peer program, its stdout read line by line.
class Peer {
 public:
  Peer(const char* mode, const String& id, const char* arg = nullptr) {
    const char* dir = std::getenv("VX_BINARY_DIR");
    String exe = String(dir ? dir : ".") + "/bin/ring_peer";
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    char* argv[] = {const_cast<char*>(exe.get()), const_cast<char*>(mode), const_cast<char*>(id.get()),
                    const_cast<char*>(arg), nullptr};
    if (posix_spawn(&pid, exe.get(), &fa, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out = fdopen(fds[0], "r");
  }
  ~Peer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      reap();
    }
    if (out) fclose(out);
  }
  String line() {
    char buf[256];
    if (!out || !fgets(buf, sizeof buf, out)) return String("");
    String s(buf);
    s.strip();
    return s;
  }
  void kill9() { kill(pid, SIGKILL); }
  int reap() {
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
    return status;
  }
  pid_t pid = -1;

 private:
  FILE* out = nullptr;
};

int ringCount(Ring::Data* d) {
  int h = d->ring.head.load(), t = d->ring.tail.load();
  return t >= h ? t - h : t + 10240 - h;
}

template <class F>
bool eventually(F f, int ms = 5000) {
  auto t0 = Clock::now();
  while (!f()) {
    if (msSince(t0) > ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(SharedCircularQueue, CreatedPrivateAndFreshlyInitialised) {
  String id = newId();
  Ring ring;
  ASSERT_EQ(ring.create(id), STATUS_SUCCESS);
  EXPECT_EQ(shmMode(id), mode_t(0600));
  EXPECT_EQ(shmMode(String("sem.") + id + "__avail"), mode_t(0600));
  EXPECT_EQ(shmMode(String("sem.") + id + "__ready"), mode_t(0600));
  Ring::Data* d = ring.getSharedData();
  EXPECT_EQ(d->state.load(), 1);
  EXPECT_GT(d->socketPort.load(), 0);
  EXPECT_EQ(d->ring.head.load(), 0);
  EXPECT_EQ(d->ring.tail.load(), 0);
  EXPECT_TRUE(ring.isOpen());
  EXPECT_FALSE(ring.isConnected());
  Ring twin;
  EXPECT_EQ(twin.create(id), STATUS_FAILURE);
  ring.close();
  EXPECT_EQ(d->state.load(), 1);  // never connected: the state stays as it was
  EXPECT_FALSE(ring.isOpen());
  EXPECT_EQ(leftovers(id), 0);
}

TEST(SharedCircularQueue, OpenFailsCleanly) {
  String id = newId();
  Ring nothing;
  EXPECT_EQ(nothing.open(id), STATUS_FAILURE);
  EXPECT_EQ(nothing.getSharedData(), nullptr);
  Ring creator;
  ASSERT_EQ(creator.create(id), STATUS_SUCCESS);
  // A port or index that the other process got wrong is refused before use.
  struct Case {
    int port, head;
  };
  for (Case c : {Case{0, 0}, Case{70000, 0}, Case{-1, 0}, Case{creator.getSharedData()->socketPort.load(), 10240}}) {
    int port = creator.getSharedData()->socketPort.load();
    creator.getSharedData()->socketPort.store(c.port);
    creator.getSharedData()->ring.head.store(c.head);
    Ring opener;
    EXPECT_EQ(opener.open(id), STATUS_FAILURE) << c.port << " " << c.head;
    EXPECT_EQ(opener.getSharedData(), nullptr);
    creator.getSharedData()->socketPort.store(port);
    creator.getSharedData()->ring.head.store(0);
  }
}

// The real named event, counting the events an opening end opens.
struct CountingEvent : NamedEventPosix {
  static inline std::atomic<int> opened{0};
  CountingEvent(const String& name, bool create) : NamedEventPosix(name, create) {
    if (!create) ++opened;
  }
};
using CountingRing = SharedCircularQueue<Packet, 10240, CountingEvent>;

// The monitor port comes from the other process's segment: one outside the port range is
// refused before anything is opened, also one whose low 16 bits name the live monitor.
TEST(SharedCircularQueue, OpenerRefusesAMonitorPortOutsideThePortRange) {
  String id = newId();
  CountingRing creator;
  ASSERT_EQ(creator.create(id), STATUS_SUCCESS);
  const int port = creator.getSharedData()->socketPort.load();
  for (int bad : {0, -1, 65536, port + 65536, port - 65536 * 2}) {
    creator.getSharedData()->socketPort.store(bad);
    CountingEvent::opened = 0;
    CountingRing opener;
    EXPECT_EQ(opener.open(id), STATUS_FAILURE) << bad;
    EXPECT_EQ(CountingEvent::opened.load(), 0) << bad;
    EXPECT_FALSE(creator.isConnected()) << bad;
  }
  creator.getSharedData()->socketPort.store(port);
  CountingEvent::opened = 0;
  CountingRing opener;
  EXPECT_EQ(opener.open(id), STATUS_SUCCESS);
  EXPECT_EQ(CountingEvent::opened.load(), 2);
}

// Two ends in one process, connected through their monitors.
struct Pair {
  String id = newId();
  Ring writer, reader;
  Pair() {
    EXPECT_EQ(reader.create(id), STATUS_SUCCESS);
    EXPECT_EQ(writer.open(id), STATUS_SUCCESS);
    EXPECT_TRUE(eventually([&] { return reader.isConnected(); }));
  }
};

TEST(SharedCircularQueue, HoldsCapacityMinusOneAndOneReleaseWakesTheWriter) {
  Pair p;
  EXPECT_EQ(leftovers(p.id), 0);  // names are gone once both ends hold everything
  for (int i = 0; i < 10239; ++i) {
    Packet* slot = p.writer.getNextWriteItem(0);
    ASSERT_NE(slot, nullptr) << i;
    slot->amount = std::uint8_t(i);
    p.writer.postWriteItem();
  }
  EXPECT_EQ(p.writer.getNextWriteItem(0), nullptr);
  Packet* blocked = nullptr;
  std::thread w([&] { blocked = p.writer.getNextWriteItem(-1); });
  Ring::Data* d = p.reader.getSharedData();
  ASSERT_TRUE(eventually([&] { return d->producerWaiting.load() == 1; }));
  EXPECT_EQ(d->producerWaitingOwner.load(), getpid());
  Packet* first = p.reader.getNextReadItem(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->amount, 0);
  p.reader.releaseReadItem();
  w.join();
  EXPECT_NE(blocked, nullptr);
  EXPECT_EQ(d->producerWaiting.load(), 0);
}

TEST(SharedCircularQueue, WaitForDataTimesOutAndWakesAWaitingWriter) {
  String id = newId();
  Ring ring;
  ASSERT_EQ(ring.create(id), STATUS_SUCCESS);
  NamedEventPosix ready(id + "__ready", false);
  ASSERT_TRUE(ready.isValid());
  auto t0 = Clock::now();
  EXPECT_FALSE(ring.waitForData(100));
  double ms = msSince(t0);
  EXPECT_GE(ms, 99.0);
  EXPECT_LT(ms, 30000.0);  // only a wait that never ends
  EXPECT_EQ(ready.waitForSignal(0), STATUS_FAILURE);  // nobody was waiting for room
  ring.getSharedData()->producerWaiting.store(1);
  ring.getSharedData()->producerWaitingOwner.store(getpid());
  EXPECT_FALSE(ring.waitForData(10));
  EXPECT_EQ(ready.waitForSignal(0), STATUS_SUCCESS);
  ring.getSharedData()->producerWaiting.store(0);
}

TEST(SharedCircularQueue, ClosingOneEndEndsTheOtherEndsWait) {
  Pair p;
  Packet* got = reinterpret_cast<Packet*>(1);
  std::thread r([&] { got = p.reader.getNextReadItem(-1); });
  Ring::Data* d = p.reader.getSharedData();
  ASSERT_TRUE(eventually([&] { return d->consumerWaiting.load() == 1; }));
  p.writer.close();
  r.join();
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(d->state.load(), 0);
  EXPECT_TRUE(eventually([&] { return !p.reader.isOpen(); }));
  EXPECT_FALSE(p.writer.isOpen());
  // Everything after close does nothing.
  EXPECT_EQ(p.writer.getNextWriteItem(0), nullptr);
  EXPECT_FALSE(p.writer.postWriteItem());
  EXPECT_FALSE(p.reader.releaseReadItem());
  EXPECT_FALSE(p.reader.waitForData(0));
}

TEST(SharedCircularQueue, ConcurrentClosesRunOnce) {
  for (int round = 0; round < 3; ++round) {
    Pair p;
    std::thread a([&] { p.reader.close(); });
    std::thread b([&] { p.writer.close(); });
    p.reader.close();
    a.join();
    b.join();
    EXPECT_FALSE(p.reader.isOpen());
    EXPECT_FALSE(p.writer.isOpen());
  }
}

TEST(SharedCircularQueue, InProcessStreamArrivesInOrder) {
  Pair p;
  const std::uint64_t total = 8u << 20;
  std::thread w([&] {
    std::uint64_t offset = 0, k = 0;
    while (offset < total) {
      int flush = int(std::min<std::uint64_t>(std::uint64_t(flushSize(k++)), total - offset));
      while (flush > 0) {
        Packet* slot = p.writer.getNextWriteItem(-1);
        if (!slot) return;
        int n = std::min(flush, 256);
        streamBytes(offset, n, slot->data);
        slot->amount = std::uint8_t(n == 256 ? 0 : n);
        p.writer.postWriteItem();
        offset += std::uint64_t(n);
        flush -= n;
      }
    }
  });
  std::uint64_t offset = 0;
  bool intact = true;
  while (offset < total) {
    Packet* slot = p.reader.getNextReadItem(5000);
    ASSERT_NE(slot, nullptr) << offset;
    int n = packetBytes(*slot);
    intact = intact && streamMatches(offset, slot->data, n);
    offset += std::uint64_t(n);
    p.reader.releaseReadItem();
  }
  w.join();
  EXPECT_TRUE(intact);
  EXPECT_EQ(offset, total);
}

TEST(SharedCircularQueue, CorruptIndexClosesTheRingForThisEnd) {
  Pair p;
  p.writer.getSharedData()->ring.tail.store(99999);
  EXPECT_FALSE(p.reader.isOpen());
  EXPECT_EQ(p.reader.getNextReadItem(-1), nullptr);  // no wait, no access out of bounds
  EXPECT_FALSE(p.reader.waitForData(-1));
  EXPECT_EQ(p.writer.getNextWriteItem(-1), nullptr);
  p.writer.getSharedData()->ring.tail.store(0);
}

TEST(SharedCircularQueue, CloseDoesNotWaitForeverOnAnotherProcessesFlag) {
  // Flags left by a process that is gone are cleared; a live owner that never reacts is
  // given up after the limit.
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  pid_t alive = fork();
  if (alive == 0) {
    pause();
    _exit(0);
  }
  // A gone owner is not waited for: its limit is far longer than the close may take. The
  // live one is waited for up to its limit; the upper bounds only catch a wait that never ends.
  struct Case {
    pid_t owner;
    int limitMs;
    double minMs, maxMs;
  };
  for (Case c : {Case{dead, 120000, 0.0, 60000.0}, Case{alive, 200, 190.0, 60000.0}}) {
    Ring ring;
    ASSERT_EQ(ring.create(newId()), STATUS_SUCCESS);
    ring.setCloseWaitLimit(c.limitMs);
    ring.getSharedData()->consumerWaitingOwner.store(c.owner);
    ring.getSharedData()->consumerWaiting.store(1);
    auto t0 = Clock::now();
    ring.close();
    double ms = msSince(t0);
    EXPECT_GE(ms, c.minMs) << c.owner;
    EXPECT_LT(ms, c.maxMs) << c.owner;
  }
  kill(alive, SIGKILL);
  waitpid(alive, nullptr, 0);
}

TEST(SharedCircularQueueTwoProcesses, StreamArrivesIntact) {
  String id = newId();
  const unsigned long long total = 256ULL << 20;
  Ring ring;
  ASSERT_EQ(ring.create(id), STATUS_SUCCESS);
  Peer peer("write", id, std::to_string(total).c_str());
  ASSERT_EQ(peer.line(), String("ready"));
  std::uint64_t offset = 0, h = kChecksumStart;
  bool intact = true;
  while (offset < total) {
    Packet* slot = ring.getNextReadItem(10000);
    ASSERT_NE(slot, nullptr) << offset;
    int n = packetBytes(*slot);
    intact = intact && streamMatches(offset, slot->data, n);
    h = checksumStep(h, slot->data, n);
    offset += std::uint64_t(n);
    ring.releaseReadItem();
  }
  String sent = peer.line();
  char expected[80];
  std::snprintf(expected, sizeof expected, "sent %llu %llu", total, (unsigned long long)h);
  EXPECT_EQ(sent, String(expected));
  EXPECT_TRUE(intact);
  // The writer closes its end once everything was read: this end sees the ring closed.
  EXPECT_EQ(ring.getNextReadItem(10000), nullptr);
  EXPECT_FALSE(ring.isOpen());
  int status = peer.reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ring.close();
  EXPECT_EQ(leftovers(id), 0);
}

TEST(SharedCircularQueueTwoProcesses, FullRingBlocksTheWriterAfterItsCapacity) {
  String id = newId();
  Ring ring;
  ASSERT_EQ(ring.create(id), STATUS_SUCCESS);
  Peer peer("fill", id);
  ASSERT_EQ(peer.line(), String("ready"));
  Ring::Data* d = ring.getSharedData();
  ASSERT_TRUE(eventually([&] { return d->producerWaiting.load() == 1; }, 20000));
  EXPECT_EQ(d->producerWaitingOwner.load(), peer.pid);
  EXPECT_EQ(ringCount(d), 10239);
  // One release lets exactly one more packet in.
  ring.releaseReadItem();
  ASSERT_TRUE(eventually([&] { return ringCount(d) == 10239 && d->ring.tail.load() == 0; }));
  ASSERT_TRUE(eventually([&] { return d->producerWaiting.load() == 1; }));
  ring.close();
  EXPECT_EQ(peer.line(), String("posted 10240"));
  int status = peer.reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(leftovers(id), 0);
}

TEST(SharedCircularQueueTwoProcesses, KilledPeerWakesABlockedSide) {
  // The survivor is the creator with a blocked reader, or the opener with a blocked writer.
  for (bool survivorCreates : {true, false}) {
    String id = newId();
    Ring ring;
    std::unique_ptr<Peer> peer;
    if (survivorCreates) {
      ASSERT_EQ(ring.create(id), STATUS_SUCCESS);
      peer.reset(new Peer("hold", id));
      ASSERT_EQ(peer->line(), String("ready"));
    } else {
      peer.reset(new Peer("create-hold", id));
      ASSERT_EQ(peer->line(), String("ready"));
      ASSERT_EQ(ring.open(id), STATUS_SUCCESS);
      while (Packet* slot = ring.getNextWriteItem(0)) {
        slot->amount = 1;
        ring.postWriteItem();
      }
    }
    ASSERT_TRUE(eventually([&] { return ring.isConnected(); }));
    std::atomic<bool> returned{false};
    const void* result = &ring;
    std::thread blocked([&] {
      result = survivorCreates ? static_cast<void*>(ring.getNextReadItem(-1)) : static_cast<void*>(ring.getNextWriteItem(-1));
      returned.store(true);
    });
    Ring::Data* d = ring.getSharedData();
    ASSERT_TRUE(eventually([&] {
      return (survivorCreates ? d->consumerWaiting.load() : d->producerWaiting.load()) == 1;
    }));
    peer->kill9();
    peer->reap();
    ASSERT_TRUE(eventually([&] { return returned.load(); }, 5000));
    blocked.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_FALSE(ring.isOpen());
    ring.close();
    EXPECT_EQ(leftovers(id), 0) << survivorCreates;
  }
}

}  // namespace

}  // namespace shared_circular_queue_tsan_test
