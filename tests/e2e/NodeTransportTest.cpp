// The transports of the object-server runs through a real root: a vx_session whose folder also
// holds the demo tree's plug-in publishes calc, pump and recorder under its own root, and the
// shared-memory client, the pointer tool (--memory) and the judges of the demo's commands and
// HTTP pushes run against its port as they do against the demo server. A root of this test
// program, joined to the same node as one more session, reaches the session's objects through
// the MEMORY search, which its shared-memory server registers. Every run compares /dev/shm
// before and after.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "NodeRun.h"
#include "ObjServerRun.h"
#include "OwnRootScope.h"
#include "ShmClientRun.h"
#include "TreeSession.h"
#include "framework/object/ObjectPtr.h"
#include "infrastructure/GlobalRoot.h"

namespace {

using e2e::NodeProcess;
using e2e::NodeRun;
using e2e::OwnRootScope;
using Protocol = ObjectPtrsManager::Protocol;

// How long a whole client run may take on a busy machine under the sanitizers.
constexpr int kRunMs = 300000;

// A node root and one session that publishes the demo tree.
class NodeTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(run.rootPort(), 0);
    root = &run.start("vx_noderoot");
    ASSERT_EQ(root->waitForPort(), run.rootPort()) << root->log();
    session = &e2e::startTreeSession(run);
    port = session->waitForPort();
    ASSERT_GT(port, 0) << session->log();
    ASSERT_EQ(session->countLog("ObjServerTree: published under 127.0.0.1:" + std::to_string(port)), 1)
        << session->log();
    at = "127.0.0.1:" + std::to_string(port) + "/resources/root/";
  }
  void TearDown() override {
    if (session) {
      shm.notePid(session->pid());
      EXPECT_EQ(session->stop(), 0) << session->log();
    }
    if (root) {
      EXPECT_EQ(root->stop(), 0) << root->log();
    }
  }

  // Checked after the run's processes have gone.
  e2e::ShmLeftovers shm;
  NodeRun run;
  NodeProcess* root = nullptr;
  NodeProcess* session = nullptr;
  int port = -1;
  // The session's objects' names end after it.
  std::string at;
};

TEST_F(NodeTransport, EveryCallOfTheSharedMemoryClientGetsItsOwnReply) {
  e2e::ShmClientRun client(port, "--threads 4 --calls 250 --async 250");
  ASSERT_TRUE(client.waitForLine("connected", e2e::kNodeStartMs)) << client.out() << client.err();
  shm.notePid(client.pid());
  EXPECT_EQ(shm.ids().size(), 2u) << "the client maps its two rings";
  EXPECT_EQ(client.finish(kRunMs), 0) << client.out() << client.err();
  long ok = 0, failed = 0;
  ASSERT_TRUE(client.totals(ok, failed)) << client.out();
  EXPECT_EQ(ok, 2000);
  EXPECT_EQ(failed, 0);
}

// The pointer tool's operations on the session's objects over shared memory, each confirmed by
// curl, in order on one session: the root's own record answers as the plug-in's objects do.
TEST_F(NodeTransport, ThePointerToolsOperationsOverSharedMemoryAreSeenFromOutside) {
  const std::string portText = std::to_string(port);
  e2e::expectPointerRuns("127.0.0.1:" + portText, "--memory ", {
      {"calc kind -- " + at + "calc name", 0, "shared-memory\n" + at + "calc\n", "calc&label", ".[1].String", "\"calc\""},
      {"pump set gain 41 -- " + at + "pump get gain", 0, "41\n", "pump&gain", ".[1].F64", "41"},
      {"calc call sum 40 2 __output__", 0, "status 0 (done)\noutput 2: 42\n", "calc&values", ".[1][]", "[1,2,3]"},
      {"recorder push value 10000 64", 0, "", "recorder&count", ".[1].U64", "10000"},
      {"remote_session get httpPort", 0, portText + "\n", "remote_session&httpPort", ".[1][]", portText.c_str()},
      {"none kind", 1, "", "recorder&outOfOrder", ".[1].U64", "0"},
  });
}

// The judges of the demo server's commands and of its HTTP push streams pass against the session
// as well: the commands run on the root's own queue, the pushes go through the push-connections
// manager the root makes for itself.
TEST_F(NodeTransport, TheDemoServersJudgesOfCommandsAndPushesPass) {
  for (const char* script : {"objserver_commands_judge.py", "objserver_push_judge.py"}) {
    SCOPED_TRACE(script);
    std::string out;
    EXPECT_EQ(e2e::runJudge(session->dir(), script, port, out), 0) << out;
  }
}

// Which transport a pointer took.
struct Transport : ObjectPtr::SelectorInterface {
  std::string name = "none";
  void onLocal() override { name = "local"; }
  void onSharedMemory() override { name = "shared-memory"; }
  void onHttp() override { name = "http"; }
};

std::string transportOf(const ObjectPtr& pointer) {
  Transport transport;
  Vexa::SharedPtr<ObjectPtr::Interface> target = *pointer;
  if (target) target->selectInterface(&transport);
  return transport.name;
}

TEST_F(NodeTransport, ARootOfThisProgramReachesTheSessionThroughItsSharedMemorySearch) {
  // Nothing else in this program starts a shared-memory server.
  EXPECT_FALSE(ObjectPtrsManager::hasCallback(Protocol::MEMORY));
  OwnRootScope scope(run.rootPort());
  Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::attach(0);
  ASSERT_TRUE(holder && holder->isInitialized());
  const int ownPort = GlobalRoot::get()->getName().getOwnerHostPort();
  EXPECT_TRUE(ObjectPtrsManager::hasCallback(Protocol::MEMORY));
  {
    ObjectRef calc(ObjectPtrsManager::getPointer(Name(String((at + "calc").c_str())), Protocol::MEMORY));
    ASSERT_EQ(transportOf(calc), "shared-memory");
    int sum = 0;
    EXPECT_EQ(calc.call("sum", 40, 2, &sum), STATUS_SUCCESS);
    EXPECT_EQ(sum, 42);
    shm.notePid(::getpid());
    shm.notePid(session->pid());
  }
  // The node root counts this program as a session beside vx_session.
  EXPECT_NE(ownPort, port);
  EXPECT_EQ(e2e::curlJson(run.rootPort(), "root&nodeSessions/activeSessions", ".[1][] | length"), "2");
  holder = nullptr;
  EXPECT_EQ(GlobalRoot::get(), nullptr);
}

}  // namespace
