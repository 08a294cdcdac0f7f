// The service launcher: a main execution run to its end under a stand-in root, the settings
// file and its failures in the order they are checked, and the settings class through the
// descriptor conformance kit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "RootFixtures.h"
#include "TestRoot.h"
#include "framework/ReflectedClassConformance.h"
#include "infrastructure/MainExecution.h"
#include "infrastructure/ServiceLauncher.h"
#include "infrastructure/Services.h"

namespace {
using Clock = std::chrono::steady_clock;

// A root that hands out the services the test put in it.
class LauncherRoot : public TestRoot {
 public:
  LauncherRoot() { TestRoot::services = &registry; }
  Service* getServiceInstance(const String& name) override {
    auto found = offered.find(name.get());
    return found == offered.end() ? nullptr : found->second;
  }
  Services registry;
  std::map<std::string, Service*> offered;
};

// A main execution that stops itself after stopAfter updates, or fails its update number
// failOn, and records what it saw at each update.
class ScriptedMain : public Vexa::MainExecution {
 public:
  ScriptedMain(LauncherRoot& root, int stopAfter, int failOn = 0) : root(root), stopAfter(stopAfter), failOn(failOn) {}
  Status update() override {
    times.push_back(Clock::now());
    seenAsMain.push_back(root.registry.mainService.get() == this);
    passes.fetch_add(1);
    if (int(times.size()) == failOn) return STATUS_FAILURE;
    if (int(times.size()) >= stopAfter) stop();
    return STATUS_SUCCESS;
  }
  Status uninitialize() override {
    ++uninitialized;
    mainWhenUninitialized = root.registry.mainService.get() == this;
    return STATUS_SUCCESS;
  }
  LauncherRoot& root;
  const int stopAfter;
  const int failOn;
  std::vector<Clock::time_point> times;
  std::vector<bool> seenAsMain;
  int uninitialized = 0;
  bool mainWhenUninitialized = false;
  // Updates so far, for a test on another thread.
  std::atomic<int> passes{0};
};

// A folder of its own for settings files, removed with the test.
struct SettingsFolder {
  SettingsFolder() {
    char tmpl[] = "/tmp/vx_launcher_XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    path = made ? made : "";
  }
  ~SettingsFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  // A text-format file with the given body lines under the header.
  std::string write(const std::string& name, const std::string& body) {
    const std::string file = path + "/" + name;
    std::ofstream(file) << "VEXA-1.0 Object\n" << body;
    return file;
  }
  std::string path;
};

// Keeps the process's data path for the scope.
struct DataPathGuard {
  Path saved = Path::getDataPath();
  ~DataPathGuard() { Path::setDataPath(saved); }
};

// What a launch left behind: the updates it ran, the uninitialisations, and the root's main
// service.
void expectLeft(const ScriptedMain& main, size_t updates, int uninitialized, const Service* mainService) {
  EXPECT_EQ(main.times.size(), updates);
  EXPECT_EQ(main.uninitialized, uninitialized);
  EXPECT_EQ(main.root.registry.mainService.get(), mainService);
}

std::string settingsBody(const char* service, const char* data) {
  std::string body = "ServiceLauncherSettings {\n";
  if (service) body += std::string("  serviceToRun=\"") + service + "\"\n";
  if (data) body += std::string("  dataPath=\"") + data + "\"\n";
  return body + "}\n";
}

}  // namespace

TEST(ServiceLauncher, RunsTheMainExecutionUntilItStopsThenUninitialisesIt) {
  DataPathGuard dataPath;
  SettingsFolder folder;
  LauncherRoot root;
  ScriptedMain main(root, 5);
  root.offered["Samples/Main"] = &main;
  const std::string file = folder.write("launch.txt", settingsBody("Samples/Main", folder.path.c_str()));

  ASSERT_EQ(ServiceLauncher().launch(&root, Path(file.c_str())), STATUS_SUCCESS);
  EXPECT_STREQ(Path::getDataPath().get(), folder.path.c_str());
  ASSERT_EQ(main.times.size(), 5u);
  // A full period lies between two updates: the sleep follows each one.
  for (size_t i = 1; i < main.times.size(); ++i)
    EXPECT_GE(main.times[i] - main.times[i - 1], std::chrono::milliseconds(100)) << "update " << i + 1;
  EXPECT_EQ(main.seenAsMain, std::vector<bool>(5, true));
  EXPECT_EQ(main.uninitialized, 1);
  EXPECT_TRUE(main.mainWhenUninitialized);
  EXPECT_FALSE(root.registry.mainService);
}

TEST(ServiceLauncher, AServiceThatIsNotRunningIsOnlyUninitialised) {
  DataPathGuard dataPath;
  LauncherRoot root;
  ScriptedMain main(root, 5);
  main.running = false;
  root.offered["Samples/Main"] = &main;
  EXPECT_EQ(ServiceLauncher().launch(&root, Path("/tmp"), String("Samples/Main")), STATUS_SUCCESS);
  expectLeft(main, 0, 1, nullptr);
}

// A root that has no services registry yet has nowhere to record the main service: the
// service still runs to its end.
TEST(ServiceLauncher, ARootWithoutServicesStillRunsTheService) {
  DataPathGuard dataPath;
  LauncherRoot root;
  root.TestRoot::services = nullptr;
  ScriptedMain main(root, 2);
  root.offered["Samples/Main"] = &main;
  EXPECT_EQ(ServiceLauncher().launch(&root, Path("/tmp"), String("Samples/Main")), STATUS_SUCCESS);
  expectLeft(main, 2, 1, nullptr);
  EXPECT_EQ(main.seenAsMain, std::vector<bool>(2, false));
}

// Another thread clears running through the object interface, as a remote caller would.
TEST(ServiceLauncher, ARunningFieldWrittenFromAnotherThreadEndsTheLoop) {
  DataPathGuard dataPath;
  LauncherRoot root;
  ScriptedMain main(root, 1 << 30);
  root.offered["Samples/Main"] = &main;
  Status result = STATUS_FAILURE;
  std::thread launcher([&] { result = ServiceLauncher().launch(&root, Path("/tmp"), String("Samples/Main")); });
  while (main.passes.load() == 0) std::this_thread::yield();
  EXPECT_EQ(main.setProperty("running", "false"), STATUS_SUCCESS);
  launcher.join();
  EXPECT_EQ(result, STATUS_SUCCESS);
  expectLeft(main, main.times.size(), 1, nullptr);
}

// Each failure in the order the launcher checks: a file that offends several checks names
// the first.
TEST(ServiceLauncher, SettingsFailuresInTheirOrder) {
  DataPathGuard dataPath;
  SettingsFolder folder;
  const Path before("/tmp/vx_launcher_untouched");
  struct Case {
    const char* what;
    std::string file;       // empty: a file that does not exist
    bool withRoot;
    const char* service;    // what the root offers as "Samples/Main": "main", "plain" or none
    std::vector<std::string> messages;  // the launcher's lines, in order
    bool dataPathSet;
  };
  const std::string missing = folder.path + "/absent.txt";
  const Case cases[] = {
      {"missing file", missing, true, "main", {"File not found: " + missing, "Unable to read '" + missing + "'"}, false},
      {"another class", folder.write("other.txt", "Services {\n}\n"), true, "main", {"Unable to read '" + folder.path + "/other.txt'"}, false},
      {"neither field", folder.write("empty.txt", settingsBody(nullptr, nullptr)), false, "main", {"nothing to start"}, false},
      {"no data path", folder.write("nodata.txt", settingsBody("Samples/Main", nullptr)), true, "main", {"no data path"}, false},
      {"no root", folder.write("noroot.txt", settingsBody("Samples/Main", folder.path.c_str())), false, "main", {"no root"}, false},
      {"not a main execution", folder.write("plain.txt", settingsBody("Samples/Main", folder.path.c_str())), true, "plain", {"unable to start"}, true},
      {"unknown service", folder.write("unknown.txt", settingsBody("Samples/Nope", folder.path.c_str())), true, "main", {"unable to start"}, true},
  };
  const std::vector<std::string> all{"File not found", "Unable to read", "nothing to start", "no data path", "no root", "unable to start"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Path::setDataPath(before);
    LauncherRoot root;
    ScriptedMain main(root, 5);
    Service plain;
    if (std::string(c.service) == "main") root.offered["Samples/Main"] = &main;
    if (std::string(c.service) == "plain") root.offered["Samples/Main"] = &plain;
    roots_test::RootLog log;
    EXPECT_EQ(ServiceLauncher().launch(c.withRoot ? &root : nullptr, Path(c.file.c_str())), STATUS_FAILURE);
    std::vector<std::string> seen;
    for (auto& line : log.lines)
      for (auto& part : all)
        if (line.text.find(part) != std::string::npos) seen.push_back(line.text.substr(0, line.text.find_last_not_of('\n') + 1));
    EXPECT_EQ(seen, c.messages);
    if (c.messages.size() == 2) {
      EXPECT_EQ(log.count("File not found", Log::ERROR), 1);
    }
    EXPECT_EQ(log.count(c.messages.back(), Log::DEBUG), 1);
    EXPECT_STREQ(Path::getDataPath().get(), c.dataPathSet ? folder.path.c_str() : before.get());
    expectLeft(main, 0, 0, nullptr);
  }
}

// An update that fails ends the launch after two full periods; the service stays the main
// one and is not uninitialised.
TEST(ServiceLauncher, AnUpdateFailingOnItsThirdCallLeavesTheServiceInPlace) {
  DataPathGuard dataPath;
  SettingsFolder folder;
  LauncherRoot root;
  ScriptedMain main(root, 5, 3);
  root.offered["Samples/Main"] = &main;
  const std::string file = folder.write("launch.txt", settingsBody("Samples/Main", folder.path.c_str()));
  roots_test::RootLog log;
  EXPECT_EQ(ServiceLauncher().launch(&root, Path(file.c_str())), STATUS_FAILURE);
  EXPECT_EQ(log.count("mainExec->update()"), 1);
  expectLeft(main, 3, 0, &main);
  ASSERT_EQ(main.times.size(), 3u);
  EXPECT_GE(main.times[2] - main.times[0], std::chrono::milliseconds(200));
  root.registry.mainService = nullptr;
}

template <>
struct ConformanceTraits<ServiceLauncherSettings> {
  static constexpr const char* name = "ServiceLauncherSettings";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const ServiceLauncherSettings& s) {
    EXPECT_TRUE(s.getName().isEmpty());
    EXPECT_FALSE(s.getParent());
    EXPECT_FALSE(s.transient || s.placeholder || s.notPersistent);
    EXPECT_TRUE(s.serviceToRun.isEmpty());
    EXPECT_TRUE(s.dataPath.isEmpty());
  }
  static void fill(ServiceLauncherSettings& s) {
    s.setName(Name("launch"));
    s.notPersistent = true;
    s.serviceToRun = "Samples/Main";
    s.dataPath = "/opt/x/data";
  }
  static void expectCopied(const ServiceLauncherSettings& to, const ServiceLauncherSettings& from) {
    EXPECT_EQ(to.getName(), from.getName());
    EXPECT_EQ(to.notPersistent, from.notPersistent);
    EXPECT_EQ(to.serviceToRun, from.serviceToRun);
    EXPECT_EQ(to.dataPath, from.dataPath);
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(LauncherSettings, ReflectedClass, ::testing::Types<ServiceLauncherSettings>);

TEST(ServiceLauncherSettingsFields, ReflectedUnderTheirNames) {
  const Descriptor* type = ServiceLauncherSettings::getClassDescriptor();
  for (auto [field, typeName] : {std::pair{"serviceToRun", "String"}, std::pair{"dataPath", "Path"}}) {
    const Field* f = type->getField(field);
    ASSERT_TRUE(f && f->getType()) << field;
    EXPECT_STREQ(f->getType()->getClassName().get(), typeName) << field;
  }
}
