#pragma once
// What the process-root tests share: loop-back addresses, node ports picked free for the
// test and written into the process settings, the root a holder holds, its accept loop
// started as the "Web/Server" service would, and the log lines in the order they came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/object/Settings.h"
#include "infrastructure/GlobalRoot.h"
#include "infrastructure/SessionFixtures.h"
#include "network/HttpServer.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace roots_test {

using namespace sessions_test;

// Every name and socket stays on loop-back; publicIps are the addresses roots name
// themselves after.
struct LoopBack {
  explicit LoopBack(const char* publicIps = "127.0.0.1") : addresses("VX_PUBLIC_IPS", publicIps) {
    NetworkInterfaceManager::edit().cleanup();
  }
  ~LoopBack() { NetworkInterfaceManager::edit().cleanup(); }
  ScopedEnv addresses;
  ScopedEnv bindAddress{"VX_BIND_ADDRESS", "127.0.0.1"};
};

// A window of free ports whose first is the node root's port and the rest session ports,
// held and in the settings for the scope.
class NodePorts {
 public:
  explicit NodePorts(int width = 4) : window(width), root(window.first() > 0 ? window.first() : -1) {
    Settings* s = settings().get();
    saved = *s;
    s->masterNodeHttpPort = root;
    s->sessionNodesHttpPortFirst = root + 1;
  }
  ~NodePorts() {
    Settings* s = settings().get();
    s->masterNodeHttpPort = saved.masterNodeHttpPort;
    s->sessionNodesHttpPortFirst = saved.sessionNodesHttpPortFirst;
  }
  NodePorts(const NodePorts&) = delete;
  NodePorts& operator=(const NodePorts&) = delete;

  // Held for the scope: no other test takes the ports meanwhile.
  hostpeer::PortWindow window;
  const int root;

 private:
  Settings saved;
};

// The log lines of every level, in order.
struct RootLog : SharedLogCapture {
  RootLog() : SharedLogCapture(Log::DEBUG | Log::INFO | Log::WARNING | Log::ERROR) {}

  // The lines that contain one of parts, in order, each reduced to the part it contains.
  std::vector<std::string> among(const std::vector<std::string>& parts) {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<std::string> found;
    for (auto& l : lines)
      for (auto& p : parts)
        if (l.text.find(p) != std::string::npos) {
          found.push_back(p);
          break;
        }
    return found;
  }
  // The texts of the lines at level, in order, without their line end.
  std::vector<std::string> at(int level) {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<std::string> found;
    for (auto& l : lines)
      if (l.level == level) found.push_back(l.text.substr(0, l.text.find_last_not_of('\n') + 1));
    return found;
  }
};

inline SessionRoot& rootOf(const Vexa::SharedPtr<BaseGlobalRoot>& holder) {
  return static_cast<GlobalRoot*>(holder.get())->mInstance;
}

// Starts the root's accept loop as the "Web/Server" service does, unless a service did.
inline Status serve(MasterRoot& root) {
  Vexa::SharedPtr<HttpServer> server = root.getHttpServer();
  if (!server) return STATUS_FAILURE;
  if (server->isRunning()) return STATUS_SUCCESS;
  return server->acceptClients(&root, &root.getDelegates(), root.getPushConnectionsManager());
}

// The shutdown's lines, first to last.
inline const std::vector<std::string>& shutdownSteps() {
  static const std::vector<std::string> steps{"\n\nMasterRoot shutdown!", "Objects destruction",
                                              "Objects are deleted\nNothing should happen after this action"};
  return steps;
}

}  // namespace roots_test
