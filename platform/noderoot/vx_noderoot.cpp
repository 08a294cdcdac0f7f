// vx_noderoot [--port P] [--sweep MS] [--pending MS] [--cycles N]: the node's root process. It
// founds the node root by taking the root port (settings.json beside it, or --port) and keeps
// the registry of the node's sessions; when another process holds the port already, it joins
// that one as a session like any other root. Serves until SIGTERM, then shuts its root down.
#include "RootProgram.h"
#include "framework/object/Settings.h"
#include "infrastructure/GlobalRoot.h"

int main(int argc, char** argv) {
  return RootProgram::run("vx_noderoot", argc, argv,
                          [] { return GlobalRoot::initialize(settings().get()->masterNodeHttpPort); });
}
