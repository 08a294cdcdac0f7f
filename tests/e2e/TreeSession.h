#pragma once
// A vx_session that publishes the object-server demo's tree (bin/samples/libObjServerTree.so
// in its Services folder), so that the clients written against the demo server run against a
// real root.
#include "NodeRun.h"

namespace e2e {

// The session, started on the run's node.
inline NodeProcess& startTreeSession(NodeRun& run, const std::vector<std::string>& env = {}) {
  return run.start("vx_session", {}, env, true, {"samples/libObjServerTree.so"});
}

}  // namespace e2e
