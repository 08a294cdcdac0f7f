#pragma once
// The end of a model run driven by a test: the host lets go of its models, the node daemon
// forgets the run's node, and the run's folder goes unless the test failed (its console and
// host logs are then kept for reading).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostpeer/HostPeer.h"

namespace e2e {
inline void endRun(hostpeer::HostPeer& peer, int shutdownMs, const std::string& noded, const std::string& node,
                   const std::string& dir) {
  peer.shutdown(shutdownMs);
  std::system((noded + " remove --name " + node + " >/dev/null 2>&1").c_str());
  if (::testing::Test::HasFailure()) std::printf("run kept in %s\n", dir.c_str());
  else std::system(("rm -rf " + dir).c_str());
}
}  // namespace e2e
