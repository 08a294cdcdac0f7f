// The Host a request names, judged by curl: a page of another site that the browser resolves
// to this machine (DNS rebinding) names that site and gets 421; the names of this machine, of
// loop-back and of the allowed peers are served. The server listens on 127.0.0.1 only, so
// curl is told where to connect while the URL keeps the name it sends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "network/HttpRequestParser.h"
#include "network/ResourceServer.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace ResourceTest {
namespace {

constexpr const char* ALLOWED_PEER = "10.9.8.7";

class HostCheck : public ResourceServer {
 protected:
  static void SetUpTestSuite() {
    ResourceServer::SetUpTestSuite();
    ::setenv("VX_HTTP_ALLOWED_PEERS", ALLOWED_PEER, 1);
  }
  static void TearDownTestSuite() { ::unsetenv("VX_HTTP_ALLOWED_PEERS"); }

  struct Answer {
    int code = 0;
    std::string body;
  };
  // curl's status code and body for url, with the extra arguments given.
  Answer curl(const std::string& arguments, const std::string& url) {
    const std::string cmd = "curl -s --noproxy '*' --max-time 20 -w '\\n%{http_code}' " + arguments + " '" + url + "'";
    std::string out;
    if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
      ::pclose(pipe);
    }
    Answer a;
    const size_t last = out.rfind('\n');
    if (last == std::string::npos) return a;
    a.code = std::atoi(out.c_str() + last + 1);
    a.body = out.substr(0, last);
    return a;
  }
  // Connects to this server whatever the URL names.
  std::string here() const { return "--connect-to '::127.0.0.1:" + std::to_string(port()) + "'"; }
  std::string url(const std::string& host, const std::string& path = "/resources/root/pump&gain") const {
    return "http://" + host + ":" + std::to_string(port()) + path;
  }
};

TEST_F(HostCheck, OnlyNamesOfThisMachineAreServed) {
  const std::string p = std::to_string(port());
  const std::string evil = "--resolve 'evil.example:" + p + ":127.0.0.1'";
  struct Case {
    std::string arguments;
    std::string url;
    int code;
  };
  std::vector<Case> cases = {
      {evil, url("evil.example"), 421},
      {evil, url("evil.example", "/protocol"), 421},
      {"--resolve 'localhost.evil.example:" + p + ":127.0.0.1'", url("localhost.evil.example"), 421},
      {"--resolve '127.0.0.1.evil.example:" + p + ":127.0.0.1'", url("127.0.0.1.evil.example"), 421},
      {here(), url("0.0.0.0"), 421},
      {here(), url("10.9.8.6"), 421},
      {"-H 'Host: evil.example'", url("127.0.0.1"), 421},
      // An empty Host (curl's "Host;") names no site of this server.
      {"-H 'Host;'", url("127.0.0.1"), 421},
      {"--http1.0 -H 'Host;'", url("127.0.0.1"), 421},
      {here(), url("localhost"), 200},
      {here(), url("LocalHost"), 200},
      {here(), url("127.0.0.1"), 200},
      {here(), url("127.1.2.3"), 200},
      {here(), url("[::1]"), 200},
      {here(), url(ALLOWED_PEER), 200},
      {"-H 'Host: 127.0.0.1'", url("127.0.0.1"), 200},
      // A forwarded port: the name counts, not the port.
      {"-H 'Host: localhost:1'", url("127.0.0.1"), 200},
      // No Host at all: HTTP/1.0 clients, and ours before they named it.
      {"--http1.0 -H 'Host:'", url("127.0.0.1"), 200},
  };
  for (const String& ip : NetworkInterfaceManager::edit().getLocalIpList())
    cases.push_back({here(), url(ip.get()), 200});
  char machine[256] = {};
  if (::gethostname(machine, sizeof machine - 1) == 0 && machine[0]) cases.push_back({here(), url(machine), 200});

  for (const Case& k : cases) {
    Answer a = curl(k.arguments, k.url);
    EXPECT_EQ(a.code, k.code) << k.arguments << " " << k.url;
    if (k.code == 421) {
      EXPECT_EQ(a.body, HttpReplies::MISDIRECTED_TEXT) << k.url;
    } else {
      EXPECT_NE(a.body.find("\"F64\":1.5"), std::string::npos) << k.url << ": " << a.body;
    }
  }
}

TEST_F(HostCheck, AChangeFromAnotherSiteRunsNothing) {
  const std::string p = std::to_string(port());
  const std::string evil = "--resolve 'evil.example:" + p + ":127.0.0.1' -X PUT --data-binary 9";
  EXPECT_EQ(curl(evil, url("evil.example")).code, 421);
  EXPECT_EQ(curl(here() + " -H 'Host;' -X PUT --data-binary 9", url("127.0.0.1")).code, 421);
  EXPECT_EQ(tree->pump->gain, 1.5);
  EXPECT_EQ(curl(here() + " -X PUT --data-binary 9", url("localhost")).code, 200);
  EXPECT_EQ(tree->pump->gain, 9.0);
}

}  // namespace
}  // namespace ResourceTest
