// The object client as a program (vx_httpclient) against object servers of other processes
// with different protocol ranges, against nginx serving static files, and with eight threads
// through one client, whose temporary connections the kernel's socket table shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <string>

#include "NginxRun.h"
#include "ToolRun.h"
#include "ObjServerRun.h"

namespace {

using e2e::ToolRun;
using e2e::refusingPort;
using e2e::connectionsTo;

// Runs vx_httpclient with the given arguments (shell words), bounded in time.
// With the log's whole trace, which some cases read beside the client's own words.
ToolRun client(const std::string& args) { return e2e::runTool("vx_httpclient", args, "VX_LOG_MASK=31"); }

const std::string kGain = "'/resources/root/pump&gain'";

TEST(ObjServerClient, ProbeNegotiatesWithServersOfEachProtocolRange) {
  const struct {
    const char* range;
    const char* printed;
    const char* logged;
  } cases[] = {
      {"1-3", "CONNECTED 3\n", nullptr},
      {"1-1", "CONNECTED 1\n", nullptr},
      {"1-2", "WRONG_PROTOCOL_VERSION -3\n",
       "HTTP server doesn't recognize your protocol version ! Supported version: 1 to 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    e2e::ObjServerRun server({"--protocols", c.range});
    ASSERT_GT(server.port(), 0);
    ToolRun probe = client("probe 127.0.0.1 " + std::to_string(server.port()));
    EXPECT_EQ(probe.out, c.printed) << probe.err;
    if (c.logged) {
      EXPECT_NE(probe.err.find(c.logged), std::string::npos) << probe.err;
    }
    EXPECT_EQ(server.stop(), 0) << server.output();
  }
  ToolRun none = client("probe 127.0.0.1 " + std::to_string(refusingPort()));
  EXPECT_EQ(none.out, "NO_HOST -1\n");
}

TEST(ObjServerClient, AVersionOneServerAnswersTheCommandsOfTheNegotiatedClient) {
  // A version-1 connection gets documents without the version wrapper: every request of the
  // client after the fallback states version 1.
  const struct {
    const char* range;
    const char* expected;
  } cases[] = {
      {"1-1", "200\n{\r\n  \"F64\":1.5\r\n}\n"},
      {"1-3", "200\n[\r\n  {\"version\":2},\r\n  {\r\n    \"F64\":1.5\r\n  }\r\n]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    e2e::ObjServerRun server({"--protocols", c.range});
    ASSERT_GT(server.port(), 0);
    ToolRun get = client("cmd 127.0.0.1 " + std::to_string(server.port()) + " GET " + kGain + " --timeout 20000");
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, c.expected);
  }
}

TEST(ObjServerClient, EightThreadsShareOneClientThroughTemporaryConnections) {
  e2e::ObjServerRun server;
  ASSERT_GT(server.port(), 0);
  constexpr int kThreads = 8;
  // Each call holds the tree's command thread for 300 ms, so the threads' commands overlap.
  auto running = std::async(std::launch::async, [&] {
    return client("cmd 127.0.0.1 " + std::to_string(server.port()) +
                  " PATCH '/resources/root/pump!wait' 'json:{\"List<String>\":[\"300\"]}' --threads " +
                  std::to_string(kThreads) + " --timeout 20000");
  });
  int most = 0;
  while (running.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    most = std::max(most, connectionsTo(server.port()));
  ToolRun run = running.get();
  EXPECT_EQ(run.status, 0) << run.err;
  std::string expected;
  for (int i = 0; i < kThreads; ++i) expected += "200\n0\n\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_GE(most, 2) << "the command connection and at least one temporary one at a time";
  std::printf("at most %d connections to the server at once\n", most);
  EXPECT_EQ(server.stop(), 0) << server.output();
}

TEST(ObjServerClient, NginxServesTheClientItsFilesAcrossItsKeepAliveCloses) {
  char tmpl[] = "/tmp/vx_e2e_nginx_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::string file;
  for (int i = 0; file.size() < 3000; ++i) file += "line " + std::to_string(i) + " \t{\"x\":[1,2]}\r\n";
  {
    // Each connection carries three requests: the probe and two commands.
    e2e::NginxRun nginx(dir, 3);
    ASSERT_TRUE(nginx.ready()) << nginx.log();
    nginx.put("file.json", file);
    const std::string at = "127.0.0.1 " + std::to_string(nginx.port());
    ToolRun probe = client("probe " + at);
    EXPECT_EQ(probe.out, "CONNECTED 3\n") << probe.err;
    ToolRun one = client("cmd " + at + " GET /file.json --timeout 20000");
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, "200\n" + file + "\n");
    // Five commands on one client: nginx closes after the second and the fourth, and the
    // next command re-opens within its three sends.
    ToolRun five = client("cmd " + at + " GET /file.json --repeat 5 --timeout 20000");
    EXPECT_EQ(five.status, 0) << five.err;
    std::string expected;
    for (int i = 0; i < 5; ++i) expected += "200\n" + file + "\n";
    EXPECT_TRUE(five.out == expected) << five.out.substr(0, 200);
    EXPECT_NE(five.err.find("getContent: getResponse failed"), std::string::npos) << "a reply was lost once";
    ToolRun missing = client("cmd " + at + " GET /none.json --timeout 20000");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out.rfind("404\n", 0), 0u) << missing.out;
  }
  if (!::testing::Test::HasFailure()) std::system(("rm -rf " + dir).c_str());
}

}  // namespace
