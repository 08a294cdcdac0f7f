// The object server's push streams as an independent pusher sees them: a Python program on
// raw sockets against the demo on loopback, the result read by curl and jq.
#include <gtest/gtest.h>

#include <string>

#include "ObjServerRun.h"

namespace {

TEST(ObjServerPush, AnIndependentPusherIsAppliedAsTheStreamFormatSays) {
  e2e::ObjServerRun server;
  ASSERT_GT(server.port(), 0);
  std::string out;
  EXPECT_EQ(server.judge("objserver_push_judge.py", out), 0) << out;
  // Streams the server ended and streams the pusher ended leave nothing behind.
  EXPECT_EQ(server.stop(), 0) << server.output();
}

}  // namespace
