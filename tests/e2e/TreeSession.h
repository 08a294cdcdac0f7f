#pragma once
// A vx_session that publishes the object-server demo's tree (bin/samples/libObjServerTree.so),
// so that the clients written against the demo server run against a real root. The plug-in
// goes into the session's Services folder once the session has started, yet before its root
// loads the services: the node root is held stopped meanwhile, and a session loads its services
// only after the node root has answered its registration.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "NodeRun.h"

namespace e2e {

// The session, started on the run's node, whose node root is root (serving already).
inline NodeProcess& startTreeSession(NodeRun& run, NodeProcess& root, const std::vector<std::string>& env = {}) {
  const bool held = ::kill(root.pid(), SIGSTOP) == 0;
  NodeProcess& session = run.start("vx_session", {}, env);
  const char* bin = std::getenv("VX_BINARY_DIR");
  std::error_code failed;
  std::filesystem::create_hard_link(std::string(bin ? bin : ".") + "/bin/samples/libObjServerTree.so",
                                    session.dir() + "/Services/libObjServerTree.so", failed);
  if (held) ::kill(root.pid(), SIGCONT);
  EXPECT_TRUE(held) << "the node root could not be held";
  EXPECT_FALSE(failed) << "the tree's plug-in: " << failed.message();
  return session;
}

}  // namespace e2e
