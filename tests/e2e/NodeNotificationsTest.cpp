// Change notifications across processes. A root of this program, joined to a node as one more
// session, tells three listeners that one of its objects changed: an object of its own, the
// "changes" object of a vx_session that publishes the demo tree, and the same object of a
// second such session, killed after it was registered. The sessions are reached over HTTP
// (registered by name) or over shared memory (registered by handle). This program runs alone:
// its root starts a shared-memory server, which the other node runs must not find.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NodeRun.h"
#include "OwnRootScope.h"
#include "ShmClientRun.h"
#include "TreeSession.h"
#include "framework/LogCapture.h"
#include "framework/NotifFixture.h"
#include "framework/object/NotificationCenter.h"
#include "infrastructure/GlobalRoot.h"

namespace {

using e2e::NodeProcess;
using e2e::NodeRun;
using NotifFixture::Listener;
using Protocol = ObjectPtrsManager::Protocol;

// How long a delivery may take on a busy machine under the sanitizers, including the notice of
// the killed peer by a shared-memory connection.
constexpr int kDeliveryMs = 120000;

std::string changesOf(int port) { return "127.0.0.1:" + std::to_string(port) + "/resources/root/changes"; }

// What the session's "changes" received, as curl reads it: "name;name;...".
std::string receivedBy(int port) {
  const std::string text = e2e::curlJson(port, "root/changes&received", ".[1].String");
  return text.size() >= 2 && text.front() == '"' ? text.substr(1, text.size() - 2) : "unreadable: " + text;
}

// One delivery of name through the center's own queue; its result, or 1 when it did not run
// in time (the task is then left to the queue).
Status deliver(NotificationCenter& center, const std::string& name) {
  auto* task = new DirtyObject(String(name.c_str()));
  task->disableAutoDelete();
  center.getDelegates().addItem(task);
  if (!e2e::pollUntil(kDeliveryMs, [&] { return task->getIsCompleted(); })) return 1;
  const Status result = task->getResult();
  delete task;
  return result;
}

class NodeNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(run.rootPort(), 0);
    nodeRoot = &run.start("vx_noderoot");
    ASSERT_EQ(nodeRoot->waitForPort(), run.rootPort()) << nodeRoot->log();
    alive = startSession(alivePort);
  }
  void TearDown() override {
    if (alive) {
      shm.notePid(alive->pid());
      EXPECT_EQ(alive->stop(), 0) << alive->log();
    }
    if (nodeRoot) {
      EXPECT_EQ(nodeRoot->stop(), 0) << nodeRoot->log();
    }
  }

  // A session publishing the demo tree with its "changes"; null when it does not come up.
  NodeProcess* startSession(int& port) {
    NodeProcess& session = e2e::startTreeSession(run);
    port = session.waitForPort();
    EXPECT_GT(port, 0) << session.log();
    EXPECT_EQ(session.countLog("ObjServerTree: published"), 1) << session.log();
    return port > 0 ? &session : nullptr;
  }

  // Checked after the run's processes have gone.
  e2e::ShmLeftovers shm;
  NodeRun run;
  NodeProcess* nodeRoot = nullptr;
  NodeProcess* alive = nullptr;
  int alivePort = -1;
};

// Per transport: a killed session's listener is called once, logged by its name and dropped,
// the delivery answers -1, and the listeners before it got the name in order, the local one on
// the center's thread; the next delivery reaches the two left and answers 0.
TEST_F(NodeNotifications, TheKilledSessionsListenerIsLoggedAndDroppedTheOthersGetTheNameInOrder) {
  ASSERT_TRUE(alive);
  e2e::OwnRootScope scope(run.rootPort());
  Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::attach(0);
  ASSERT_TRUE(holder && holder->isInitialized());
  Root* root = GlobalRoot::get();
  NotificationCenter* center = NotificationCenter::GetRootInstance();
  ASSERT_TRUE(center);
  const long long centerThread = center->getDelegates().getProcessor().getId();

  const struct {
    const char* transport;
    Protocol::Type search;
  } rows[] = {{"http", Protocol::ALL}, {"shared memory", Protocol::MEMORY}};
  std::string aliveSeen;  // what the live session's listener holds so far
  for (const auto& row : rows) {
    SCOPED_TRACE(row.transport);
    const std::string tag = row.search == Protocol::MEMORY ? "shm" : "http";
    auto* local = root->createChildObject<Listener>(Name(String(("local_" + tag).c_str())));
    Object* watched = root->createChildObject<Object>(Name(String(("watched_" + tag).c_str())));
    const std::string watchedName = watched->getName().getFullName().c_str();
    int doomedPort = -1;
    NodeProcess* doomed = startSession(doomedPort);
    ASSERT_TRUE(doomed);
    shm.notePid(doomed->pid());

    // Registered as the transport asks: shared-memory handles are made on request only.
    auto listen = [&](const std::string& name) {
      if (row.search == Protocol::ALL) return center->addListener(String(name.c_str()));
      ObjectPtr handle = ObjectPtrsManager::getPointer(Name(String(name.c_str())), row.search);
      return center->addListener(handle);
    };
    ASSERT_EQ(center->addListener(local->getName().getFullName()), STATUS_SUCCESS);
    ASSERT_EQ(listen(changesOf(alivePort)), STATUS_SUCCESS);
    // The same path in another process is another listener.
    ASSERT_EQ(listen(changesOf(doomedPort)), STATUS_SUCCESS);
    ASSERT_EQ(listen(changesOf(alivePort)), STATUS_FAILURE);
    ASSERT_EQ(center->getListenerCount(), 3);
    shm.notePid(::getpid());
    doomed->kill();

    // The local listener, first, is called before the live session hears of the change.
    std::string aliveWhenLocalCalled;
    local->onChange = [&] { aliveWhenLocalCalled = receivedBy(alivePort); };
    {
      LogCapture log(Log::INFO);
      EXPECT_EQ(deliver(*center, watchedName), STATUS_FAILURE);
      EXPECT_EQ(log.count("NotificationCenter::putMessageToListeners - notification failed to the listener "), 1);
      EXPECT_EQ(log.count(("NotificationCenter::putMessageToListeners - notification failed to the listener " +
                           changesOf(doomedPort)).c_str()),
                1);
      EXPECT_EQ(log.count("NotificationCenter::putMessageToListeners - listener removed"), 1);
    }
    local->onChange = nullptr;
    EXPECT_EQ(aliveWhenLocalCalled, aliveSeen);
    aliveSeen += watchedName + ";";
    EXPECT_EQ(receivedBy(alivePort), aliveSeen);
    EXPECT_EQ(local->received(), std::vector<std::string>{watchedName});
    EXPECT_EQ(local->deliveredOn(), std::vector<long long>{centerThread});
    EXPECT_NE(centerThread, Listener::currentThreadId());
    EXPECT_EQ(center->getListenerCount(), 2);

    // The killed one is not called again.
    EXPECT_EQ(deliver(*center, watchedName + "/again"), STATUS_SUCCESS);
    aliveSeen += watchedName + "/again;";
    EXPECT_EQ(receivedBy(alivePort), aliveSeen);
    EXPECT_EQ(local->received().size(), 2u);

    // The next row starts from no listener.
    EXPECT_EQ(center->removeListener(local->getName().getFullName()), STATUS_SUCCESS);
    EXPECT_EQ(center->removeListener(String(changesOf(alivePort).c_str())), STATUS_SUCCESS);
    EXPECT_EQ(center->getListenerCount(), 0);
  }
  holder = nullptr;
  EXPECT_EQ(GlobalRoot::get(), nullptr);
}

}  // namespace
