// vx_noderoot [--port P] [--sweep MS] [--pending MS] [--cycles N] [--shared-values]: the node's
// root process. It founds the node root by taking the root port (settings.json beside it, or
// --port) and keeps the registry of the node's sessions; a port where a node root serves
// already is refused (one that a root takes in the same instant is joined as a session, as any
// other root joins it). With --shared-values it also
// serves "shared_values" under its root, the machine's common named values (on port 2125, or the
// one VX_SHARED_VALUES_PORT names, for the processes that look for them there). Serves until
// SIGTERM, then shuts its root down.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "RootProgram.h"
#include "SharedValues.h"
#include "framework/object/Settings.h"
#include "hostpeer/FreePorts.h"
#include "infrastructure/GlobalRoot.h"

namespace {
bool withSharedValues = false;
// Ports after the root's kept free for its sessions when the root chooses its own.
constexpr int kSessionPorts = 15;

Vexa::SharedPtr<BaseGlobalRoot> attach() {
  Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::initialize(settings().get()->masterNodeHttpPort);
  if (holder && withSharedValues) {
    Root* root = GlobalRoot::get();
    if (root) root->createChildObject<SharedValues>(Name("shared_values"));
  }
  return holder;
}
}  // namespace

int main(int argc, char** argv) {
  // The flag takes no value; the options the root programs share come in pairs. --port 0 asks
  // for a free port with free ports after it for the node's sessions, chosen here: the root's
  // name and its sessions' ports are made from the port it is given.
  std::vector<char*> rest;
  std::string chosen;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--shared-values") == 0) {
      withSharedValues = true;
    } else if (i > 0 && i + 1 < argc && std::strcmp(argv[i], "--port") == 0 && std::strcmp(argv[i + 1], "0") == 0) {
      const int port = hostpeer::freeWindow(kSessionPorts + 1);
      if (port <= 0) {
        std::fprintf(stderr, "vx_noderoot: no %d free ports in a row for a node root\n", kSessionPorts + 1);
        return 1;
      }
      chosen = std::to_string(port);
      rest.push_back(argv[i++]);
      rest.push_back(chosen.data());
    } else {
      rest.push_back(argv[i]);
    }
  }
  return RootProgram::run("vx_noderoot", int(rest.size()), rest.data(), attach,
                          " [--shared-values]",
                          "  --port 0      a free port, with free ports after it for the sessions\n"
                          "  --shared-values  serves the machine's common named values as \"shared_values\"\n",
                          true);
}
