// Shared-memory communications against a recording manager: every byte the call and push
// sides write on their request rings, in order, and what never reaches a server.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SharedMemoryFakeServer.h"
#include "framework/object/DeferredDelegates.h"
#include "network/shm/SharedMemoryCommunication.h"

namespace ShmTest {
namespace {

const char* const kSwitch = "80 00";
const char* const kDisconnect = "40 00";
const char* const kClosePushMode = "03 00 00 00 FF FF FF FF 00 00 00 00";

std::string seq(std::initializer_list<const char*> parts) {
  std::string out;
  for (const char* p : parts)
    if (*p) out += (out.empty() ? "" : " ") + std::string(p);
  return out;
}

class SharedMemoryCommunicationTest : public RecordingRoot {
 protected:
  DeferredDelegates delegates{16};
};

TEST_F(SharedMemoryCommunicationTest, PushSideConnectsOnceOnASecondConnectionAndSwitchesItToPush) {
  Vexa::SharedPtr<SharedMemoryCommunication> comm(new SharedMemoryCommunication(delegates));
  ASSERT_EQ(comm->connect(PORT), 0);
  EXPECT_EQ(comm->getPort(), PORT);
  EXPECT_TRUE(comm->getSharedMemoryClient().isConnected());
  EXPECT_FALSE(comm->getPushClient().getIsConnected());
  ASSERT_EQ(manager->connects, 1);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(comm->connectPushCommunication(), 0);
    EXPECT_TRUE(comm->getPushClient().getIsConnected());
    // One server connection and one switch, however often it is asked.
    EXPECT_EQ(manager->connects, 2);
    EXPECT_EQ(written(1), kSwitch);
  }
  // The call side's ring carries no part of it.
  EXPECT_EQ(written(0), "");
}

TEST_F(SharedMemoryCommunicationTest, DestructionEndsPushModeThenDisconnectsEachConnectedSide) {
  struct Case {
    const char* name;
    std::function<void(SharedMemoryCommunication&)> act;
    std::string callRing;
    std::string pushRing;  // empty: no push connection was made
  };
  const Case cases[] = {
      {"push side never connected", [](SharedMemoryCommunication&) {}, kDisconnect, ""},
      {"push side connected",
       [](SharedMemoryCommunication& c) { EXPECT_EQ(c.connectPushCommunication(), 0); }, kDisconnect,
       seq({kSwitch, kClosePushMode, kDisconnect})},
      // Disconnected on its own before: the destruction adds nothing to that ring.
      {"push side disconnected before",
       [](SharedMemoryCommunication& c) {
         EXPECT_EQ(c.connectPushCommunication(), 0);
         c.getPushClient().disconnect();
         EXPECT_FALSE(c.getPushClient().getIsConnected());
         c.getPushClient().disconnect();
       },
       kDisconnect, seq({kSwitch, kClosePushMode, kDisconnect})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t first = manager->servers.size();
    {
      Vexa::SharedPtr<SharedMemoryCommunication> comm(new SharedMemoryCommunication(delegates));
      ASSERT_EQ(comm->connect(PORT), 0);
      k.act(*comm);
      // A second share keeps it: only the last one disconnects.
      Vexa::SharedPtr<SharedMemoryCommunication> other = comm;
      comm = Vexa::SharedPtr<SharedMemoryCommunication>();
      EXPECT_EQ(written(first), "");
    }
    EXPECT_EQ(written(first), k.callRing);
    EXPECT_TRUE(server(first).closedByClient());
    if (k.pushRing.empty()) {
      EXPECT_EQ(manager->servers.size(), first + 1);
    } else {
      ASSERT_EQ(manager->servers.size(), first + 2);
      EXPECT_EQ(written(first + 1), k.pushRing);
      EXPECT_TRUE(server(first + 1).closedByClient());
    }
  }
}

TEST_F(SharedMemoryCommunicationTest, OnlyTheInvalidCommunicationCannotCommunicate) {
  struct Case {
    const char* name;
    bool invalid;
    std::function<void(SharedMemoryCommunication&)> act;
    bool expected;
  };
  const Case cases[] = {
      {"never connected", false, [](SharedMemoryCommunication&) {}, true},
      {"connected", false, [](SharedMemoryCommunication& c) { EXPECT_EQ(c.connect(PORT), 0); }, true},
      {"connect failed", false, [](SharedMemoryCommunication& c) { EXPECT_EQ(c.connect(PORT + 1), -1); }, true},
      {"invalid", true, [](SharedMemoryCommunication&) {}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Vexa::SharedPtr<SharedMemoryCommunication> comm(k.invalid ? new InvalidSharedMemoryCommunication(delegates)
                                                              : new SharedMemoryCommunication(delegates));
    k.act(*comm);
    EXPECT_EQ(comm->canCommunicate(), k.expected);
  }
}

TEST_F(SharedMemoryCommunicationTest, InvalidCommunicationNeverReachesTheServerAndStartsNoThread) {
  const int before = threadCount();
  {
    Vexa::SharedPtr<SharedMemoryCommunication> comm(new InvalidSharedMemoryCommunication(delegates));
    // A manager is there to be asked, and never is.
    EXPECT_EQ(comm->connect(PORT), -1);
    EXPECT_EQ(comm->connectPushCommunication(), -1);
    EXPECT_FALSE(comm->getSharedMemoryClient().isConnected());
    EXPECT_FALSE(comm->getPushClient().getIsConnected());
    EXPECT_LE(threadCount(), before);
  }
  EXPECT_LE(threadCount(), before);
  EXPECT_EQ(manager->connects, 0);
  EXPECT_TRUE(manager->servers.empty());
}

TEST_F(SharedMemoryCommunicationTest, FailedPushConnectLeavesThePushSideDisconnectedAndRetryable) {
  Vexa::SharedPtr<SharedMemoryCommunication> comm(new SharedMemoryCommunication(delegates));
  SharedMemoryPushCommunication& push = comm->getPushClient();
  // Before any connect there is no port: nothing is asked.
  EXPECT_EQ(comm->connectPushCommunication(), -1);
  EXPECT_EQ(manager->connects, 0);

  ASSERT_EQ(comm->connect(PORT), 0);
  manager->refuse = true;
  EXPECT_EQ(comm->connectPushCommunication(), -1);
  EXPECT_EQ(manager->connects, 2);
  EXPECT_FALSE(push.getIsConnected());
  EXPECT_FALSE(push.getClient().isConnected());
  // A message on the disconnected side goes nowhere, and is not kept for later either.
  Writer stale;
  Writer* writer = &stale;
  push.beginSend(7, 4, writer);
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(push.endSend(), -1);

  manager->refuse = false;
  EXPECT_EQ(comm->connectPushCommunication(), 0);
  EXPECT_TRUE(push.getIsConnected());
  ASSERT_EQ(manager->servers.size(), 2u);
  push.beginSend(7, 0, writer);
  EXPECT_NE(writer, nullptr);
  EXPECT_EQ(push.endSend(), 0);
  EXPECT_EQ(written(1), seq({kSwitch, "01 00 00 00 07 00 00 00 00 00 00 00"}));
  EXPECT_EQ(written(0), "");
}

TEST_F(SharedMemoryCommunicationTest, PushMessagesAreAHeaderAndTheirBodyUntilTheRingCloses) {
  Vexa::SharedPtr<SharedMemoryCommunication> comm(new SharedMemoryCommunication(delegates));
  ASSERT_EQ(comm->connect(PORT), 0);
  ASSERT_EQ(comm->connectPushCommunication(), 0);
  SharedMemoryPushCommunication& push = comm->getPushClient();
  Writer* writer = nullptr;
  push.beginSend(0x01020304, 3, writer);
  ASSERT_NE(writer, nullptr);
  writer->writeItems("abc", 3);
  // The next message flushes the body before its own header.
  push.beginSend(9, 1, writer);
  writer->writeItem(Byte(0xEE));
  EXPECT_EQ(push.endSend(), 0);
  EXPECT_EQ(written(1),
            seq({kSwitch, "01 00 00 00 04 03 02 01 03 00 00 00 61 62 63", "01 00 00 00 09 00 00 00 01 00 00 00 EE"}));

  // The server went away (its watchdog closes the rings): later messages fail and write
  // nothing.
  const std::string before = written(1);
  server(1).close();
  // The client's end learns it from the segment, or from its monitor's socket when the
  // server's monitor had not yet taken that connection.
  for (int i = 0; i < 1000 && push.getClient().getStreamTx()->isOpen(); ++i) std::this_thread::sleep_for(10ms);
  push.beginSend(9, 1, writer);
  EXPECT_EQ(writer, nullptr);
  EXPECT_EQ(push.endSend(), -1);
  EXPECT_EQ(written(1), before);
}

}  // namespace
}  // namespace ShmTest
