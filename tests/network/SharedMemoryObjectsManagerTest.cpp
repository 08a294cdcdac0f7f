// The MEMORY search: which names it serves, what it asks the peer, and how it keeps one
// communication per peer. The peer is this process's tree behind a recording shared-memory
// side, published under a host other than 127.0.0.1 so that the names sent show which host
// they carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ShmRecordingPeer.h"
#include "e2e/ToolRun.h"
#include "network/shm/ObjectPtrSharedMemory.h"
#include "network/shm/SharedMemoryObjectsManager.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {

using ResourceTest::text;
using ShmTest::Request;

constexpr const char* kHost = "127.0.0.2";

const Vexa::SharedPtr<SharedMemoryCommunication>& communicationOf(const ObjectPtr& pointer) {
  return static_cast<ObjectPtrSharedMemory*>((*pointer).get())->getCommunication();
}

class ManagerSearch : public ShmTest::RecordingShmServer {
 protected:
  void SetUp() override {
    // The tree is published under kHost; the server still listens on 127.0.0.1 only.
    List<String> hosts;
    hosts.pushBackItem(String(kHost));
    NetworkInterfaceManager::edit().simulateInterfaceChange(hosts);
    RecordingShmServer::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(text(root->getName().getOwnerHost()), kHost);
    manager.initialize(root->getName().getOwnerHost(), &delegates);
  }
  void TearDown() override {
    RecordingShmServer::TearDown();
    NetworkInterfaceManager::edit().simulateInterfaceChange(List<String>());
  }

  std::string at(const char* host, const std::string& path = "") const {
    return std::string(host) + ":" + std::to_string(port()) + "/resources/root" + path;
  }
  bool search(const std::string& name, ObjectPtr& pointer) {
    return manager.getSharedMemoryPtr(Name(String(name.c_str())), pointer);
  }
  // The requests that carry words, from the index-th on.
  std::vector<Request> commandsFrom(size_t index) {
    std::vector<Request> out;
    std::vector<Request> all = peer->requests();
    for (size_t i = index; i < all.size(); ++i)
      if (!(all[i].flags & PacketFlags::DISCONNECT_REQUEST)) out.push_back(all[i]);
    return out;
  }

  SharedMemoryObjectsManager manager;
};

Request nameOf(const std::string& object) { return {PacketFlags::NONE, {"get", object, "name"}}; }

// The rules in the order a process meets them, the pointers found kept alive throughout.
TEST_F(ManagerSearch, ServesThisMachinesNamesOverOneCommunicationPerPeer) {
  peer->script = [&](const std::vector<std::string>& words, ShmTest::RecordingShmPeer::Reply& reply) {
    if (words.size() < 2 || words[1] != at(kHost, "/spare")) return false;
    reply = {0, "object not found: " + words[1]};
    return true;
  };
  const struct {
    std::string name;
    bool found;
    std::vector<Request> sent;
    int connects;  // "connect" calls the peer has seen after the search
  } cases[] = {
      // Another host is refused before anything is asked of anyone.
      {"10.9.8.7:" + std::to_string(port()) + "/resources/root/calc", false, {}, 0},
      // The first search connects and checks the root, naming it with this machine's host
      // whatever the name said; for the root itself the object check asks the same again.
      {at("127.0.0.1"), true, {nameOf(at(kHost)), nameOf(at(kHost))}, 1},
      // The communication is reused: the object check only.
      {at("127.0.0.1", "/calc"), true, {nameOf(at(kHost, "/calc"))}, 1},
      {at("127.0.0.1", "/nothing"), false, {nameOf(at(kHost, "/nothing"))}, 1},
      // A reply that says so, even one the peer calls a success.
      {at("127.0.0.1", "/spare"), false, {nameOf(at(kHost, "/spare"))}, 1},
      // The communication belongs to the name's owner part, which differs here.
      {at(kHost, "/pump"), true, {nameOf(at(kHost)), nameOf(at(kHost, "/pump"))}, 2},
  };
  std::vector<ObjectPtr> held;
  for (const auto& c : cases) {
    const size_t before = peer->requests().size();
    ObjectPtr pointer;
    EXPECT_EQ(search(c.name, pointer), c.found) << c.name;
    EXPECT_EQ(bool(pointer), c.found) << c.name;
    EXPECT_EQ(commandsFrom(before), c.sent) << c.name;
    EXPECT_EQ(peer->getConnectCount(), c.connects) << c.name;
    if (pointer) held.push_back(pointer);
  }
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(text(held[1].getName().getFullName()), at(kHost, "/calc")) << "the name the peer gives";
  EXPECT_EQ(communicationOf(held[0]).get(), communicationOf(held[1]).get());
  EXPECT_NE(communicationOf(held[0]).get(), communicationOf(held[2]).get());
  EXPECT_EQ(peer->getLiveCount(), 2);
}

// Failed searches leave the pointer alone and the communication with those who hold it.
TEST_F(ManagerSearch, AFailedSearchLeavesThePointerAndTheCommunication) {
  ObjectPtr calc;
  ASSERT_TRUE(search(at(kHost, "/calc"), calc));
  ObjectPtr kept = calc;
  EXPECT_FALSE(search(at(kHost, "/nothing"), calc));
  EXPECT_EQ((*calc).get(), (*kept).get());
  EXPECT_TRUE(search(at(kHost, "/pump"), calc));
  EXPECT_EQ(communicationOf(calc).get(), communicationOf(kept).get());
  EXPECT_EQ(peer->getConnectCount(), 1);
}

// Once the last pointer has let go, the communication has gone with it, and the next search
// opens new rings and checks the root again.
TEST_F(ManagerSearch, AfterTheLastPointerHasGoneANewSearchOpensNewRings) {
  {
    ObjectPtr calc, pump;
    ASSERT_TRUE(search(at(kHost, "/calc"), calc));
    ASSERT_TRUE(search(at(kHost, "/pump"), pump));
    calc = ObjectPtr();
    EXPECT_EQ(peer->getLiveCount(), 1) << "a pointer still holds the communication";
  }
  ASSERT_TRUE(peer->waitAllEnded());
  const size_t before = peer->requests().size();
  ObjectPtr again;
  ASSERT_TRUE(search(at(kHost, "/calc"), again));
  EXPECT_EQ(peer->getConnectCount(), 2);
  EXPECT_EQ(peer->getLiveCount(), 1);
  const std::vector<Request> sent{nameOf(at(kHost)), nameOf(at(kHost, "/calc"))};
  EXPECT_EQ(commandsFrom(before), sent);
}

// A peer that has gone leaves its communication with the pointers that hold it: searches
// reuse it and fail, without connecting again, until the last of them lets go.
TEST_F(ManagerSearch, WhileAGonePeersCommunicationIsHeldSearchesFailWithoutReconnecting) {
  ObjectPtr calc;
  ASSERT_TRUE(search(at(kHost, "/calc"), calc));
  peer->stop();
  ObjectPtr pump;
  EXPECT_FALSE(search(at(kHost, "/pump"), pump));
  EXPECT_FALSE(pump);
  EXPECT_EQ(peer->getConnectCount(), 1);
  calc = ObjectPtr();
  EXPECT_TRUE(search(at(kHost, "/pump"), pump)) << "the peer serves again";
  EXPECT_EQ(peer->getConnectCount(), 2);
}

// ---------------------------------------------------------------- a peer not there at first

class ManagerBeforeThePeer : public ResourceTest::ResourceServer {
 protected:
  void SetUp() override {
    ResourceServer::SetUp();
    if (HasFatalFailure()) return;
    manager.initialize(root->getName().getOwnerHost(), &delegates);
  }
  void TearDown() override {
    if (peer) peer->stop();
    ResourceServer::TearDown();
  }
  bool search(SharedMemoryObjectsManager& m, int at, const std::string& path) {
    ObjectPtr pointer;
    return m.getSharedMemoryPtr(Name(String(("127.0.0.1:" + std::to_string(at) + "/resources/root" + path).c_str())),
                                pointer);
  }

  SharedMemoryObjectsManager manager;
  ShmTest::RecordingShmPeer* peer = nullptr;
};

// A peer that could not be connected at the first search is never tried again during the
// life of the process, even once it serves: the manager keeps it as unreachable for good.
TEST_F(ManagerBeforeThePeer, APeerUnreachableAtTheFirstSearchStaysUnreachableAfterItStarts) {
  const int nobody = e2e::refusingPort();
  ASSERT_GT(nobody, 0);
  EXPECT_FALSE(search(manager, nobody, "/calc"));
  // Up but without a shared-memory side yet.
  EXPECT_FALSE(search(manager, port(), "/calc"));
  EXPECT_EQ(manager.invalidClients.getCount(), 2);

  peer = root->createChildObject<ShmTest::RecordingShmPeer>(Name("shared_memory"));
  ASSERT_NE(peer, nullptr);
  peer->delegates = &delegates;
  EXPECT_FALSE(search(manager, port(), "/calc"));
  EXPECT_FALSE(search(manager, port(), "/pump"));
  EXPECT_EQ(peer->getConnectCount(), 0) << "not even tried";
  EXPECT_EQ(manager.invalidClients.getCount(), 2) << "one placeholder per peer";

  // Another process, which never failed to reach it, reaches it.
  SharedMemoryObjectsManager fresh;
  fresh.initialize(root->getName().getOwnerHost(), &delegates);
  EXPECT_TRUE(search(fresh, port(), "/calc"));
  EXPECT_EQ(peer->getConnectCount(), 1);
}

// Without a queue to give a communication (never initialized, or given none) nothing is
// connected and nothing is found, even for the names it would serve.
TEST_F(ManagerBeforeThePeer, AManagerWithoutAQueueFindsNothing) {
  peer = root->createChildObject<ShmTest::RecordingShmPeer>(Name("shared_memory"));
  ASSERT_NE(peer, nullptr);
  peer->delegates = &delegates;
  SharedMemoryObjectsManager never;
  SharedMemoryObjectsManager none;
  none.initialize(root->getName().getOwnerHost(), nullptr);
  EXPECT_FALSE(search(never, port(), "/calc"));
  EXPECT_FALSE(search(none, port(), "/calc"));
  EXPECT_EQ(peer->getConnectCount(), 0);
}

// The first registration in the process sets the host and the queue; later ones change nothing.
TEST_F(ManagerBeforeThePeer, TheFirstRegistrationOfTheSearchWins) {
  ASSERT_FALSE(ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::MEMORY));
  DeferredDelegates other;
  SharedMemoryObjectsManager::registerSearch(root->getName().getOwnerHost(), &delegates);
  SharedMemoryObjectsManager::registerSearch(String("10.9.8.7"), &other);
  EXPECT_TRUE(ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::MEMORY));
  SharedMemoryObjectsManager* global = sharedMemoryObjectsManager().get();
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(global->mServerName, root->getName().getOwnerHost());
  EXPECT_EQ(global->mDelegates, &delegates);
  // The queue goes with this test: the manager may not hand it to a communication later.
  global->initialize(global->mServerName, nullptr);
}

}  // namespace
