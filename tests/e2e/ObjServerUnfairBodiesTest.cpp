// Request bodies sent to hold the object server's memory: one large body dribbled a byte at a
// time, and one change whose document is millions of empty texts. Neither keeps a small change
// out, grows the server past its bodies' budget, or delays its end on SIGTERM.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "DribbledBody.h"
#include "ObjServerRun.h"

namespace {

using namespace e2e;

// Milliseconds from SIGTERM to the server's end; -1 when it had to be killed.
long long msToStop(e2e::ObjServerRun& server) {
  const auto at = BodyClock::now();
  const int status = server.stop();
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(BodyClock::now() - at).count();
  return status == 0 ? ms : -1;
}

// A field of /proc/<pid>/status in kB ("VmHWM", "VmRSS"); -1 when it cannot be read.
long long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atoll(line.c_str() + field.size() + 1);
  return -1;
}

// A request of the largest size whose document is the same short item over and over: the
// opening, as many items as fit, the closing, then blanks up to the size.
std::string repeatedItems(const char* method, const std::string& path, const std::string& open,
                          const std::string& item, const std::string& close) {
  std::string body = open;
  body.reserve(size_t(kLargestBody));
  while (body.size() + 2 * item.size() + 1 + close.size() <= size_t(kLargestBody)) body += item + ",";
  body += item + close;
  body.append(size_t(kLargestBody) - body.size(), ' ');
  return requestHead(method, path, kLargestBody) + body;
}

std::string emptyTextsPatch() {
  return repeatedItems("PATCH", "/resources/root/pump!echo", "json:{\"List<String>\":[", "\"\"", "]}");
}

// Freed memory goes back at once under the address sanitizer too, so that the peak is what
// the server held, not what the sanitizer kept aside.
struct PromptFree {
  PromptFree() {
    const char* was = std::getenv("ASAN_OPTIONS");
    if (was) before = was;
    setenv("ASAN_OPTIONS", (before.empty() ? std::string() : before + ":").append("quarantine_size_mb=0").c_str(), 1);
  }
  ~PromptFree() {
    if (before.empty())
      unsetenv("ASAN_OPTIONS");
    else
      setenv("ASAN_OPTIONS", before.c_str(), 1);
  }
  std::string before;
};

}  // namespace

// While one client dribbles the largest body, which holds the share of large bodies, a small
// change is served beside it; the dribble is ended once it falls behind the minimum rate past
// its grace, and a SIGTERM meanwhile ends the server at once.
TEST(ObjServerBodyBudget, ADribbledLargeBodyHoldsNoSmallChangeOutAndIsEnded) {
  e2e::ObjServerRun server({"--body-grace-ms", "3000", "--body-min-rate", "65536"});
  ASSERT_GT(server.port(), 0);
  {
    auto dribbler = heldDribbler(server.port());
    ASSERT_TRUE(dribbler);
    BodyConnection small(server.port());
    ASSERT_TRUE(small.send(requestHead("PUT", "/resources/root/pump&gain", 3) + "2.5"));
    EXPECT_EQ(replyStatusLine(small.reply()), "HTTP/1.1 200 OK");
    EXPECT_FALSE(dribbler->isDone()) << "the dribble ended before the small change was answered";
    EXPECT_EQ(replyStatusLine(dribbler->endedWith()), "HTTP/1.1 408 Request Timeout");
  }
  EXPECT_EQ(e2e::readJson(server, "pump", ".[1][].gain"), "2.5");
  // Its share is free again: the next dribble is read, not refused.
  auto again = heldDribbler(server.port());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->isDone());
  const long long ms = msToStop(server);
  EXPECT_GE(ms, 0) << "the server did not end on SIGTERM during a dribble";
  std::printf("SIGTERM during a dribbled body: the server ended in %lld ms\n", ms);
}

// A change whose document is millions of empty texts or zeros is refused with the reason once
// what it makes passes its own size: the server's peak memory stays within its bodies' budget
// and a small constant. A SIGTERM while such a document is decoded ends the server at once.
TEST(ObjServerBodyBudget, ADocumentOfManyEmptyTextsStaysWithinTheBudget) {
  PromptFree prompt;
  const std::string patch = emptyTextsPatch();
  const struct {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"PATCH of about 22 million empty texts", patch, "HTTP/1.1 413 Content Too Large"},
      {"POST of a pump whose ports are about 33 million zeros",
       repeatedItems("POST", "/resources/root", "json:{\"ObjServer::Pump\":{\"name\":\"p2\",\"ports\":[", "0", "]}}"),
       "HTTP/1.1 404 Not Found"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    e2e::ObjServerRun server;
    ASSERT_GT(server.port(), 0);
    const long long before = statusKb(server.pid(), "VmHWM");
    BodyConnection c(server.port());
    ASSERT_TRUE(c.send(k.request));
    // Decoding tens of millions of values under the sanitizers, on a loaded machine, is slow.
    const std::string reply = c.reply(10 * kBodyGuardMs);
    EXPECT_EQ(replyStatusLine(reply), k.status);
    EXPECT_NE(reply.find("makes more than"), std::string::npos) << reply;
    const long long peak = statusKb(server.pid(), "VmHWM");
    std::printf("%s: peak resident %lld MiB, %lld MiB at start\n", k.what, peak / 1024, before / 1024);
    // The small constant: the pool peers' documents borrow from for their values (32 MiB), and
    // as much again for what the allocator keeps.
    EXPECT_LE((peak - before) * 1024, kBodiesBudget + 64LL * 1024 * 1024) << peak << " kB at the peak, " << before
                                                                           << " kB before";
    // Still serving, and nothing of the refused document stayed.
    EXPECT_EQ(e2e::readJson(server, "pump", ".[1][].label"), "\"abc\"");
    EXPECT_EQ(e2e::commandOutput("curl -s -o /dev/null -w '%{http_code}' -m 20 'http://" + server.name() +
                                 "/resources/root/p2'"),
              "404");
  }
  e2e::ObjServerRun server;
  ASSERT_GT(server.port(), 0);
  const long long rest = statusKb(server.pid(), "VmRSS");
  BodyConnection c(server.port());
  ASSERT_TRUE(c.send(patch));
  // The body is in and being decoded once the server holds it, its document and some values.
  for (int waited = 0; waited < kBodyGuardMs && statusKb(server.pid(), "VmRSS") < rest + 150 * 1024; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const long long ms = msToStop(server);
  EXPECT_GE(ms, 0) << "the server did not end on SIGTERM while it decoded a document";
  std::printf("SIGTERM while decoding the empty texts: the server ended in %lld ms\n", ms);
}
