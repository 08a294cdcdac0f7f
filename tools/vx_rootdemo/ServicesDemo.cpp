// vx_rootdemo services [NAME...]: loads the services of the "Services" folder beside this
// program, prints "plugin P" and "service P/S" for what was found, then looks each NAME up
// and prints "found NAME" or "null NAME". The registry's log goes to standard error.
#include <cstdio>
#include <cstring>

#include "RootDemo.h"
#include "framework/object/Objects.h"
#include "infrastructure/Services.h"
#include "system/core/Log.h"

int runServicesDemo(int argc, char** argv) {
  int code = 0;
  DemoLog log;
  {
    Objects root("root");
    Services* services = root.createChildObject<Services>(Name("services"));
    if (services->initialize(false) == STATUS_FAILURE) {
      code = 1;
    } else {
      for (const Link<Plugin>& plugin : services->plugins) {
        if (!plugin) continue;
        std::printf("plugin %s\n", plugin->getPluginName().get());
        for (const ServiceInfo& info : plugin->services)
          std::printf("service %s/%s\n", plugin->getPluginName().get(), info.service.get());
      }
      for (int i = 0; i < argc; ++i)
        std::printf("%s %s\n", services->getService(String(argv[i])) ? "found" : "null", argv[i]);
      if (services->uninitialize() == STATUS_FAILURE) code = 1;
    }
    std::fflush(stdout);
    root.deleteAllObjects();
  }
  return code;
}
