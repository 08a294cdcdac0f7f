// The remote objects manager: one communication per host while pointers hold it, a new one
// afterwards, the names it refuses without connecting, hosts that are down or silent, the
// search registration, and the hosts a peer's names may reach.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ClientPeers.h"
#include "SilentListener.h"
#include "network/ObjectPtrRemote.h"
#include "network/RemoteObjectsManager.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace remote_objects_manager_test {

namespace {

using clienttest::LogCapture;
using clienttest::ok;
using clienttest::RecordingPeer;

std::string text(const String& s) { return std::string(s.get(), size_t(s.getCount())); }

Name nameOn(const char* host, int port, const char* path) {
  return Name(String((std::string(host) + ":" + std::to_string(port) + path).c_str()));
}

// The reply of a server to the name request of the object it calls name.
std::string nameReply(const std::string& name) { return ok("[{\"version\":2},{\"Name\":\"" + name + "\"}]"); }

ObjectPtrRemote* remoteOf(const ObjectPtr& pointer) { return static_cast<ObjectPtrRemote*>(pointer.getInterface().get()); }

TEST(RemoteObjectsManager, PointersOfOneHostShareOneConnectionUntilTheLastIsReleased) {
  const std::string a = "10.9.8.7:1234/resources/root/a";
  RecordingPeer peer({ok(""), nameReply(a), nameReply("10.9.8.7:1234/resources/root/b"), ok(""), nameReply(a)});
  RemoteObjectsManager manager;
  ObjectPtr first, second;
  ASSERT_TRUE(manager.getRemotePtr(nameOn("127.0.0.1", peer.port(), "/resources/root/a"), first));
  ASSERT_TRUE(manager.getRemotePtr(nameOn("127.0.0.1", peer.port(), "/resources/root/b"), second));
  // The name is the one the server gives; the requests go to the path that was looked up.
  EXPECT_EQ(text(first.getName().getFullName()), a);
  EXPECT_EQ(text(remoteOf(first)->getObjectPath()), "/resources/root/a");
  EXPECT_EQ(remoteOf(first)->getCommunication().get(), remoteOf(second)->getCommunication().get());
  std::vector<clienttest::Record> records = peer.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].bytes.substr(0, 37), "GET /resources/root/a&name HTTP/1.1\r\n");
  EXPECT_EQ(records[2].connection, records[0].connection);

  first = ObjectPtr();
  EXPECT_TRUE(manager.clients.findItem(String(("127.0.0.1:" + std::to_string(peer.port())).c_str()))->value.lock())
      << "a pointer still holds the communication";
  second = ObjectPtr();
  ASSERT_TRUE(manager.getRemotePtr(nameOn("127.0.0.1", peer.port(), "/resources/root/a"), first));
  records = peer.records();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_NE(records[3].connection, records[0].connection) << "connected again";
  EXPECT_EQ(records[4].connection, records[3].connection);
}

TEST(RemoteObjectsManager, NamesWithoutHostOrPortGiveFalseAndConnectNowhere) {
  RemoteObjectsManager manager;
  ObjectPtr kept(static_cast<ObjectPtr::Interface*>(
      new ObjectPtrRemote(Vexa::SharedPtr<RemoteCommunication>(), String("/x"), Name("x"))));
  const ObjectPtr::Interface* before = kept.getInterface().get();
  for (const char* name : {"/resources/root/a", "resources/root/a", "127.0.0.1:0/resources/root/a", ""}) {
    EXPECT_FALSE(manager.getRemotePtr(Name(name), kept)) << name;
    EXPECT_EQ(kept.getInterface().get(), before) << name;
  }
  EXPECT_TRUE(manager.clients.isEmpty());
}

// Hosts that cannot give a pointer: false, the map untouched, and the next look-up tries again.
TEST(RemoteObjectsManager, HostsThatAreDownSilentOrNotAServerGiveFalse) {
  int downPort;
  {
    nettest::SilentListener closed("127.0.0.1");
    downPort = closed.port;
  }
  nettest::SilentListener silent("127.0.0.1");
  RecordingPeer notAName({ok(""), ok("no name here")});
  struct Case {
    int port;
    std::string line;  // the debug line, when there is one
  } cases[] = {
      {downPort, "Failed to connect to 127.0.0.1:" + std::to_string(downPort) + " (status = -1)"},
      {silent.port, "Failed to connect to 127.0.0.1:" + std::to_string(silent.port) + " (status = -2)"},
      {notAName.port(), ""},
  };
  RemoteObjectsManager manager;
  // The silent host is given up after the connect wait instead of the system's minutes.
  manager.setConnectWait(300);
  for (const Case& c : cases) {
    LogCapture log;
    ObjectPtr pointer;
    EXPECT_FALSE(manager.getRemotePtr(nameOn("127.0.0.1", c.port, "/resources/root/a"), pointer)) << c.port;
    EXPECT_FALSE(pointer.getInterface()) << c.port;
    if (!c.line.empty()) {
      EXPECT_EQ(log.count(c.line), 1) << log.all();
    }
  }
  EXPECT_TRUE(silent.pending());
  auto entry = manager.clients.findItem(String(("127.0.0.1:" + std::to_string(notAName.port())).c_str()));
  ASSERT_NE(entry, manager.clients.getEnd());
  EXPECT_FALSE(entry->value.lock()) << "the communication went with the failed look-up";
  EXPECT_EQ(manager.clients.getCount(), 1) << "hosts that did not connect leave the map alone";
}

TEST(RemoteObjectsManager, RegisteringTheSearchAgainKeepsTheFirstRegistration) {
  ObjectPtrsManager::getCallbacks().clear();
  for (int i = 0; i < 3; ++i) RemoteObjectsManager::registerSearch();
  EXPECT_EQ(ObjectPtrsManager::getCallbacks().getCount(), 1);
  EXPECT_TRUE(ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::REMOTE));

  // A search registered before stays.
  struct Fake {
    int asked = 0;
    bool search(const Name&, ObjectPtr&) {
      ++asked;
      return false;
    }
  } fake;
  ObjectPtrsManager::getCallbacks().clear();
  ObjectPtrsManager::registerSearchCallback(ObjectPtrsManager::SearchCallback(&fake, &Fake::search),
                                            ObjectPtrsManager::Protocol::REMOTE);
  RemoteObjectsManager::registerSearch();
  ObjectPtrsManager::getPointer(Name("127.0.0.1:0/resources/root/a"), ObjectPtrsManager::Protocol::REMOTE);
  EXPECT_EQ(fake.asked, 1);
  ObjectPtrsManager::getCallbacks().clear();
}

// A name a peer sent may only make this process connect to an allowed host; local callers
// reach any host.
TEST(RemoteObjectsManager, NamesFromAPeerReachOnlyAllowedHosts) {
  struct Case {
    bool fromPeer;
    const char* allowed;  // VX_HTTP_ALLOWED_PEERS, or null
    bool connects;
  } cases[] = {
      {true, nullptr, false},
      {true, "127.9.9.9", false},
      {true, "127.9.9.9,127.1.2.3", true},
      {false, nullptr, true},
  };
  for (const Case& c : cases) {
    nettest::SilentListener listener("127.1.2.3");
    ASSERT_GT(listener.port, 0);
    if (c.allowed)
      setenv("VX_HTTP_ALLOWED_PEERS", c.allowed, 1);
    else
      unsetenv("VX_HTTP_ALLOWED_PEERS");
    RemoteObjectsManager manager;
    manager.setConnectWait(200);
    LogCapture log;
    ObjectPtr pointer;
    {
      std::unique_ptr<ObjectPtrsManager::PeerNamesScope> scope;
      if (c.fromPeer) scope = std::make_unique<ObjectPtrsManager::PeerNamesScope>();
      EXPECT_FALSE(manager.getRemotePtr(nameOn("127.1.2.3", listener.port, "/resources/root/a"), pointer));
    }
    EXPECT_EQ(listener.pending(), c.connects) << c.fromPeer << " " << (c.allowed ? c.allowed : "");
    EXPECT_EQ(log.count("127.1.2.3 is not an allowed peer"), c.connects ? 0 : 1) << log.all();
    EXPECT_FALSE(ObjectPtrsManager::isResolvingPeerNames()) << "the scope ends with its block";
  }
  unsetenv("VX_HTTP_ALLOWED_PEERS");
}

}  // namespace

}  // namespace remote_objects_manager_test
