// Values pushed into object server B from another process: by vx_objptr and by an independent
// Python pusher, in runs of every size, and by two push connections of this process that share
// the one push channel of their communication. curl reads what B applied.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ObjServerRun.h"
#include "ToolRun.h"
#include "framework/object/PushConnection.h"
#include "network/RemoteObjectsManager.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {

Vexa::SharedPtr<PushConnection> openPush(const std::string& name, const char* field) {
  ObjectPtr target = ObjectPtrsManager::getPointer(Name(String(name.c_str())), ObjectPtrsManager::Protocol::REMOTE);
  Vexa::SharedPtr<ObjectPtr::Interface> remote = *target;
  if (!remote) return Vexa::SharedPtr<PushConnection>();
  return Vexa::SharedPtr<PushConnection>(remote->openPushConnection(String(field), DescriptorHelper<F64>::getDescriptor()));
}

Status pushOne(PushConnection& connection, F64 value) {
  return connection.pushData(InstanceList(&value, Integer(sizeof value), 1, DescriptorHelper<F64>::getDescriptor()));
}

std::string get(const e2e::ObjServerRun& b, const std::string& path, const std::string& filter) {
  std::string out = e2e::commandOutput("curl -s -m 20 -H 'Requested-Format: json' -H 'RodiZO-Protocol: 3' 'http://" +
                                       b.name() + "/resources/root/" + path + "' | jq -c '" + filter + "' 2>&1");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// What get reads, once it begins with `awaited` or the wait is over: B applies a push stream
// on its own connection thread.
std::string settled(const e2e::ObjServerRun& b, const std::string& path, const std::string& filter,
                    const std::string& awaited) {
  std::string seen;
  for (int waited = 0; waited < 30000; waited += 50) {
    seen = get(b, path, filter);
    if (seen.rfind(awaited, 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return seen;
}

// B's recorder: count, sum, last and outOfOrder, once count has reached `count`.
std::string recorded(const e2e::ObjServerRun& b, int count) {
  return settled(b, "recorder", ".[1][] | [.count, .sum, .last, .outOfOrder]", "[" + std::to_string(count) + ",");
}

// The doubles 1 to 10000 in runs of each size, from the tool into one B and from the Python
// pusher into another: every value is applied, in order, by both.
TEST(ObjServerPushChannel, OurPusherAndAnIndependentOneLeaveTheSameCounts) {
  for (int batch : {1, 64, 4096}) {
    SCOPED_TRACE(batch);
    e2e::ObjServerRun ours, theirs;
    ASSERT_GT(ours.port(), 0);
    ASSERT_GT(theirs.port(), 0);
    e2e::ToolRun run = e2e::objptr(ours.name() + "/resources/root/recorder push value 10000 " + std::to_string(batch));
    EXPECT_EQ(run.status, 0) << run.err;
    std::string out;
    EXPECT_EQ(theirs.judge("objserver_pusher.py", out, "10000 " + std::to_string(batch)), 0) << out;
    EXPECT_EQ(recorded(ours, 10000), "[10000,50005000,10000,0]");
    EXPECT_EQ(recorded(theirs, 10000), "[10000,50005000,10000,0]");
    EXPECT_EQ(ours.stop(), 0) << ours.output();
    EXPECT_EQ(theirs.stop(), 0) << theirs.output();
  }
}

TEST(ObjServerPushChannel, TwoConnectionsPushingInTurnReachEachItsOwnField) {
  e2e::ObjServerRun b;
  ASSERT_GT(b.port(), 0);
  ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
  NetworkInterfaceManager::edit().initialize();
  RemoteObjectsManager::registerSearch();
  const std::string at = b.name() + "/resources/root/";
  constexpr int kRuns = 500;
  {
    Vexa::SharedPtr<PushConnection> recorder = openPush(at + "recorder", "value");
    Vexa::SharedPtr<PushConnection> gain = openPush(at + "pump", "gain");
    ASSERT_TRUE(recorder && gain);
    // The command connection and one push channel, whatever the number of push connections.
    EXPECT_EQ(e2e::connectionsTo(b.port()), 2);
    for (int i = 1; i <= kRuns; ++i) {
      ASSERT_EQ(pushOne(*recorder, F64(i)), STATUS_SUCCESS);
      ASSERT_EQ(pushOne(*gain, F64(1000 + i)), STATUS_SUCCESS);
    }
  }
  // Every value of the recorder's connection, in order, and none of the other's.
  EXPECT_EQ(recorded(b, kRuns), "[500,125250,500,0]");
  EXPECT_EQ(settled(b, "pump&gain", ".[1].F64", "1500"), "1500");
  NetworkInterfaceManager::edit().cleanup();
  EXPECT_EQ(b.stop(), 0) << b.output();
}

}  // namespace
