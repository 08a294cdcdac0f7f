// The framework settings: their defaults, the settings file read with its paths resolved, the
// file written and read back, and files that cannot be read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "framework/LogCapture.h"
#include "framework/ReflectedClassConformance.h"
#include "framework/ScratchDir.h"
#include "framework/object/System.h"
#include "framework/reflection/Field.h"
#include "system/core/Posix.h"

template <>
struct ConformanceTraits<Settings> {
  static constexpr const char* name = "Settings";
  using Base = void;
  using Derived = void;
  static void expectDefault(const Settings& s) {
    EXPECT_TRUE(s.libraryPath.isEmpty());
    EXPECT_EQ(s.modulesPath, "/usr/rodizo");
    EXPECT_EQ(s.outputPath, Posix::getCurrentFolder());
    EXPECT_EQ(s.masterNodeHttpPort, 17510);
    EXPECT_EQ(s.sessionNodesHttpPortFirst, 17511);
    EXPECT_FALSE(s.isInit);
  }
  static void fill(Settings& s) {
    s.libraryPath = "/opt/lib";
    s.modulesPath = "/opt/mods";
    s.outputPath = "/var/out";
    s.masterNodeHttpPort = 1;
    s.sessionNodesHttpPortFirst = 2;
    s.isInit = true;
  }
  // The whole-value copy takes isInit too; only setSettings leaves it.
  static void expectCopied(const Settings& to, const Settings& from) {
    EXPECT_EQ(to.libraryPath, from.libraryPath);
    EXPECT_EQ(to.modulesPath, from.modulesPath);
    EXPECT_EQ(to.outputPath, from.outputPath);
    EXPECT_EQ(to.masterNodeHttpPort, from.masterNodeHttpPort);
    EXPECT_EQ(to.sessionNodesHttpPortFirst, from.sessionNodesHttpPortFirst);
    EXPECT_EQ(to.isInit, from.isInit);
  }
};
INSTANTIATE_TYPED_TEST_SUITE_P(Settings, ReflectedClass, ::testing::Types<Settings>);

namespace {

// The process settings are one per process: each test starts from the defaults and leaves
// them as it found them.
class ProcessSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = *settings().get();
    *settings().get() = Settings();
  }
  void TearDown() override { *settings().get() = saved; }
  static Settings& current() { return *settings().get(); }
  static void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  // The serializer's document around one Settings structure.
  static std::string document(const std::string& fields) {
    return "[{\"version\":2},{\"Settings\":{" + fields + "}}]";
  }
  Settings saved;
  ScratchDir dir;
};

TEST_F(ProcessSettings, FirstReaderGetsTheDefaults) {
  EXPECT_TRUE(current().libraryPath.isEmpty());
  EXPECT_EQ(current().modulesPath, "/usr/rodizo");
  EXPECT_EQ(current().masterNodeHttpPort, 17510);
  EXPECT_EQ(current().sessionNodesHttpPortFirst, 17511);
  EXPECT_EQ(settings().get(), settings().get());
}

TEST_F(ProcessSettings, FieldsPeersCannotWrite) {
  const Descriptor* type = Settings::getClassDescriptor();
  ASSERT_EQ(type->getFields().getCount(), 5);  // isInit is not reflected
  struct Case {
    const char* field;
    bool remoteWritable;
  } cases[] = {{"libraryPath", false},
               {"modulesPath", false},
               {"outputPath", false},
               {"masterNodeHttpPort", true},
               {"sessionNodesHttpPortFirst", true}};
  for (const Case& c : cases) {
    const Field* f = type->getField(c.field);
    ASSERT_TRUE(f) << c.field;
    EXPECT_EQ(f->remoteWritable, c.remoteWritable) << c.field;
    EXPECT_EQ(f->uiDescription, "No description") << c.field;
    EXPECT_TRUE(f->uiName.isEmpty()) << c.field;
  }
}

// Each file holds only the fields named; base is where relative library paths start.
TEST_F(ProcessSettings, ReadResolvesThePaths) {
  setenv("VX_SETTINGS_TEST_ROOT", "/srv/rt", 1);
  const std::string cwd = Posix::getCurrentFolder().c_str();
  struct Case {
    const char* what;
    std::string fields;
    const char* base;
    const char* library;
    const char* modules;
    std::string output;
    int masterPort;
  } cases[] = {
      {"relative library, relative modules", R"("libraryPath":"../lib","modulesPath":"kmods")", "/a/bin",
       "/a/lib", "/a/lib/kmods", cwd, 17510},
      {"each leading ./ dropped, each ../ climbs", R"("libraryPath":"./.././../x","modulesPath":"./m")", "/a/b/c",
       "/a/x", "/a/x/m", cwd, 17510},
      {"climbing above the root stops there", R"("libraryPath":"../../../../lib")", "/a", "/lib", "/usr/rodizo", cwd,
       17510},
      {"inner .. and . are taken out", R"("libraryPath":"/opt/app/../rt/./lib//","modulesPath":"../mods")", "/x",
       "/opt/rt/lib", "/opt/rt/mods", cwd, 17510},
      {"environment variables", R"("libraryPath":"${VX_SETTINGS_TEST_ROOT}/lib","modulesPath":"$(VX_SETTINGS_TEST_ROOT)/k","outputPath":"$VX_SETTINGS_TEST_ROOT/out")",
       "/x", "/srv/rt/lib", "/srv/rt/k", "/srv/rt/out", 17510},
      {"only the ports: library kept, modules the default", R"("masterNodeHttpPort":18000,"sessionNodesHttpPortFirst":18001)",
       "/a", "/kept/lib", "/usr/rodizo", cwd, 18000},
      {"empty output path is the current folder", R"("libraryPath":"/l","outputPath":"")", "/a", "/l",
       "/usr/rodizo", cwd, 17510},
      {"relative output path from the current folder", R"("libraryPath":"/l","outputPath":"out/../results")", "/a",
       "/l", "/usr/rodizo", cwd + "/results", 17510},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    current() = Settings();
    current().libraryPath = "/kept/lib";
    current().isInit = true;
    writeFile(dir / "settings.json", document(c.fields));
    System::readSettings(Path(dir.path.c_str()), Path(c.base));
    EXPECT_EQ(current().libraryPath, c.library);
    EXPECT_EQ(current().modulesPath, c.modules);
    EXPECT_EQ(current().outputPath, c.output.c_str());
    EXPECT_EQ(current().masterNodeHttpPort, c.masterPort);
    EXPECT_TRUE(current().isInit);
  }
  unsetenv("VX_SETTINGS_TEST_ROOT");
}

TEST_F(ProcessSettings, MissingFileChangesNothingAndSaysNothing) {
  LogCapture log(Log::ERROR | Log::WARNING | Log::INFO);
  current().libraryPath = "/before";
  System::readSettings(Path(dir.path.c_str()), Path("/x"));
  System::readSettings(Path((dir / "absent").c_str()), Path("/x"));
  EXPECT_EQ(current().libraryPath, "/before");
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(ProcessSettings, UnreadableFileIsLoggedAndTheValuesStay) {
  const std::string file = dir / "settings.json";
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty file", ""},
      {"not JSON", "libraryPath = /etc"},
      {"another class", R"([{"version":2},{"Field":{"uiName":"x"}}])"},
      {"a list, no structure", R"([1,2,3])"},
      {"binary bytes", std::string("\x00\xff\xfe{\x01", 5)},
      {"cut short", R"([{"version":2},{"Settings":{"libraryPath":"/cut")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Settings before;
    before.libraryPath = "/before/lib";
    before.modulesPath = "/before/mods";
    before.masterNodeHttpPort = 1234;
    current() = before;
    writeFile(file, c.content);
    System::readSettings(Path(dir.path.c_str()), Path("/x"));
    EXPECT_EQ(log.count(("Unable to read settings from " + file).c_str()), 1);
    EXPECT_EQ(current().libraryPath, before.libraryPath);
    EXPECT_EQ(current().modulesPath, before.modulesPath);
    EXPECT_EQ(current().outputPath, before.outputPath);
    EXPECT_EQ(current().masterNodeHttpPort, before.masterNodeHttpPort);
  }
}

// Ports come from the file only when they are ports; the others keep what is in force.
TEST_F(ProcessSettings, PortsOutsideTheRangeAreRefused) {
  struct Case {
    int read;
    bool accepted;
  } cases[] = {{1, true}, {65535, true}, {0, false}, {-1, false}, {65536, false}, {70000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read);
    LogCapture log;
    current() = Settings();
    current().masterNodeHttpPort = 17600;
    current().sessionNodesHttpPortFirst = 17601;
    writeFile(dir / "settings.json", document("\"masterNodeHttpPort\":" + std::to_string(c.read) +
                                              ",\"sessionNodesHttpPortFirst\":" + std::to_string(c.read)));
    System::readSettings(Path(dir.path.c_str()), Path("/x"));
    EXPECT_EQ(current().masterNodeHttpPort, c.accepted ? c.read : 17600);
    EXPECT_EQ(current().sessionNodesHttpPortFirst, c.accepted ? c.read : 17601);
    EXPECT_EQ(log.count("is not a port from 1 to 65535"), c.accepted ? 0 : 2);
  }
}

TEST_F(ProcessSettings, SetCopiesAllButIsInit) {
  Settings other;
  ConformanceTraits<Settings>::fill(other);
  ASSERT_TRUE(other.isInit);
  EXPECT_EQ(System::setSettings(other), STATUS_SUCCESS);
  EXPECT_FALSE(current().isInit);
  current().isInit = true;
  ConformanceTraits<Settings>::expectCopied(current(), other);
  EXPECT_EQ(System::setSettings(current()), STATUS_SUCCESS);
  ConformanceTraits<Settings>::expectCopied(current(), other);

  current().clearInit();
  EXPECT_TRUE(current().libraryPath.isEmpty());
  EXPECT_TRUE(current().outputPath.isEmpty());
  EXPECT_EQ(current().modulesPath, other.modulesPath);
  EXPECT_EQ(current().masterNodeHttpPort, other.masterNodeHttpPort);
  EXPECT_FALSE(current().isInit);
}

TEST_F(ProcessSettings, WrittenFileReadsBack) {
  Settings written;
  written.libraryPath = "/opt/rt/lib";
  written.modulesPath = "/opt/rt/mods";
  written.outputPath = "/var/rt out";
  written.masterNodeHttpPort = 20000;
  written.sessionNodesHttpPortFirst = 20001;
  // One '/' between folder and file, whether the folder ends with one or not.
  for (std::string folder : {dir.path, dir.path + "/"}) {
    SCOPED_TRACE(folder);
    std::remove((dir / "settings.json").c_str());
    ASSERT_EQ(System::writeSettings(Path(folder.c_str()), &written), STATUS_SUCCESS);
    current() = Settings();
    System::readSettings(Path(folder.c_str()), Path("/x"));
    ConformanceTraits<Settings>::expectCopied(current(), written);
  }
  EXPECT_EQ(System::getSettingsFilePath(Path((dir.path + "/").c_str())), (dir / "settings.json").c_str());
  EXPECT_EQ(System::getSettingsFilePath(Path()), "settings.json");
}

TEST_F(ProcessSettings, WriteIntoAMissingFolderFails) {
  EXPECT_EQ(System::writeSettings(Path((dir / "no/such").c_str()), &current()), STATUS_FAILURE);
}

TEST_F(ProcessSettings, EmptyFolderMeansTheCurrentOne) {
  const Path previous = Posix::getCurrentFolder();
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  current().masterNodeHttpPort = 17600;
  Status written = System::writeSettings(Path(), &current());
  current().masterNodeHttpPort = 1;
  System::readSettings(Path(), Path("/x"));
  ASSERT_EQ(chdir(previous.c_str()), 0);
  EXPECT_EQ(written, STATUS_SUCCESS);
  EXPECT_EQ(current().masterNodeHttpPort, 17600);
}

}  // namespace

namespace {
TEST(SettingsValue, TextChangesOnlyTheMembersItNames) {
  const Descriptor* type = Settings::getClassDescriptor();
  Settings s;
  ConformanceTraits<Settings>::fill(s);
  const Settings before = s;
  String text(R"([{"version":2},{"Settings":{"masterNodeHttpPort":18000}}])");
  ASSERT_EQ(type->set(Instance(&s, type), Instance(&text, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(s.masterNodeHttpPort, 18000);
  s.masterNodeHttpPort = before.masterNodeHttpPort;
  ConformanceTraits<Settings>::expectCopied(s, before);
}
}  // namespace
