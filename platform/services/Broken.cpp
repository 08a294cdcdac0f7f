// Sample service plug-in "Broken": it describes a service but exports no "initialize", so
// the services registry refuses it.
#include "infrastructure/Plugin.h"

extern "C" {

ApiStatus getServicesInfos(Plugin* plugin) {
  ServiceInfo info;
  info.service = "Broken";
  info.autorun = true;
  plugin->registerService(info);
  return STATUS_SUCCESS;
}

ApiStatus createInstance(const String&, Service** instance) {
  if (!instance) return STATUS_FAILURE;
  *instance = new Service();
  return STATUS_SUCCESS;
}
}
