// The ring stream in one process: a creating and an opening stream on the same ring, as the
// two processes of a connection would hold them. What "the other process" writes into the
// segment is written here through the creator's mapping.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ShmGuard.h"
#include "network/shm/SharedMemoryStream.h"
#include "system/io/BinaryReader.h"
#include "system/io/Writer.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace shared_memory_stream_test {

namespace {

using Data = SharedMemoryStream::Queue::Data;

// A Guid's text that the test programs' /dev/shm guard counts as this process's.
Guid newRingId() {
  static unsigned n = 0;
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-4000-8000-A5%010X", unsigned(getpid()), ++n);
  return Guid(String(text));
}

// Names under /dev/shm that contain the ring's id (segment and events).
int namesOf(const Guid& id) { return int(vxtest::shmNamesContaining(id.toString().get()).size()); }

// Mappings of this process that belong to the ring (segment and events).
int mappingsOf(const Guid& id) {
  std::ifstream maps("/proc/self/maps");
  int found = 0;
  for (std::string line; std::getline(maps, line);)
    if (line.find(id.toString().get()) != std::string::npos) ++found;
  return found;
}

mode_t modeOf(const std::string& file) {
  struct stat st {};
  return stat(("/dev/shm/" + file).c_str(), &st) == 0 ? (st.st_mode & 0777) : mode_t(-1);
}

// Bounded poll of a condition another thread or process makes true.
bool eventually(const std::function<bool()>& condition, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

std::vector<char> bytePattern(size_t n, int seed = 1) {
  std::vector<char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = char((i * 131 + size_t(seed) * 17) >> 1);
  return v;
}

// Writes bytes through a Writer and flushes them.
void send(SharedMemoryStream& s, const std::vector<char>& bytes) {
  Writer w(&s);
  EXPECT_EQ(w.writeItems(bytes.data(), Integer(bytes.size())), STATUS_SUCCESS);
  EXPECT_EQ(w.flushBuffer(), STATUS_SUCCESS);
}

// A ring created by one stream and opened by another.
struct StreamPair {
  Guid id = newRingId();
  SharedMemoryStream writer, reader;
  // Both created and opened, and both monitors linked (only a linked side marks the segment
  // closed).
  bool up() {
    return writer.create(id) == STATUS_SUCCESS && reader.open(id) == STATUS_SUCCESS &&
           eventually([&] { return writer.getQueue().isConnected() && reader.getQueue().isConnected(); });
  }
  Data* data() { return writer.getQueue().getSharedData(); }
};

TEST(SharedMemoryStream, BytesWrittenThroughWriterArriveThroughReaderAndNothingIsLeft) {
  Guid id;
  {
    StreamPair p;
    id = p.id;
    ASSERT_TRUE(p.up());
    EXPECT_TRUE(p.writer.isOpen());
    EXPECT_TRUE(p.reader.isOpen());
    EXPECT_FALSE(p.reader.hasData());
    EXPECT_FALSE(p.reader.canSeek());
    EXPECT_EQ(p.reader.getSize(), -1);

    const std::vector<char> sent = bytePattern(5000);
    send(p.writer, sent);
    EXPECT_TRUE(p.reader.waitData(0));
    std::vector<char> got(sent.size());
    BinaryReader r(&p.reader);
    ASSERT_EQ(r.readItems(got.data(), Integer(got.size())), STATUS_SUCCESS);
    EXPECT_EQ(got, sent);
    // The last packet is consumed but still held until given back.
    EXPECT_TRUE(p.reader.waitData(0));
    r.releaseConsumedPage();
    EXPECT_FALSE(p.reader.waitData(0));
    EXPECT_EQ(p.data()->ring.head.load(), p.data()->ring.tail.load());
  }
  EXPECT_EQ(namesOf(id), 0);
  EXPECT_EQ(mappingsOf(id), 0);
}

TEST(SharedMemoryStream, SegmentsAndEventsArePrivateAndExclusive) {
  StreamPair p;
  ASSERT_EQ(p.writer.create(p.id), STATUS_SUCCESS);
  // Checked before the opener comes: the creator's names are removed once it has.
  const std::string id = p.id.toString().get();
  EXPECT_EQ(modeOf(id), mode_t(0600));
  EXPECT_EQ(modeOf("sem." + id + "__avail"), mode_t(0600));
  EXPECT_EQ(modeOf("sem." + id + "__ready"), mode_t(0600));
  SharedMemoryStream twin;
  EXPECT_EQ(twin.create(p.id), STATUS_FAILURE);
  EXPECT_FALSE(twin.isOpen());
  // The failed twin took nothing from the ring it collided with.
  ASSERT_EQ(p.reader.open(p.id), STATUS_SUCCESS);
  send(p.writer, bytePattern(10));
  EXPECT_TRUE(p.reader.waitData(60000));
}

// A flush cuts the page into packets of 256 bytes and a rest; 256 is stored as 0.
TEST(SharedMemoryStream, FlushesBecomePacketsOfAtMost256Bytes) {
  struct Case {
    size_t bytes;
    std::vector<int> amounts;
  };
  const std::vector<int> sixteenFull(16, 0);
  std::vector<int> sixteenFullAndOne = sixteenFull;
  sixteenFullAndOne.push_back(1);
  for (const Case& c : {Case{1, {1}}, Case{255, {255}}, Case{256, {0}}, Case{257, {0, 1}}, Case{300, {0, 44}},
                        Case{4096, sixteenFull}, Case{4097, sixteenFullAndOne}}) {
    StreamPair p;
    ASSERT_TRUE(p.up());
    const std::vector<char> sent = bytePattern(c.bytes, int(c.bytes));
    send(p.writer, sent);
    Data* d = p.data();
    ASSERT_EQ(d->ring.tail.load(), int(c.amounts.size())) << c.bytes;
    std::vector<int> amounts;
    std::vector<char> got;
    for (size_t i = 0; i < c.amounts.size(); ++i) {
      const SharedMemoryStream::Packet& packet = d->ring.data[i];
      amounts.push_back(packet.amount);
      got.insert(got.end(), packet.data, packet.data + (packet.amount ? packet.amount : 256));
    }
    EXPECT_EQ(amounts, c.amounts) << c.bytes;
    EXPECT_EQ(got, sent) << c.bytes;
  }
}

// Each release gives back exactly the packet handed out; a release with none held must not
// skip an unread packet.
TEST(SharedMemoryStream, ReleasingWithoutAHeldPacketDoesNothing) {
  StreamPair p;
  ASSERT_TRUE(p.up());
  send(p.writer, bytePattern(3 * 256));
  Byte *page, *begin, *end;
  ASSERT_EQ(p.reader.requestPage(0, page, begin, end, true), 0);
  EXPECT_EQ(end - begin, 256);
  p.reader.returnPage(page, false);
  p.reader.returnPage(page, false);
  p.reader.clearPacket();
  p.reader.returnPartialPage(page, nullptr, false);
  EXPECT_EQ(p.data()->ring.head.load(), 1);
  // Asking for the next page gives the held one back first.
  ASSERT_EQ(p.reader.requestPage(0, page, begin, end, true), 0);
  ASSERT_EQ(p.reader.requestPage(0, page, begin, end, true), 0);
  EXPECT_EQ(p.data()->ring.head.load(), 2);
  EXPECT_TRUE(p.reader.hasData());
  p.reader.clearPacket();
  EXPECT_FALSE(p.reader.hasData());
  EXPECT_EQ(p.data()->ring.head.load(), 3);
}

TEST(SharedMemoryStream, AFullRingMakesTheWriterWaitAndOneReleaseWakesIt) {
  StreamPair p;
  ASSERT_TRUE(p.up());
  const int capacity = SharedMemoryStream::QUEUE_SIZE - 1;
  const std::vector<char> sent = bytePattern(size_t(capacity) * 256 + 1);
  std::thread writer([&] { send(p.writer, sent); });
  Data* d = p.data();
  // The ring holds 10239 packets; the writer waits for room with its flag up.
  ASSERT_TRUE(eventually([&] { return d->producerWaiting.load() == 1; }));
  EXPECT_EQ(d->producerWaitingOwner.load(), int(getpid()));
  EXPECT_EQ(d->ring.tail.load(), capacity);
  EXPECT_EQ(d->ring.head.load(), 0);
  Byte *page, *begin, *end;
  ASSERT_EQ(p.reader.requestPage(0, page, begin, end, true), 0);
  p.reader.returnPage(page, false);
  writer.join();
  EXPECT_EQ(d->producerWaiting.load(), 0);
  EXPECT_EQ(d->ring.tail.load(), 0);
  EXPECT_EQ(d->ring.data[capacity].amount, 1);
  EXPECT_EQ(d->ring.data[capacity].data[0], Byte(sent.back()));
}

// The writer learns when the reader has finished with everything published: not when the
// last packet is taken, only when it is given back; a ring that closes, or a bounded wait
// that runs out, answers false.
TEST(SharedMemoryStream, DrainedOnlyOnceTheReaderGaveEveryPacketBack) {
  StreamPair p;
  ASSERT_TRUE(p.up());
  EXPECT_TRUE(p.writer.waitDrained(0));
  send(p.writer, bytePattern(3 * 256));
  EXPECT_FALSE(p.writer.waitDrained(0));
  EXPECT_FALSE(p.writer.waitDrained(20));

  std::atomic<bool> drained{false};
  std::thread waiter([&] { drained = p.writer.waitDrained(-1); });
  Data* d = p.data();
  Byte *page, *begin, *end;
  for (int i = 0; i < 3; ++i) {
    // The next request gives the packet held before it back.
    ASSERT_EQ(p.reader.requestPage(0, page, begin, end, true), 0);
    ASSERT_TRUE(eventually([&] { return d->producerWaiting.load() == 1; }));
    EXPECT_FALSE(drained.load());
  }
  p.reader.returnPage(page, false);
  waiter.join();
  EXPECT_TRUE(drained.load());
  EXPECT_EQ(d->producerWaiting.load(), 0);

  send(p.writer, bytePattern(100));
  std::thread closed([&] { drained = p.writer.waitDrained(-1); });
  ASSERT_TRUE(eventually([&] { return d->producerWaiting.load() == 1; }));
  p.reader.close();
  closed.join();
  EXPECT_FALSE(drained.load());
  EXPECT_FALSE(p.writer.waitDrained(-1));
}

// Closing either stream, from any thread, ends what the other side (or another thread of the
// closing side) is blocked in, and leaves every later operation failing at once.
TEST(SharedMemoryStream, ClosingOneSideEndsTheOtherSidesBlockedCalls) {
  struct Case {
    const char* what;
    bool closeWriter;      // else the reader's own close, from another thread
    bool blockedWriting;   // a writer on a full ring, else a reader on an empty one
  };
  for (const Case& c : {Case{"writer closes, reader blocked", true, false},
                        Case{"reader closes, its own read blocked", false, false},
                        Case{"reader closes, writer blocked on a full ring", false, true},
                        Case{"writer closes, its own full-ring wait blocked", true, true}}) {
    StreamPair p;
    ASSERT_TRUE(p.up()) << c.what;
    Data* d = p.data();
    int result = -2;
    std::thread blocked;
    if (c.blockedWriting) {
      blocked = std::thread([&] {
        send(p.writer, bytePattern(size_t(SharedMemoryStream::QUEUE_SIZE) * 256));
        result = 0;
      });
      ASSERT_TRUE(eventually([&] { return d->producerWaiting.load() == 1; })) << c.what;
    } else {
      blocked = std::thread([&] {
        Byte *page, *begin, *end;
        result = p.reader.requestPage(0, page, begin, end, true);
        EXPECT_EQ(page, nullptr);
        EXPECT_EQ(begin, nullptr);
        EXPECT_EQ(end, nullptr);
      });
      ASSERT_TRUE(eventually([&] { return d->consumerWaiting.load() == 1; })) << c.what;
    }
    (c.closeWriter ? p.writer : p.reader).close();
    blocked.join();
    EXPECT_EQ(result, c.blockedWriting ? 0 : 1) << c.what;
    EXPECT_EQ(d->state.load(), 0) << c.what;
    ASSERT_TRUE(eventually([&] { return !p.writer.isOpen() && !p.reader.isOpen(); })) << c.what;
    for (SharedMemoryStream* s : {&p.writer, &p.reader}) {
      s->close();  // a second close does nothing
      EXPECT_FALSE(s->waitData(-1)) << c.what;
      EXPECT_FALSE(s->hasData()) << c.what;
    }
    Byte *page, *begin, *end;
    EXPECT_EQ(p.reader.requestPage(0, page, begin, end, true), 1) << c.what;
    // Bytes written after the close are dropped without a failure.
    const int tail = d->ring.tail.load();
    send(p.writer, bytePattern(600));
    EXPECT_EQ(d->ring.tail.load(), tail) << c.what;
  }
}

// A packet handed out stays readable after the ring closed under it, by the peer (whose
// stream is gone altogether) or by this side.
TEST(SharedMemoryStream, AHeldPacketStaysValidAfterTheRingCloses) {
  for (bool peerCloses : {true, false}) {
    Guid id = newRingId();
    auto peer = std::make_unique<SharedMemoryStream>();
    SharedMemoryStream reader;
    ASSERT_EQ(peer->create(id), STATUS_SUCCESS);
    ASSERT_EQ(reader.open(id), STATUS_SUCCESS);
    const std::vector<char> sent = bytePattern(200, 5);
    send(*peer, sent);
    Byte *page, *begin, *end;
    ASSERT_EQ(reader.requestPage(0, page, begin, end, true), 0);
    if (peerCloses) {
      peer.reset();
      ASSERT_TRUE(eventually([&] { return !reader.isOpen(); }));
    } else {
      reader.close();
    }
    ASSERT_EQ(end - begin, 200);
    EXPECT_EQ(std::vector<char>(begin, end), sent) << peerCloses;
    reader.returnPage(page, false);
    EXPECT_EQ(reader.requestPage(0, page, begin, end, true), 1);
  }
}

// An ended end that lets go of its ring early maps nothing of it any more, and what its
// reader and writer still hold (a packet, a page to flush) is given back harmlessly.
TEST(SharedMemoryStream, AClosedEndReleasesItsRingBeforeDestruction) {
  StreamPair p;
  ASSERT_TRUE(p.up());
  send(p.writer, bytePattern(300, 7));
  BinaryReader in(&p.reader);
  char first = 0;
  ASSERT_EQ(in.readItem(first), STATUS_SUCCESS);
  Writer out(&p.writer);
  ASSERT_EQ(out.writeItem(I32(5)), STATUS_SUCCESS);
  // Not closed yet: nothing is released.
  p.reader.releaseRing();
  EXPECT_TRUE(p.reader.isOpen());
  p.reader.close();
  p.reader.releaseRing();
  p.writer.close();
  p.writer.releaseRing();
  EXPECT_EQ(mappingsOf(p.id), 0);
  EXPECT_EQ(namesOf(p.id), 0);
  EXPECT_FALSE(p.reader.waitData(0));
  // The held packet and the unflushed page go back through the released ends.
  in.releaseConsumedPage();
  EXPECT_EQ(out.flushBuffer(), STATUS_SUCCESS);
}

// Indices are written by the other process: one out of range ends the ring for both sides
// instead of being used.
TEST(SharedMemoryStream, IndicesOutOfRangeCloseTheRing) {
  struct Case {
    bool head;
    std::int32_t value;
  };
  for (Case c : {Case{true, -1}, Case{true, SharedMemoryStream::QUEUE_SIZE}, Case{false, SharedMemoryStream::QUEUE_SIZE},
                 Case{false, -5}, Case{false, 0x7fffffff}}) {
    for (bool readerNotices : {true, false}) {
      StreamPair p;
      ASSERT_TRUE(p.up());
      send(p.writer, bytePattern(300));
      Data* d = p.data();
      (c.head ? d->ring.head : d->ring.tail).store(c.value);
      Byte *page, *begin, *end;
      if (readerNotices) {
        EXPECT_FALSE(p.reader.waitData(-1)) << c.value;
        EXPECT_EQ(p.reader.requestPage(0, page, begin, end, true), 1) << c.value;
      } else {
        Writer w(&p.writer);
        w.writeItems(bytePattern(1000).data(), 1000);
        w.flushBuffer();
        EXPECT_EQ((c.head ? d->ring.tail : d->ring.head).load(), c.head ? 2 : 0);
      }
      // The side that noticed told the other one.
      EXPECT_EQ(d->state.load(), 0) << c.value;
      ASSERT_TRUE(eventually([&] { return !p.writer.isOpen() && !p.reader.isOpen(); })) << c.value;
    }
  }
}

// A failed open leaves nothing of the ring mapped in the opener: the creator's monitor port
// names a port nobody listens on.
TEST(SharedMemoryStream, OpenFailsWithNothingMappedWhenTheCreatorsMonitorIsGone) {
  StreamPair p;
  ASSERT_EQ(p.writer.create(p.id), STATUS_SUCCESS);
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(probe);
  const int creatorsMappings = mappingsOf(p.id);
  p.data()->socketPort.store(ntohs(a.sin_port));
  EXPECT_EQ(p.reader.open(p.id), STATUS_FAILURE);
  EXPECT_FALSE(p.reader.isOpen());
  EXPECT_EQ(mappingsOf(p.id), creatorsMappings);
  EXPECT_FALSE(p.reader.waitData(-1));
}

// A created ring nobody opens closes after the accept time-out: a reader blocked on it ends,
// and the names are gone.
TEST(SharedMemoryStream, ARingNobodyOpensClosesAfterTheAcceptTimeOut) {
  Guid id = newRingId();
  SharedMemoryStream creator;
  creator.getQueue().setAcceptTimeout(50);
  ASSERT_EQ(creator.create(id), STATUS_SUCCESS);
  // Without the time-out the wait would end only at its own limit, with the ring still open.
  EXPECT_FALSE(creator.waitData(20000));
  EXPECT_FALSE(creator.isOpen());
  Byte *page, *begin, *end;
  EXPECT_EQ(creator.requestPage(0, page, begin, end, true), 1);
  EXPECT_EQ(namesOf(id), 0);
  SharedMemoryStream late;
  EXPECT_EQ(late.open(id), STATUS_FAILURE);
}

}  // namespace

}  // namespace shared_memory_stream_test
