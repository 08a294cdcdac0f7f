// The object server's type, file and command folders as outside programs see them: the demo
// on loopback, judged by curl, Python's http.client and requests, jq and html.parser.
#include <gtest/gtest.h>

#include <string>

#include "ObjServerRun.h"

namespace {

TEST(ObjServerCommands, OutsideClientsReadTheTypeAndCommandReplies) {
  e2e::ObjServerRun server;
  ASSERT_GT(server.port(), 0);
  std::string out;
  EXPECT_EQ(server.judge("objserver_commands_judge.py", out), 0) << out;
  // The server ends cleanly: nothing the requests made or refused is left unowned.
  EXPECT_EQ(server.stop(), 0) << server.output();
}

}  // namespace
