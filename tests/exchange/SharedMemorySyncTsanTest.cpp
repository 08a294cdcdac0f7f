// The flag segment and the events of two subsystem processes: the flag layout both sides rely
// on, flags the peer may have written with any value, and waits that end on a stop or a dead
// peer. Threads and a forked peer: the ThreadSanitizer build runs these too.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

// A peer that dies (here: exits without a word or a clean-up) ends the wait of either side,
// and the survivor removes the names the pair made.
TEST(SharedMemorySync, ADeadPeerEndsTheWaitOfEitherSide) {
  for (bool survivorConnects : {true, false}) {
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    SyncSegment mine;
    if (survivorConnects) {
      ASSERT_EQ(mine.create(), STATUS_SUCCESS);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SyncSegment peer;
      char guid[64] = {};
      if (survivorConnects) {
        if (read(toChild[0], guid, 36) != 36) _exit(2);
        if (peer.open(Guid(String(guid))) != STATUS_SUCCESS) _exit(3);
        if (write(toParent[1], "y", 1) != 1) _exit(2);
      } else {
        if (peer.create() != STATUS_SUCCESS) _exit(3);
        const String& text = peer.getId().toString();
        if (write(toParent[1], text.get(), 36) != 36) _exit(2);
        if (read(toChild[0], guid, 1) != 1) _exit(2);  // the parent has linked
      }
      _exit(0);
    }
    char buf[64] = {};
    if (survivorConnects) {
      ASSERT_EQ(write(toChild[1], mine.getId().toString().get(), 36), 36);
      ASSERT_EQ(read(toParent[0], buf, 1), 1);
    } else {
      ASSERT_EQ(read(toParent[0], buf, 36), 36);
      ASSERT_EQ(mine.open(Guid(String(buf))), STATUS_SUCCESS);
      ASSERT_EQ(write(toChild[1], "y", 1), 1);
    }
    EXPECT_EQ(waitAndClear(mine.receiveBlock(), DATA_READY_OFFSET, false, mine.peer(), [] { return false; }),
              WaitEnd::PeerLost)
        << survivorConnects;
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const String name = String("/") + pairObjectName(mine.getId());
    EXPECT_TRUE(nameExists(name));
    mine.removeName();
    EXPECT_FALSE(nameExists(name));
    // The dead peer's ledger of what it made is the node side's (here the test's) to read.
    PairNameLedger::removeNamesOf(child);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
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
