#include "infrastructure/Services.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListSetDescriptor.h"
#include "framework/serialization/ObjectLoader.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"

namespace {
const char* const SERVICES_FOLDER = "Services";
const char* const PREVIOUS_LIST_FILE = "services.vexa";

// The text of name between the '/' number `index` and the next one ("" when absent).
String namePart(const String& name, int index) {
  int from = 0;
  for (int i = 0; i < index; ++i) {
    int slash = name.findIndexOfFirst('/', from);
    if (slash < 0) return String();
    from = slash + 1;
  }
  int end = name.findIndexOfFirst('/', from);
  return name.getSubString(from, (end < 0 ? name.getCount() : end) - from);
}
}  // namespace

Services::Services() { transient = true; }

Services::~Services() = default;

const Descriptor* Services::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* Services::getClassDescriptor() {
  return ClassDescriptorBuilder<Services, Object>::build("Services", [](auto& b) {
    b.field("plugins", &Services::plugins);
    b.field("mainService", &Services::mainService);
  });
}

// The Services folder is taken from where the executable lies and nowhere else: neither the
// working folder, nor the environment, nor a library path from the settings may point the
// process at other code to load.
Path Services::getBaseFolder() { return Posix::getProcessModulePath().append(SERVICES_FOLDER); }

Path Services::getPreviousListPath() { return Posix::getProcessModulePath().append(PREVIOUS_LIST_FILE); }

Status Services::initialize(bool preloadOnly) {
  baseFolder = getBaseFolder();
  previousListPath = getPreviousListPath();
  Log::debug("Loading services from \"%0\"", baseFolder);
  if (identifyPlugins() == STATUS_FAILURE) return VX_REPORT(STATUS_FAILURE, "identifyPlugins()");
  if (!preloadOnly) startAutorun();
  return STATUS_SUCCESS;
}

Status Services::startAutorun() {
  for (Link<Plugin>& link : plugins)
    if (Plugin* plugin = link.edit()) plugin->startAutorun();
  return STATUS_SUCCESS;
}

Status Services::identifyPlugins() {
  for (Vexa::Folder::Iterator entry(baseFolder, Vexa::Folder::Iterator::FILES); !entry.isEnd(); entry.next()) {
    if (!entry.isFile()) continue;
    String name;
    if (getPluginName(entry.getPath(), name) == STATUS_FAILURE) continue;
    listPlugin(createPlugin(name, entry.getPath()));
  }
  return STATUS_SUCCESS;
}

void Services::listPlugin(Plugin* plugin) {
  if (!plugin) return;
  Link<Plugin> link(plugin);
  if (plugins.findIndexOf(link) >= 0) {
    // A second library of the same plug-in name: the one listed first stays, and the
    // newcomer, which could not even be registered under its name, is not kept.
    disposeOf(plugin);
    return;
  }
  plugins.insertItem(link);
}

void Services::disposeOf(Plugin* plugin) {
  plugin->unregisterFromRoot();
  delete plugin;
}

Status Services::getPluginName(const Path& path, String& name) {
  const String extension = Posix::getLibExtension();
  if (!path.endsWith(extension)) return STATUS_FAILURE;
  const int slash = path.findIndexOfLast('/');
  const int start = slash + 1 + 3;
  const int end = path.getCount() - extension.getCount();
  // A file name of three characters or fewer before its extension leaves no plug-in name.
  if (start >= end) return STATUS_FAILURE;
  name = path.getSubString(start, end - start);
  return STATUS_SUCCESS;
}

Plugin* Services::createPlugin(const String& name, const Path& library) {
  Plugin* plugin = createChildObject<Plugin>(Name(name));
  plugin->setLibPath(library);
  auto describe = plugin->loadLib() == STATUS_SUCCESS
                      ? reinterpret_cast<VEXAPLUGIN_GET_SERVICES_INFOS>(plugin->lib.getProc("getServicesInfos"))
                      : nullptr;
  if (!describe || Status(describe(plugin)) == STATUS_FAILURE) {
    // An unusable library leaves no plug-in object behind; the library itself stays open.
    disposeOf(plugin);
    return nullptr;
  }
  plugin->updateInfos();
  Log::debug("  Plugin \"%0\": services informations retrieved", name);
  return plugin;
}

Plugin* Services::findPlugin(const String& pluginName) const {
  const Name key(String::format("%0/%1", getName().toString(), pluginName));
  Integer lo = 0, hi = plugins.getCount();
  while (lo < hi) {
    const Integer mid = (lo + hi) / 2;
    if (plugins.data[mid] < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < plugins.getCount() && plugins.data[lo] == key ? plugins.data[lo].edit() : nullptr;
}

Service* Services::getService(const String& name) {
  // A name without '/' names no service.
  Plugin* plugin = name.contains('/') ? findPlugin(namePart(name, 0)) : nullptr;
  if (!plugin) {
    Log::debug("Service %0 not found", name);
    return nullptr;
  }
  bool first = false;
  Service* service = plugin->getService(namePart(name, 1), first);
  if (first) Log::debug("Service %0 found", name);
  return service;
}

Status Services::preload() {
  if (initialize(true) == STATUS_FAILURE) return VX_REPORT(STATUS_FAILURE, "initialize(true)");
  for (Link<Plugin>& link : plugins) {
    Plugin* plugin = link.edit();
    if (!plugin || plugin->loadLib() == STATUS_FAILURE) return VX_REPORT(STATUS_FAILURE, "plugin->preload()");
    for (ServiceInfo& info : plugin->services)
      if (!info.getInstance()) info.initializeInstance(true);
  }
  return STATUS_SUCCESS;
}

Status Services::uninitialize() {
  for (Link<Plugin>& link : plugins) {
    Plugin* plug = link.edit();
    // Left to the tree: the acquisition service goes with the root's other objects, and the
    // model's step leaves it when the tree unloads it.
    if (!plug || plug->innerName.contains("DataAcquisition")) continue;
    if (plug->unload() == STATUS_FAILURE) return VX_REPORT(STATUS_FAILURE, "plug->unload()");
  }
  return STATUS_SUCCESS;
}

Status Services::appendService(const Path& library) {
  String name;
  if (getPluginName(library, name) == STATUS_FAILURE) return STATUS_FAILURE;
  listPlugin(createPlugin(name, library));
  return STATUS_SUCCESS;
}

Status Services::removeService(const String& name) {
  Plugin* plug = nullptr;
  for (Link<Plugin>& link : plugins)
    if (link && link->innerName.contains(name)) {
      plug = link.edit();
      break;
    }
  if (!plug) {
    Log::error("Did not find %0 service", name);
    return STATUS_FAILURE;
  }
  if (plug->unload() == STATUS_FAILURE) return VX_REPORT(STATUS_FAILURE, "plug->unload()");
  Log::debug("Removing %0 service", name);
  return plugins.removeItem(Link<Plugin>(plug)) > 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

Services* Services::getPreviousList() const {
  if (!FileSystem::fileExists(previousListPath)) return new Services();
  return ObjectLoader::loadFromFile<Services>(previousListPath);
}

bool Services::isUpToDate(const Plugin* plugin) {
  return plugin && DateTime::getFileModificationTime(plugin->libPath) == plugin->libFileTime;
}

void Services::updatePlugin(Plugin* plugin, const Path& library) {
  if (!plugin) return;
  plugin->libPath = library;
  plugin->updateInfos();
}

static const bool servicesRegistered = Services::getClassDescriptor() != nullptr;
