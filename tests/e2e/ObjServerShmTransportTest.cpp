// The object server's tree through shared memory, between two processes: the object-server
// demo with --shm, the shared-memory client tool (vx_shmclient) and, as an outside caller of
// the manager object "shared_memory", curl. Every run compares /dev/shm before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ObjServerRun.h"
#include "ShmClientRun.h"
#include "ShmManagerCalls.h"
#include "network/shm/SharedMemoryStream.h"
#include "system/text/Guid.h"

namespace {

using e2e::Call;
using e2e::callManager;
using e2e::connect;
using e2e::RawConnection;
using e2e::ringId;
using e2e::ShmClientRun;
using e2e::ShmLeftovers;

// How long a client run of the tests may take on a busy machine under the sanitizers.
constexpr int kRunMs = 300000;
constexpr int kStartMs = 60000;
// How long a client run may go without a reply before it counts as hung.
constexpr int kStillMs = 120000;

// A request's bytes: flags, word count, then each word as its 16-bit length and its bytes.
std::string request(const std::vector<std::string>& words) {
  std::string bytes(1, '\0');
  bytes += char(words.size());
  for (const std::string& w : words) {
    bytes += char(w.size() & 0xFF);
    bytes += char(w.size() >> 8);
    bytes += w;
  }
  return bytes;
}

TEST(ObjServerShm, EveryReplyOfManyThreadsOfSyncAndAsyncCallsMatchesItsRequest) {
  ShmLeftovers shm;
  e2e::ObjServerRun server({"--shm"});
  ASSERT_GT(server.port(), 0);
  {
    ShmClientRun client(server.port(), "--threads 8 --calls 1000 --async 1000");
    ASSERT_TRUE(client.waitForLine("connected", kStartMs)) << client.out() << client.err();
    shm.notePid(client.pid());
    ASSERT_EQ(shm.ids().size(), 2u) << "the client maps its two rings";
    EXPECT_TRUE(client.endsWhileReplying(kStillMs)) << client.out() << client.err();
    EXPECT_EQ(client.finish(0), 0) << client.out() << client.err();
    long ok = 0, failed = 0;
    ASSERT_TRUE(client.totals(ok, failed)) << client.out();
    EXPECT_EQ(ok, 16000);
    EXPECT_EQ(failed, 0);
    EXPECT_NE(client.out().find("\np50 "), std::string::npos) << client.out();
  }
  EXPECT_EQ(server.stop(), 0) << server.output();
}

// A connection whose thread waits for the rest of a request holds up no other connection:
// a whole client run goes through meanwhile, and the held request is served once complete.
TEST(ObjServerShm, AConnectionHeldInTheMiddleOfARequestBlocksNoOtherConnection) {
  ShmLeftovers shm;
  e2e::ObjServerRun server({"--shm"});
  ASSERT_GT(server.port(), 0);
  RawConnection held;
  ASSERT_TRUE(held.open(server, shm));
  const std::string calc = server.name() + "/resources/root/calc";
  const std::string whole = request({"run", calc, "sum", "20", "22", "__output__"});
  const size_t cut = 2 + 2 + 3 + 2 + 10;  // within the object's name
  held.send(whole.substr(0, cut));
  {
    ShmClientRun client(server.port(), "--threads 4 --calls 200 --async 200");
    ASSERT_TRUE(client.waitForLine("connected", kStartMs)) << client.out() << client.err();
    shm.notePid(client.pid());
    EXPECT_EQ(client.finish(kRunMs), 0) << client.out() << client.err();
  }
  held.send(whole.substr(cut));
  int status = -1;
  std::string text;
  ASSERT_TRUE(held.receive(20000, status, text));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, "0\n2>42\n");
  // The connection goes on serving requests.
  held.send(request({"get", calc, "name"}));
  ASSERT_TRUE(held.receive(20000, status, text));
  EXPECT_EQ(status, 0);
  EXPECT_NE(text.find(calc), std::string::npos) << text;
}

// The manager object as an outside caller sees it. A refused protocol takes no connection id:
// the next granted id is one above the last one granted.
TEST(ObjServerShm, TheManagerGivesTheProtocolRangeAndRingsOnlyForItsProtocol) {
  ShmLeftovers shm;
  e2e::ObjServerRun server({"--shm"});
  ASSERT_GT(server.port(), 0);
  EXPECT_EQ(callManager(server, "getSupportedProtocol", {"__output__", "__output__"}).text, "0\n0>1\n1>1\n");

  RawConnection first;
  ASSERT_TRUE(first.open(server, shm));
  std::vector<Call> granted{first.granted};
  for (const std::string protocol : {"2", "0", "-1", "1"}) {
    SCOPED_TRACE("protocol " + protocol);
    Call call = connect(server, protocol);
    if (protocol != "1") {
      EXPECT_EQ(call.status, "-1") << call.text;
      EXPECT_EQ(call.outputs[4], "InvalidProtocol") << call.text;
      EXPECT_EQ(Guid(String(call.outputs[2].c_str())), Guid()) << call.text;
      continue;
    }
    ASSERT_EQ(call.status, "0") << call.text;
    shm.note(ringId(call.outputs[2]));
    shm.note(ringId(call.outputs[3]));
    granted.push_back(call);
    // The rings are ready before their names leave the server: both open at once.
    SharedMemoryStream requests, replies;
    EXPECT_EQ(requests.open(Guid(String(call.outputs[2].c_str()))), STATUS_SUCCESS);
    EXPECT_EQ(replies.open(Guid(String(call.outputs[3].c_str()))), STATUS_SUCCESS);
    requests.close();
    replies.close();
  }
  ASSERT_EQ(granted.size(), 2u);
  for (const Call& call : granted) {
    SCOPED_TRACE(call.text);
    const Guid request(String(call.outputs.at(2).c_str())), reply(String(call.outputs.at(3).c_str()));
    EXPECT_NE(request, Guid());
    EXPECT_NE(reply, Guid());
    EXPECT_NE(request, reply);
  }
  EXPECT_EQ(std::atol(granted[1].outputs[1].c_str()), std::atol(granted[0].outputs[1].c_str()) + 1);
  EXPECT_EQ(server.stop(), 0) << server.output();
}

// The client tools on loop-back as a user runs them, without VX_PUBLIC_IPS: a server bound to
// loop-back is reached there, and a failed run says what stands in the way.
TEST(ObjServerShm, TheClientToolsReachALoopbackServerAndSayWhatStandsInTheWay) {
  ShmLeftovers shm;
  e2e::ObjServerRun withShm({"--shm"});
  e2e::ObjServerRun without;
  ASSERT_GT(withShm.port(), 0);
  ASSERT_GT(without.port(), 0);
  const int nobody = e2e::refusingPort();
  auto calc = [](int port) { return "127.0.0.1:" + std::to_string(port) + "/resources/root/calc"; };
  const std::string hold = "--memory --hold 600000 ";
  const struct {
    const char* tool;
    std::string args;
    const char* shown;  // the line it prints once it reached the server
    int status;
    const char* out;
    std::string err;
  } cases[] = {
      {"vx_shmclient", "--port " + std::to_string(withShm.port()) + " --threads 2 --calls 1000", "connected", 0,
       "ok 2000 failed 0", ""},
      {"vx_objptr", hold + calc(withShm.port()) + " kind", "holding", 0, "shared-memory\n", ""},
      {"vx_shmclient", "--port " + std::to_string(without.port()), "", 1, "",
       "vx_shmclient: the server at port " + std::to_string(without.port()) +
           " answers but serves no shared memory (start it with --shm)\n"},
      {"vx_objptr", hold + calc(without.port()) + " kind", "holding", 1, "",
       "answers but serves no shared memory (start it with --shm)"},
      {"vx_shmclient", "--port " + std::to_string(nobody), "", 1, "",
       "vx_shmclient: nothing listens on port " + std::to_string(nobody) + " of this machine\n"},
      {"vx_objptr", hold + calc(nobody) + " kind", "holding", 1, "", "(nothing listens at 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    e2e::ToolProcess tool(c.tool, c.args, {"VX_PUBLIC_IPS"});
    if (*c.shown) {
      ASSERT_TRUE(tool.waitForLine(c.shown, kStartMs)) << tool.out() << tool.err();
      shm.notePid(tool.pid());
      ASSERT_TRUE(tool.sendLine());
    }
    EXPECT_EQ(tool.finish(kRunMs), c.status) << tool.out() << tool.err();
    EXPECT_NE(tool.out().find(c.out), std::string::npos) << tool.out();
    EXPECT_NE(tool.err().find(c.err), std::string::npos) << tool.err();
  }
  EXPECT_EQ(withShm.stop(), 0) << withShm.output();
  EXPECT_EQ(without.stop(), 0) << without.output();
}

}  // namespace
