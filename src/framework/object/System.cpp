#include "framework/object/System.h"

#include <cstdio>
#include <cstdlib>

#include "framework/reflection/Descriptors.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/Serializer.h"
#include "system/core/Log.h"
#include "system/core/Posix.h"
#include "system/io/Stream.h"

namespace {
Settings& processSettings() { return *settings().get(); }

// The folder joined with a file name by the path rule (one '/' between them).
Path joined(const Path& folder, const char* name) {
  if (folder.isEmpty()) return Path(name);
  Path path(folder);
  return path.append(name);
}
}  // namespace

namespace {
// A port from the file outside 1..65535 would be bound or counted from as it stands (and cut
// to 16 bits by the socket calls): the value in force stays, and the file's is reported.
void keepValidPort(Integer& read, Integer current, const char* field, const Path& file) {
  if (read >= 1 && read <= 65535) return;
  Log::logFormat(Log::ERROR, "Settings: %0 %1 in %2 is not a port from 1 to 65535; %3 is kept", field, read, file,
                 current);
  read = current;
}
}  // namespace

namespace {
// VX_NODE_ROOT_PORT names the node root's port (and its sessions' first port, the next one) for
// the processes of one run (a host program and the model it starts, a test and its node), so
// that runs side by side each have a node of their own whatever the settings file beside the
// shared executables says.
void overrideRootPort(Settings& s) {
  const char* text = std::getenv("VX_NODE_ROOT_PORT");
  if (!text || !*text) return;
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  if (*end != '\0' || port < 1 || port > 65535) {
    Log::logFormat(Log::ERROR, "Settings: VX_NODE_ROOT_PORT %0 is not a port from 1 to 65535; %1 is kept", String(text),
                   s.masterNodeHttpPort);
    return;
  }
  s.masterNodeHttpPort = Integer(port);
  // Its sessions take the ports just above it, not the settings' window another node may use.
  s.sessionNodesHttpPortFirst = Integer(port < 65535 ? port + 1 : port);
}
}  // namespace

Path System::getSettingsFilePath(const Path& folder) { return joined(folder, SETTINGS_FILE_NAME); }

Status System::setSettings(const Settings& from) {
  Settings& to = processSettings();
  if (&to == &from) return STATUS_SUCCESS;
  to.modulesPath = from.modulesPath;
  to.outputPath = from.outputPath;
  to.masterNodeHttpPort = from.masterNodeHttpPort;
  to.sessionNodesHttpPortFirst = from.sessionNodesHttpPortFirst;
  to.libraryPath = from.libraryPath;
  return STATUS_SUCCESS;
}

void System::readSettings(const Path& folder, const Path& base) {
  const Path file = getSettingsFilePath(folder);
  if (!FileSystem::fileExists(file)) return;
  Settings* loaded = const_cast<Settings*>(InstanceLoader<Settings>::loadFromFile<JsonDecoder>(file));
  if (!loaded) {
    Log::logFormat(Log::ERROR, "Unable to read settings from %0", file);
    return;
  }
  // Paths come out whole and without "." or ".." parts, so that what they name is plain to see
  // in the registry and in the logs.
  if (!loaded->libraryPath.isEmpty()) {
    loaded->libraryPath.expandEnvVars().makeAbsolute(base).canonicalize();
  } else {
    loaded->libraryPath = processSettings().libraryPath;
  }
  loaded->modulesPath.expandEnvVars().makeAbsolute(loaded->libraryPath).canonicalize();
  if (loaded->outputPath.isEmpty()) {
    loaded->outputPath = Posix::getCurrentFolder();
  } else {
    // A relative output folder is the one it names from where the process reads its settings.
    loaded->outputPath.expandEnvVars().makeAbsolute(Posix::getCurrentFolder()).canonicalize();
  }
  keepValidPort(loaded->masterNodeHttpPort, processSettings().masterNodeHttpPort, "masterNodeHttpPort", file);
  keepValidPort(loaded->sessionNodesHttpPortFirst, processSettings().sessionNodesHttpPortFirst,
                "sessionNodesHttpPortFirst", file);
  setSettings(*loaded);
  Settings::getClassDescriptor()->deleteInstance(loaded);
}

Status System::writeSettings(const Path& folder, const Settings* from) {
  Instance instance;
  if (from) instance.set(const_cast<Settings*>(from), Settings::getClassDescriptor());
  // Written beside the file and renamed over it: a write that fails half-way leaves the
  // previous file, never a cut-short one that the next start would half read.
  const Path file = getSettingsFilePath(folder);
  Path written(file);
  written.String::append(".new");
  Serializer serializer;
  Status s = serializer.save(instance, written, nullptr);
  if (s == STATUS_SUCCESS && ::rename(written.c_str(), file.c_str()) != 0) s = STATUS_FAILURE;
  if (s == STATUS_FAILURE) FileSystem::deleteFile(written);
  return s;
}

Status System::initialize() {
  Posix::initApplicationTime();
  Descriptors::registerBaseTypes();
  Settings& s = processSettings();
  if (s.libraryPath.isEmpty()) {
    const Path folder = Posix::getProcessModulePath();
    s.libraryPath = folder;
    s.modulesPath = folder;
    readSettings(folder, folder);
    overrideRootPort(s);
    if (!Posix::isFolder(s.libraryPath)) return STATUS_FAILURE;
  }
  if (!s.isInit) {
    s.isInit = true;
    Path::setRootPath(s.libraryPath);
    Path::setModulePath(s.libraryPath);
    Path::setOutputPath(s.outputPath);
    Path::setKernelModulePath(joined(s.modulesPath, "modules"));
    Path::initializeCommonPaths();
  }
  return STATUS_SUCCESS;
}
