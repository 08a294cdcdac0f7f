#pragma once
// One service plug-in: a shared library in the "Services" folder, the services it offers
// and its instance-creation entry point. The plug-in library receives this object and
// fills it, so its layout is shared with every plug-in built against this library.
#include "infrastructure/ServiceInfo.h"
#include "system/containers/ListSet.h"
#include "system/core/Posix.h"
#include "system/text/DateTime.h"
#include "system/text/Path.h"

class Plugin;

// The entry points a plug-in library exports unmangled.
extern "C" {
// "initialize": prepares the library; failure refuses it.
typedef ApiStatus (*VEXAPLUGIN_INIT)(Plugin* plugin);
// "getServicesInfos": describes each service with Plugin::registerService.
typedef ApiStatus (*VEXAPLUGIN_GET_SERVICES_INFOS)(Plugin* plugin);
// "createInstance": a new service of that name in *instance, owned by the caller.
typedef ApiStatus (*VEXAPLUGIN_CREATE_SERVICE)(const String& serviceName, Service** instance);
}

class Plugin : public Object {
 public:
  using ServiceList = ListSet<ServiceInfo>;

  Plugin();
  // Frees the fields only: the library stays loaded and the instances are untouched.
  ~Plugin() override;

  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();

  // libPath and the file's modification time.
  void setLibPath(const Path& path);
  // Opens the library once and runs its "initialize"; later calls only check.
  Status loadLib();
  // The library's "getServicesInfos".
  Status getInfos();
  // Points every description back at this plug-in.
  void updateInfos();
  // For the library: adds a copy of the description unless its service is listed.
  void registerService(const ServiceInfo& info);
  void setVersion(const String& text) { version = text; }
  const String& getPluginName() const { return innerName; }
  // The description of that service; null when the plug-in lists none.
  ServiceInfo* getServiceInfo(const String& name);
  // The instance of a listed service, made at the first look-up; firstGet tells whether
  // this was the first look-up. Null when the library or the service is missing.
  Service* getService(const String& name, bool& firstGet);
  // A new, unnamed and uninitialised instance recorded nowhere; null on any failure.
  Service* createServiceInstance(const String& name);
  // Loads the library and makes every missing instance without initialising it.
  Status preload();
  // Tears down every instance in service order, stopping at the first failure.
  Status unload();
  // Starts every autorun service.
  void startAutorun();

  String innerName;
  String version;
  Path libPath;
  DateTime libFileTime;
  Posix::Lib lib;
  ServiceList services;
  VEXAPLUGIN_CREATE_SERVICE createInstanceFct = nullptr;
};
