// settings_demo DIR: starts the framework as a process does (settings.json beside this
// executable, when there is one), prints the settings and the kernel module path, writes the
// settings into DIR and reads them back over other values.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/object/System.h"
#include "system/core/CommandLine.h"

namespace {
void print(const Settings& s) {
  std::printf("libraryPath: %s\n", s.libraryPath.c_str());
  std::printf("modulesPath: %s\n", s.modulesPath.c_str());
  std::printf("outputPath: %s\n", s.outputPath.c_str());
  std::printf("masterNodeHttpPort: %d\n", s.masterNodeHttpPort);
  std::printf("sessionNodesHttpPortFirst: %d\n", s.sessionNodesHttpPortFirst);
}
bool same(const Settings& a, const Settings& b) {
  return a.libraryPath == b.libraryPath && a.modulesPath == b.modulesPath && a.outputPath == b.outputPath &&
         a.masterNodeHttpPort == b.masterNodeHttpPort && a.sessionNodesHttpPortFirst == b.sessionNodesHttpPortFirst;
}
}  // namespace

int main(int argc, char** argv) {
  static const char* const kUsage =
      "usage: settings_demo DIR\n"
      "Starts the framework as a process does (settings.json beside the executable, when there\n"
      "is one), prints the settings, writes them into DIR and reads them back over other values.\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  if (argc != 2) return Vexa::commandLineError(kUsage, "settings_demo: one folder is needed");
  if (argv[1][0] == '-') return Vexa::commandLineError(kUsage, "settings_demo: unknown option %s", argv[1]);
  // The folder the settings go to is there before anything is printed: a run that cannot write
  // them says why, once.
  struct stat st{};
  const bool found = ::stat(argv[1], &st) == 0;
  if (!found || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "settings_demo: cannot write the settings into %s: %s\n", argv[1],
                 found ? "not a folder" : std::strerror(errno));
    return 1;
  }
  Settings& s = *settings().get();
  std::printf("initialize: %d\n", System::initialize());
  print(s);
  std::printf("kernelModulePath: %s\n", Path::getKernelModulePath().c_str());
  std::printf("rootPath: %s\n", Path::getRootPath().c_str());

  // The process settings written into DIR, read back over other values.
  const Settings before = s;
  Status w = System::writeSettings(Path(argv[1]), &s);
  std::printf("write: %d\n", w);
  if (w != STATUS_SUCCESS) std::fprintf(stderr, "settings_demo: cannot write %s/settings.json\n", argv[1]);
  Settings other;
  other.libraryPath = "/other/lib";
  other.masterNodeHttpPort = 1;
  System::setSettings(other);
  System::readSettings(Path(argv[1]), Path("/unused"));
  const bool equal = same(s, before);
  std::printf("round trip: %s\n", equal ? "equal" : "different");

  // A second start reads no file and leaves the registry as it was.
  const Path kernel = Path::getKernelModulePath();
  s.masterNodeHttpPort = 1;
  s.modulesPath = "/elsewhere";
  std::printf("initialize again: %d, port kept: %s, registry kept: %s\n", System::initialize(),
              s.masterNodeHttpPort == 1 ? "yes" : "no", Path::getKernelModulePath() == kernel ? "yes" : "no");
  return w == STATUS_SUCCESS && equal ? 0 : 1;
}
