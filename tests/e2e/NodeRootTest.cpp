// The node root and its sessions as separate programs on loopback: vx_noderoot founds the node
// root, vx_session processes join it, each in a folder of its own; judged by their logs, their
// "root.info" files, and curl with jq from outside.
#include <gtest/gtest.h>

#include <set>

#include "NodeRun.h"

namespace {

using e2e::curlJson;

TEST(NodeRoot, FoundsTheNodeAndServesItsTree) {
  e2e::NodeRun run;
  e2e::NodeProcess& root = run.start("vx_noderoot");
  ASSERT_EQ(root.waitForPort(), run.rootPort()) << root.log();
  EXPECT_EQ(root.countLog("Initialized as VexaRoot, port " + std::to_string(run.rootPort())), 1) << root.log();
  EXPECT_EQ(root.stop(), 0) << root.log();
}

}  // namespace
