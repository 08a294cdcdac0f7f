// vx_noderoot [--port P] [--sweep MS] [--pending MS] [--cycles N] [--shared-values]: the node's
// root process. It founds the node root by taking the root port (settings.json beside it, or
// --port) and keeps the registry of the node's sessions; when another process holds the port
// already, it joins that one as a session like any other root. With --shared-values it also
// serves "shared_values" under its root, the machine's common named values (on port 2125, or the
// one VX_SHARED_VALUES_PORT names, for the processes that look for them there). Serves until
// SIGTERM, then shuts its root down.
#include <cstring>
#include <vector>

#include "RootProgram.h"
#include "SharedValues.h"
#include "framework/object/Settings.h"
#include "infrastructure/GlobalRoot.h"

namespace {
bool withSharedValues = false;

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
  // The flag takes no value; the options the root programs share come in pairs.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--shared-values") == 0) withSharedValues = true;
    else rest.push_back(argv[i]);
  }
  return RootProgram::run("vx_noderoot", int(rest.size()), rest.data(), attach,
                          " [--shared-values]",
                          "  --shared-values  serves the machine's common named values as \"shared_values\"\n");
}
