// vx_rootdemo launch --service P/S --data DIR: founds or joins the node root as a root of its
// own (settings.json beside this program), prints "port N" once that root serves, then runs
// the service P/S of the "Services" folder beside this program with DIR as the data path until
// it stops. Afterwards it prints "mainService null" or "mainService NAME" (what the root's
// services still name) and "result S" (the launcher's status), and exits with 0 when the
// launch succeeded. The log goes to standard error.
#include <cstdio>
#include <cstring>

#include "RootDemo.h"
#include "framework/object/System.h"
#include "infrastructure/GlobalRoot.h"
#include "infrastructure/ServiceLauncher.h"
#include "infrastructure/Services.h"
#include "network/HttpServer.h"

namespace {
bool parse(int argc, char** argv, const char*& service, const char*& data) {
  for (int i = 0; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--service") == 0) service = argv[i + 1];
    else if (std::strcmp(argv[i], "--data") == 0) data = argv[i + 1];
    else return false;
  }
  return argc % 2 == 0 && service && data;
}

// Whether the root answers: without the "Web/Server" service it is bound but never accepts.
int servedPort(Root* root) {
  if (!root->getHttpServer() || !root->getServiceInstance("Web/Server")) return -1;
  return root->getHttpServer()->getPort();
}
}  // namespace

int runLaunchDemo(int argc, char** argv) {
  const char* service = nullptr;
  const char* data = nullptr;
  if (!parse(argc, argv, service, data)) return demoUsage("launch: wrong arguments");
  DemoLog log;
  if (System::initialize() == STATUS_FAILURE) {
    std::fprintf(stderr, "vx_rootdemo: the framework did not start (settings.json beside the executable)\n");
    return 1;
  }
  Vexa::SharedPtr<BaseGlobalRoot> holder = GlobalRoot::initialize(0);
  Root* root = holder ? holder->getAsRoot() : nullptr;
  if (!root) {
    std::fprintf(stderr, "vx_rootdemo: no root could be had\n");
    return 1;
  }
  std::printf("port %d\n", servedPort(root));
  std::fflush(stdout);
  const Status result = ServiceLauncher().launch(root, Path(data), String(service));
  const Services* services = root->getServices();
  const Vexa::MainExecution* left = services ? services->mainService.get() : nullptr;
  std::printf("mainService %s\nresult %d\n", left ? left->getName().toString().get() : "null", int(result));
  std::fflush(stdout);
  // The last owner lets go: the root shuts down in order.
  holder = nullptr;
  return result == STATUS_SUCCESS ? 0 : 1;
}
