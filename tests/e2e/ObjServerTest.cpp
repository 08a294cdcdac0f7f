// The object server as outside programs see it: the demo on loopback, judged by curl,
// Python's http.client and requests, jq, and a headless browser loading an edit page.
#include <gtest/gtest.h>

#include <string>

#include "ObjServerRun.h"

namespace {

// Exit status of the browser judge when no browser can start here.
constexpr int kNoBrowser = 77;

TEST(ObjServer, OutsideClientsReadTheRepliesTheyExpect) {
  e2e::ObjServerRun server;
  ASSERT_GT(server.port(), 0);
  std::string out;
  EXPECT_EQ(server.judge("objserver_judge.py", out), 0) << out;
  EXPECT_EQ(server.stop(), 0) << server.output();
}

TEST(ObjServer, EditPageShowsTheLabelAsTextInABrowser) {
  e2e::ObjServerRun server;
  ASSERT_GT(server.port(), 0);
  std::string out;
  int verdict = server.judge("objserver_browser.py", out, server.dir());
  if (verdict == kNoBrowser) {
    server.stop();
    GTEST_SKIP() << "no headless browser can start here: " << out;
  }
  EXPECT_EQ(verdict, 0) << out;
  EXPECT_EQ(server.stop(), 0) << server.output();
}

}  // namespace
