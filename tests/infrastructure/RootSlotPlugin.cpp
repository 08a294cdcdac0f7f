// A plug-in loaded by the root-slot test. It registers nothing under "GlobalRoot" and keeps
// a handle of its own on the key, as a separately built plug-in would.
#include "infrastructure/GlobalRoot.h"

extern "C" void* vxPluginRootSlot() {
  static Global<Vexa::WeakPtr<BaseGlobalRoot>> handle("GlobalRoot");
  return handle.get();
}

extern "C" void* vxPluginRoot() { return GlobalRoot::get(); }
