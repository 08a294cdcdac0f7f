// The flag segment and the events of two subsystem processes: the flag layout both sides rely
// on, flags the peer may have written with any value, and waits that end on a stop or a dead
// peer. Threads and a forked peer: the ThreadSanitizer build runs these too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstring>
#include <thread>

#include "exchange/subsystem/SharedMemorySync.h"

using namespace SharedMemoryExchange;

namespace {

bool nameExists(const String& osName) { return access((String("/dev/shm") + osName).get(), F_OK) == 0; }

int flagByte(const SyncSegment& s, unsigned offset) {
  int v;
  std::memcpy(&v, static_cast<char*>(s.getMemoryPtr()) + offset, sizeof v);
  return v;
}

TEST(SharedMemorySync, ANewSegmentHoldsTheInitialFlagsAndTheOpenerSwapsTheBlocks) {
  SyncSegment made;
  ASSERT_EQ(made.create(), STATUS_SUCCESS);
  EXPECT_EQ(flagByte(made, 0), 0);
  EXPECT_EQ(flagByte(made, 128), 1);
  EXPECT_EQ(flagByte(made, 256), 0);
  EXPECT_EQ(flagByte(made, 384), 1);
  EXPECT_EQ(made.sendBlock(), made.getMemoryPtr());

  SyncSegment opened;
  ASSERT_EQ(opened.open(made.getId()), STATUS_SUCCESS);
  setFlag(opened.sendBlock(), DATA_READY_OFFSET);
  EXPECT_EQ(flagByte(made, 256), 1);
  EXPECT_EQ(waitAndClear(made.receiveBlock(), DATA_READY_OFFSET, false, made.peer(), [] { return false; }),
            WaitEnd::Set);
  EXPECT_EQ(flagByte(opened, 256), 0);

  SyncSegment missing;
  EXPECT_EQ(missing.open(Guid::getNew()), STATUS_FAILURE);
}

// Flags written by the peer may hold anything: every non-zero value is set, and a flag that
// never comes cannot hold a wait past a stop.
TEST(SharedMemorySync, AnyNonZeroFlagIsSetAndAStopEndsTheWait) {
  SyncSegment made;
  ASSERT_EQ(made.create(), STATUS_SUCCESS);
  SyncSegment opened;
  ASSERT_EQ(opened.open(made.getId()), STATUS_SUCCESS);
  for (int hostile : {-1, 2, 0x7fffffff, int(0x80000000u)}) {
    flagAt(made.receiveBlock(), DATA_READY_OFFSET).store(hostile);
    // A flag taken for unset would spin on: a bounded number of polls ends it as a stop.
    int polls = 0;
    EXPECT_EQ(waitAndClear(made.receiveBlock(), DATA_READY_OFFSET, false, made.peer(), [&] { return ++polls > 100000; }),
              WaitEnd::Set)
        << hostile;
    EXPECT_EQ(flagByte(made, 256), 0);
  }
  for (bool yieldCpu : {false, true}) {
    std::atomic<bool> stop{false};
    std::thread stopper([&] { stop.store(true); });
    EXPECT_EQ(waitAndClear(made.receiveBlock(), DATA_READY_OFFSET, yieldCpu, made.peer(), [&] { return stop.load(); }),
              WaitEnd::Stopped);
    stopper.join();
  }
}

// A peer process paired with mine: mine is the connecting side (it made its segment, the
// peer opens it) when mineConnects, the activated one (the peer makes, mine opens) otherwise.
// Once paired the peer runs `then` with its segment and the read end of the pipe from this
// process, and exits with what it returns.
class ForkedPeer {
 public:
  ForkedPeer(SyncSegment& mine, bool mineConnects, const std::function<int(SyncSegment&, int)>& then) {
    if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
    if (mineConnects && mine.create() != STATUS_SUCCESS) return;
    pid = fork();
    forked = pid;
    if (pid == 0) {
      SyncSegment peer;
      char buf[64] = {};
      if (mineConnects) {
        if (read(toChild[0], buf, 36) != 36) _exit(2);
        if (peer.open(Guid(String(buf))) != STATUS_SUCCESS) _exit(3);
        if (write(toParent[1], "y", 1) != 1) _exit(2);
      } else {
        if (peer.create() != STATUS_SUCCESS) _exit(3);
        if (write(toParent[1], peer.getId().toString().get(), 36) != 36) _exit(2);
        if (read(toChild[0], buf, 1) != 1) _exit(2);  // this side has linked
      }
      _exit(then(peer, toChild[0]));
    }
    if (pid < 0) return;
    char buf[64] = {};
    if (mineConnects) {
      paired = write(toChild[1], mine.getId().toString().get(), 36) == 36 && read(toParent[0], buf, 1) == 1;
    } else {
      paired = read(toParent[0], buf, 36) == 36 && mine.open(Guid(String(buf))) == STATUS_SUCCESS &&
               write(toChild[1], "y", 1) == 1;
    }
  }
  ~ForkedPeer() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // What the peer made and left (its ledger among them) goes with it.
    if (forked > 0) PairNameLedger::removeNamesOf(forked);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
      if (fd >= 0) close(fd);
  }
  pid_t id() const { return forked; }
  void tell(char c) const { EXPECT_EQ(write(toChild[1], &c, 1), 1); }
  // Its exit status, once it has ended.
  bool endedCleanly() {
    int status = 0;
    const bool ended = waitpid(pid, &status, 0) == pid;
    pid = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  bool paired = false;

 private:
  pid_t pid = -1, forked = -1;
  int toChild[2] = {-1, -1}, toParent[2] = {-1, -1};
};

// A peer that dies (here: exits without a word or a clean-up) ends the wait of either side,
// and the survivor removes the names the pair made.
TEST(SharedMemorySync, ADeadPeerEndsTheWaitOfEitherSide) {
  for (bool survivorConnects : {true, false}) {
    SyncSegment mine;
    ForkedPeer peer(mine, survivorConnects, [](SyncSegment&, int) { return 0; });
    ASSERT_TRUE(peer.paired);
    EXPECT_EQ(waitAndClear(mine.receiveBlock(), DATA_READY_OFFSET, false, mine.peer(), [] { return false; }),
              WaitEnd::PeerLost)
        << survivorConnects;
    const pid_t child = peer.id();
    EXPECT_TRUE(peer.endedCleanly());
    const String name = String("/") + pairObjectName(mine.getId());
    EXPECT_TRUE(nameExists(name));
    mine.removeName();
    EXPECT_FALSE(nameExists(name));
    // The dead peer's ledger of what it made is the node side's (here the test's) to read.
    PairNameLedger::removeNamesOf(child);
  }
}

// A peer that lives but is slow (it holds its byte, and sets the flag only well after several
// of the waiting side's peer checks) is waited for, from either side: the wait ends with the
// flag, not as a lost peer.
TEST(SharedMemorySync, APeerAliveButSlowIsWaitedFor) {
  for (bool waiterConnects : {true, false}) {
    SCOPED_TRACE(waiterConnects ? "the connecting side waits" : "the activated side waits");
    SyncSegment mine;
    ForkedPeer peer(mine, waiterConnects, [](SyncSegment& own, int fromParent) {
      char go = 0;
      if (read(fromParent, &go, 1) != 1) return 2;
      // Slow: half a second, five of the waiter's peer checks, before the flag.
      usleep(500000);
      setFlag(own.sendBlock(), DATA_READY_OFFSET);
      if (read(fromParent, &go, 1) != 1) return 2;  // alive until the waiter has seen it
      return 0;
    });
    // Whichever side made the segment, its name goes with the test.
    struct Unlink {
      SyncSegment& segment;
      ~Unlink() { segment.removeName(); }
    } unlink{mine};
    ASSERT_TRUE(peer.paired);
    peer.tell('g');
    EXPECT_EQ(waitAndClear(mine.receiveBlock(), DATA_READY_OFFSET, true, mine.peer(), [] { return false; }),
              WaitEnd::Set);
    peer.tell('x');
    EXPECT_TRUE(peer.endedCleanly());
  }
}

// Events: the opener names its outgoing channel after the second Guid, and an event that
// cannot be opened fails the set-up instead of being waited on later.
TEST(SharedMemorySync, EventChannelsPairCrosswiseAndAMissingEventFails) {
  EventChannel cLocal, cRemote, aLocal, aRemote;
  PeerWatch cWatch, aWatch;
  cLocal.id = Guid::getNew();
  cRemote.id = Guid::getNew();
  ASSERT_EQ(setupEventChannels(cLocal, cRemote, true, cWatch, true), STATUS_SUCCESS);
  aLocal.id = cRemote.id;
  aRemote.id = cLocal.id;
  ASSERT_EQ(setupEventChannels(aLocal, aRemote, false, aWatch, false), STATUS_SUCCESS);
  ASSERT_EQ(cLocal.dataReady->setSignal(), STATUS_SUCCESS);
  EXPECT_EQ(waitForEvent(*aRemote.dataReady, aWatch, [] { return false; }), WaitEnd::Set);
  std::atomic<bool> stop{false};
  std::thread stopper([&] { stop.store(true); });
  EXPECT_EQ(waitForEvent(*aRemote.dataReady, aWatch, [&] { return stop.load(); }), WaitEnd::Stopped);
  stopper.join();
  // The maker's watch goes: the opener's wait ends as for a dead peer.
  cWatch.release();
  EXPECT_EQ(waitForEvent(*aRemote.dataReady, aWatch, [] { return false; }), WaitEnd::PeerLost);

  EventChannel xLocal, xRemote;
  PeerWatch xWatch;
  xLocal.id = Guid::getNew();
  xRemote.id = Guid::getNew();
  EXPECT_EQ(setupEventChannels(xLocal, xRemote, false, xWatch, false), STATUS_FAILURE);
}

}  // namespace
