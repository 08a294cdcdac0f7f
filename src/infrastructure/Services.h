#pragma once
// The registry of the process's service plug-ins: finds the libraries in the "Services"
// folder beside the executable, describes and loads them, makes service instances at
// start-up (autorun) or at their first look-up by "Plugin/Service", and tears them down.
#include "infrastructure/MainExecution.h"
#include "infrastructure/Plugin.h"

class Services : public Object {
 public:
  using PluginList = ListSet<Link<Plugin>>;

  Services();
  // Releases the links and paths; the plug-ins stay in the object tree.
  ~Services() override;

  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();

  // Finds and describes the plug-ins, then (unless preloadOnly) starts the autorun
  // services. A missing folder, or libraries that cannot be used, are not failures.
  Status initialize(bool preloadOnly);
  Status load() { return initialize(false); }
  // Makes every service's instance without initialising any.
  Status preload();
  // Tears every activated service down, plug-in by plug-in, except those of plug-ins whose
  // name contains "DataAcquisition"; stops at the first failure.
  Status uninitialize();
  Status unload() { return uninitialize(); }
  // The service of "Plugin/Service", made at its first look-up; null when there is none.
  Service* getService(const String& name);
  Status startAutorun();
  // Adds the plug-in of one library file.
  Status appendService(const Path& library);
  // Unloads and unlists the first plug-in whose name contains name.
  Status removeService(const String& name);
  Status identifyPlugins();
  // A plug-in object named name under this one, described from library; null when the
  // library cannot be loaded or described (the object then stays unlisted).
  Plugin* createPlugin(const String& name, const Path& library);

  // The folder "Services" and the file "services.vexa" beside the executable.
  static Path getBaseFolder();
  static Path getPreviousListPath();
  // The list read from previousListPath (owned by the caller): an empty one when there is
  // no file, null when the file does not decode to a Services.
  Services* getPreviousList() const;
  static bool isUpToDate(const Plugin* plugin);
  static void updatePlugin(Plugin* plugin, const Path& library);
  // The plug-in name of a library path: the file name without its extension and without
  // its first three characters. -1 when the path is not a library or leaves no name.
  static Status getPluginName(const Path& path, String& name);

  // The listed plug-in of that name (the plug-in's own name, not its object path).
  Plugin* findPlugin(const String& pluginName) const;

  // The main execution a service launcher runs, null otherwise.
  Link<Vexa::MainExecution> mainService;
  Path baseFolder;
  Path previousListPath;
  PluginList plugins;

 private:
  // Lists a new plug-in unless one of its name is listed already.
  void listPlugin(Plugin* plugin);
  static void disposeOf(Plugin* plugin);
};
