// A plug-in loaded by the Global test: reports where it finds the "descriptors" singleton.
#include "system/core/Global.h"
#include "tests_system_GlobalShared.h"

extern "C" void* vxPluginDescriptorsAddress() {
  static Global<GlobalSingleton> handle("descriptors");
  return handle.get();
}
