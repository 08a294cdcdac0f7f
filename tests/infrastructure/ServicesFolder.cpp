// The services registry over a real "Services" folder. The registry takes that folder from
// the executable's location only, so each scenario copies this test program into a scratch
// folder, lays out Services/ beside it and runs the copy with one InFolder test selected;
// the InFolder tests skip themselves in an ordinary run. The single-framework checks and
// the symbol checks run here directly.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/LogCapture.h"
#include "framework/ScratchDir.h"
#include "framework/object/Objects.h"
#include "framework/reflection/Descriptors.h"
#include "infrastructure/MainExecution.h"
#include "infrastructure/Services.h"
#include "system/core/Globals.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const INNER = "VX_SERVICES_IN_FOLDER";

std::string binaryDir() {
  const char* dir = std::getenv("VX_BINARY_DIR");
  return dir ? dir : ".";
}
std::string samples() { return binaryDir() + "/bin/samples/"; }
std::string testPlugins() { return binaryDir() + "/tests/plugins/"; }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What one scenario puts into Services/: a file copied from a built library (or written
// with the given text), under the given name.
struct Entry {
  std::string from;  // a built library; empty for a text file
  std::string name;  // relative to Services/; a '/' in it makes the sub-folder
  std::string text = "";
};

// A scratch folder holding a copy (or hard link) of program and, beside it, Services/ with
// the entries (none with missingFolder) and "services.vexa" with the given text (none when
// empty). Removed with everything in it.
struct Layout {
  ScratchDir scratch;
  std::string program;
  Layout(const std::string& from, const std::vector<Entry>& entries, bool missingFolder = false,
         const std::string& beside = "") {
    const fs::path services = fs::path(scratch.path) / "Services";
    if (!missingFolder) fs::create_directories(services);
    for (const Entry& e : entries) {
      fs::create_directories((services / e.name).parent_path());
      if (e.from.empty())
        std::ofstream(services / e.name) << e.text;
      else
        fs::copy_file(e.from, services / e.name);
    }
    if (!beside.empty()) std::ofstream(scratch / "services.vexa") << beside;
    program = scratch / fs::path(from).filename().string();
    std::error_code linked;
    fs::create_hard_link(from, program, linked);
    if (linked) fs::copy_file(from, program);
  }

  // Runs the program with the arguments (and this test's environment plus extraEnv); its
  // standard output, and with mergeErrors its standard error, end up in *output.
  int run(const std::vector<std::string>& args, std::string* output, bool mergeErrors,
          const std::string& extraEnv = "") {
    const std::string file = scratch / "output.txt";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    if (!extraEnv.empty()) env.push_back(extraEnv);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (mergeErrors) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid) return -1;
    *output = readFile(file);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

// Runs this program's copy from a scratch folder with Services/ laid out, selecting one
// InFolder test, which must run and pass.
void runInFolder(const std::string& test, const std::vector<Entry>& entries, bool missingFolder = false,
                 const std::string& beside = "") {
  Layout layout(self(), entries, missingFolder, beside);
  std::string text;
  EXPECT_EQ(layout.run({"--gtest_filter=InFolder." + test}, &text, true, std::string(INNER) + "=1"), 0) << text;
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

bool inFolder() { return std::getenv(INNER) != nullptr; }

// A tree with a services registry, deleted with everything that hangs under it.
struct Tree {
  Objects root{"root"};
  Services* services = root.createChildObject<Services>(Name("services"));
  ~Tree() { root.deleteAllObjects(); }

  std::set<std::string> pluginNames() const {
    std::set<std::string> names;
    for (const Link<Plugin>& p : services->plugins) names.insert(p->getPluginName().get());
    return names;
  }
  ServiceInfo* info(const char* plugin, const char* service) const {
    Plugin* p = services->findPlugin(plugin);
    return p ? p->getServiceInfo(service) : nullptr;
  }
};

const int ALL_LEVELS = Log::DEBUG | Log::INFO | Log::WARNING | Log::ERROR;

}  // namespace

// ---- run from the scratch folder

class InFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inFolder()) GTEST_SKIP() << "runs from a scratch folder only";
  }
};

TEST_F(InFolder, ListsUsableLibrariesAndLooksServicesUp) {
  LogCapture log(ALL_LEVELS);
  Tree tree;
  ASSERT_EQ(tree.services->initialize(false), STATUS_SUCCESS);
  const std::string folder = (Posix::getProcessModulePath().append("Services")).get();
  EXPECT_EQ(log.count(("Loading services from \"" + folder + "\"").c_str()), 1);
  // Broken has no "initialize", FailInfos cannot describe itself; a sub-folder, a text
  // file and names too short for a plug-in name are not plug-ins.
  EXPECT_EQ(tree.pluginNames(), (std::set<std::string>{"Echo", "Main", "NullCreate", "uisition"}));
  // Both libraries named for Echo are described; only the first is listed.
  EXPECT_EQ(log.count("Plugin \"Echo\": services informations retrieved"), 2);
  EXPECT_EQ(log.count("initialize method cannot be found"), 1);
  EXPECT_FALSE(tree.root.getObject(Name("root/services/Broken")));
  EXPECT_FALSE(tree.root.getObject(Name("root/services/FailInfos")));
  // Of two libraries named for the plug-in Echo the first listed stays.
  EXPECT_EQ(tree.services->findPlugin("Echo")->libPath, Path((folder + "/libEcho.so").c_str()));
  EXPECT_FALSE(tree.info("Echo", "Main"));

  // The autorun services ran their initialize once each; the null instance stays undone.
  EXPECT_EQ(log.count("Echo: initialize root/services/Echo/Echo"), 1);
  EXPECT_EQ(log.count("Echo: initialize root/services/uisition/Echo"), 1);
  ASSERT_TRUE(tree.info("NullCreate", "Probe"));
  EXPECT_FALSE(tree.info("NullCreate", "Probe")->activated);

  // The first look-up makes, names and parents the instance and says so once.
  Service* main = tree.services->getService("Main/Main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->getDescriptor()->isA<Vexa::MainExecution>());
  EXPECT_EQ(main->getName().toString(), "root/services/Main/Main");
  EXPECT_EQ(main->getParent(), tree.services->findPlugin("Main"));
  EXPECT_TRUE(main->notPersistent);
  EXPECT_EQ(tree.root.getObject(Name("root/services/Main/Main")), main);
  EXPECT_EQ(tree.services->getService("Main/Main/ignored"), main);
  EXPECT_EQ(log.count("Service Main/Main found"), 1);
  EXPECT_EQ(log.count("Service Main/Main/ignored found"), 0);
  // The sample main execution stops itself after its fifth update.
  auto* execution = static_cast<Vexa::MainExecution*>(main);
  int updates = 0;
  while (execution->getRunning() && updates < 10) {
    EXPECT_EQ(execution->update(), STATUS_SUCCESS);
    ++updates;
  }
  EXPECT_EQ(updates, 5);

  // A service finds its neighbours through the registry it hangs under.
  Service* echo = tree.services->getService("Echo/Echo");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->getService("Main/Main"), main);
  EXPECT_EQ(log.count("Echo: initialize root/services/Echo/Echo"), 1);

  struct Miss {
    const char* name;
    int notFoundLines;
  };
  const Miss misses[] = {
      {"Echo/Nope", 0},       // a service the plug-in does not offer: silent
      {"Echo/", 0},           //
      {"NullCreate/Probe", 0},  // the plug-in makes no instance: silent
      {"Nope/X", 1},          // no such plug-in
      {"Main", 1},            // no '/': no service named
      {"", 1},                //
      {"Broken/Broken", 1},   // refused plug-ins are unknown
  };
  for (const Miss& m : misses) {
    EXPECT_EQ(tree.services->getService(m.name), nullptr) << m.name;
    EXPECT_EQ(log.count(("Service " + std::string(m.name) + " not found").c_str()), m.notFoundLines) << m.name;
  }
}

TEST_F(InFolder, ActivatedWrittenThroughTheObjectInterface) {
  LogCapture log(ALL_LEVELS);
  Tree tree;
  ASSERT_EQ(tree.services->initialize(false), STATUS_SUCCESS);
  Plugin* echo = tree.services->findPlugin("uisition");
  ASSERT_TRUE(echo);
  const Name instanceName("root/services/uisition/Echo");
  ASSERT_TRUE(tree.root.getObject(instanceName));
  Link<Object> watcher(tree.root.getObject(instanceName));

  auto write = [&](const char* value) {
    String text(value);
    return echo->setFieldInstance("services/0/activated", Instance(&text, getStringDescriptor()));
  };
  EXPECT_EQ(write("false"), STATUS_SUCCESS);
  EXPECT_EQ(log.count("Echo: uninitialize root/services/uisition/Echo"), 1);
  EXPECT_FALSE(tree.root.getObject(instanceName));
  EXPECT_FALSE(watcher.get());
  EXPECT_FALSE(echo->getServiceInfo("Echo")->getInstance());
  EXPECT_FALSE(echo->getServiceInfo("Echo")->activated);
  // Nothing to stop: nothing happens.
  EXPECT_EQ(write("false"), STATUS_SUCCESS);
  EXPECT_EQ(log.count("Echo: uninitialize"), 1);

  EXPECT_EQ(write("true"), STATUS_SUCCESS);
  EXPECT_EQ(log.count("Echo: initialize root/services/uisition/Echo"), 2);
  Service* again = echo->getServiceInfo("Echo")->getInstance();
  ASSERT_TRUE(again);
  EXPECT_EQ(tree.root.getObject(instanceName), again);
  // Started already: a second true changes nothing.
  EXPECT_EQ(write("true"), STATUS_SUCCESS);
  EXPECT_EQ(echo->getServiceInfo("Echo")->getInstance(), again);

  // The reflected value shows the state, and a description no plug-in lists ignores writes.
  bool activated = false;
  EXPECT_EQ(echo->getFieldInstance("services/0/activated", Instance(&activated, DescriptorHelper<bool>::getDescriptor())),
            STATUS_SUCCESS);
  EXPECT_TRUE(activated);
  ServiceInfo loose;
  EXPECT_EQ(loose.setActivated(true), STATUS_SUCCESS);
  EXPECT_FALSE(loose.activated);
}

TEST_F(InFolder, ShutdownKeepsAcquisitionAndStopsAtAFailingService) {
  LogCapture log(ALL_LEVELS);
  Tree tree;
  ASSERT_EQ(tree.services->initialize(false), STATUS_SUCCESS);
  // In plug-in order: DataAcquisition, Echo, Stubborn, uisition.
  ASSERT_EQ(tree.pluginNames(), (std::set<std::string>{"DataAcquisition", "Echo", "Stubborn", "uisition"}));
  for (const char* plugin : {"DataAcquisition", "Echo", "uisition"}) ASSERT_TRUE(tree.info(plugin, "Echo")->activated);
  ASSERT_TRUE(tree.info("Stubborn", "Probe")->activated);

  EXPECT_EQ(tree.services->uninitialize(), STATUS_FAILURE);
  EXPECT_EQ(log.count("s->uninitialize() failed"), 1);
  EXPECT_EQ(log.count("ite->uninitializeInstance() failed"), 1);
  EXPECT_EQ(log.count("plug->unload() failed"), 1);
  // Acquisition stays; Echo went; Stubborn refused and stays; uisition was never reached.
  EXPECT_EQ(log.count("Echo: uninitialize root/services/DataAcquisition/Echo"), 0);
  EXPECT_TRUE(tree.info("DataAcquisition", "Echo")->getInstance());
  EXPECT_EQ(log.count("Echo: uninitialize root/services/Echo/Echo"), 1);
  EXPECT_FALSE(tree.info("Echo", "Echo")->activated);
  EXPECT_FALSE(tree.root.getObject(Name("root/services/Echo/Echo")));
  EXPECT_TRUE(tree.info("Stubborn", "Probe")->activated);
  EXPECT_TRUE(tree.info("Stubborn", "Probe")->getInstance());
  EXPECT_TRUE(tree.info("uisition", "Echo")->getInstance());
}

TEST_F(InFolder, PreloadMakesInstancesWithoutStartingThem) {
  LogCapture log(ALL_LEVELS);
  Tree tree;
  ASSERT_EQ(tree.services->preload(), STATUS_SUCCESS);
  ServiceInfo* echo = tree.info("Echo", "Echo");
  ASSERT_TRUE(echo && echo->getInstance());
  EXPECT_TRUE(echo->activated);
  // Neither a look-up nor autorun initialises a preloaded service.
  EXPECT_EQ(tree.services->getService("Echo/Echo"), echo->getInstance());
  EXPECT_EQ(tree.services->startAutorun(), STATUS_SUCCESS);
  EXPECT_EQ(log.count("Echo: initialize"), 0);
  EXPECT_TRUE(tree.info("Main", "Main")->getInstance());
}

TEST_F(InFolder, RemoveAndAppendPlugins) {
  LogCapture log(ALL_LEVELS);
  Tree tree;
  ASSERT_EQ(tree.services->initialize(false), STATUS_SUCCESS);
  // The first plug-in in order whose name contains the text.
  EXPECT_EQ(tree.services->removeService("i"), STATUS_SUCCESS);
  EXPECT_EQ(log.count("Removing i service"), 1);
  EXPECT_EQ(tree.pluginNames(), (std::set<std::string>{"Echo", "NullCreate", "uisition"}));
  EXPECT_EQ(tree.services->getService("Main/Main"), nullptr);
  EXPECT_EQ(tree.services->removeService("zzz"), STATUS_FAILURE);
  EXPECT_EQ(log.count("Did not find zzz service"), 1);

  const std::string folder = Posix::getProcessModulePath().append("Services").get();
  EXPECT_EQ(tree.services->appendService(Path((folder + "/README.txt").c_str())), STATUS_FAILURE);
  EXPECT_EQ(tree.services->appendService(Path((folder + "/libBroken.so").c_str())), STATUS_SUCCESS);
  EXPECT_EQ(tree.pluginNames(), (std::set<std::string>{"Echo", "NullCreate", "uisition"}));
  // Removed once, the plug-in is no longer there to remove.
  EXPECT_EQ(tree.services->removeService("Main"), STATUS_FAILURE);
}

TEST_F(InFolder, EmptyOrMissingFolder) {
  LogCapture log(ALL_LEVELS);
  Tree tree;
  ASSERT_EQ(tree.services->initialize(false), STATUS_SUCCESS);
  EXPECT_TRUE(tree.pluginNames().empty());
  EXPECT_EQ(tree.services->getService("DataAcquisition/DataAcquisition"), nullptr);
  EXPECT_EQ(log.count("Service DataAcquisition/DataAcquisition not found"), 1);
}

TEST_F(InFolder, PreviousListBesideTheExecutable) {
  Tree tree;
  ASSERT_EQ(tree.services->initialize(false), STATUS_SUCCESS);
  Services* previous = tree.services->getPreviousList();
  // The scenario with no file gets an empty list; one with an undecodable file gets none.
  if (std::ifstream(Posix::getProcessModulePath().append("services.vexa").get()).good()) {
    EXPECT_EQ(previous, nullptr);
  } else {
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->plugins.getCount(), 0);
  }
  delete previous;
}

// ---- the scenarios

namespace {
std::vector<Entry> sampleFolder() {
  return {{samples() + "libEcho.so", "libEcho.so"},
          {samples() + "libMain.so", "libMain.so"},
          {samples() + "libBroken.so", "libBroken.so"},
          {samples() + "libEcho.so", "Acquisition.so"},
          {testPlugins() + "libFailInfos.so", "libFailInfos.so"},
          {testPlugins() + "libNullCreate.so", "libNullCreate.so"},
          {samples() + "libEcho.so", "ab.so"},
          {samples() + "libEcho.so", "abc.so"},
          {samples() + "libMain.so", "xxxEcho.so"},
          {samples() + "libEcho.so", "nested/libNested.so"},
          {"", "README.txt", "not a library"}};
}
}  // namespace

TEST(ServicesFolder, SamplesAndFaultyPlugins) {
  if (inFolder()) GTEST_SKIP();
  for (const char* test : {"ListsUsableLibrariesAndLooksServicesUp", "ActivatedWrittenThroughTheObjectInterface",
                           "PreloadMakesInstancesWithoutStartingThem", "RemoveAndAppendPlugins"}) {
    SCOPED_TRACE(test);
    runInFolder(test, sampleFolder());
  }
}

TEST(ServicesFolder, ShutdownOrder) {
  if (inFolder()) GTEST_SKIP();
  runInFolder("ShutdownKeepsAcquisitionAndStopsAtAFailingService",
              {{samples() + "libEcho.so", "libDataAcquisition.so"},
               {samples() + "libEcho.so", "libEcho.so"},
               {testPlugins() + "libStubborn.so", "libStubborn.so"},
               {samples() + "libEcho.so", "Acquisition.so"}});
}

TEST(ServicesFolder, NoPlugins) {
  if (inFolder()) GTEST_SKIP();
  runInFolder("EmptyOrMissingFolder", {});
  runInFolder("EmptyOrMissingFolder", {}, true);
  runInFolder("EmptyOrMissingFolder", {{"", "README.txt", "no library here"}});
  runInFolder("PreviousListBesideTheExecutable", {});
  runInFolder("PreviousListBesideTheExecutable", {}, false, "Services { plugins [ @@@");
}

TEST(ServicesFolder, RootDemoListsAndLooksUp) {
  if (inFolder()) GTEST_SKIP();
  Layout layout(binaryDir() + "/bin/vx_rootdemo", sampleFolder());
  std::string out;
  ASSERT_EQ(layout.run({"services", "Main/Main", "Echo/Nope", "Nope/X", "Echo"}, &out, false), 0) << out;
  EXPECT_EQ(out,
            "plugin Echo\n"
            "service Echo/Echo\n"
            "plugin Main\n"
            "service Main/Main\n"
            "plugin NullCreate\n"
            "service NullCreate/Probe\n"
            "plugin uisition\n"
            "service uisition/Echo\n"
            "found Main/Main\n"
            "null Echo/Nope\n"
            "null Nope/X\n"
            "null Echo\n");
}

// ---- one framework for every plug-in

namespace {
std::vector<std::string> pluginFiles() {
  return {samples() + "libEcho.so", samples() + "libMain.so", samples() + "libBroken.so",
          testPlugins() + "libFailInfos.so", testPlugins() + "libNullCreate.so", testPlugins() + "libStubborn.so",
          binaryDir() + "/bin/Services/libWeb.so"};
}

// The demangled names of the symbols a shared object defines (or, with undefined, needs),
// with their nm type letters.
std::vector<std::pair<char, std::string>> definedSymbols(const std::string& file, bool undefined = false) {
  std::vector<std::pair<char, std::string>> symbols;
  const std::string which = undefined ? "--undefined-only" : "--defined-only";
  FILE* nm = popen(("nm -DC " + which + " '" + file + "' 2>/dev/null").c_str(), "r");
  if (!nm) return symbols;
  char line[4096];
  while (std::fgets(line, sizeof line, nm)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // "<address> <type> <name>", the address blank for an undefined symbol
    const size_t type = text.find_first_not_of(' ', text.find(' '));
    if (type == std::string::npos || type + 2 > text.size()) continue;
    symbols.emplace_back(text[type], text.substr(type + 2));
  }
  pclose(nm);
  return symbols;
}
}  // namespace

TEST(OneFramework, PluginsDefineNoFrameworkSymbolStrongly) {
  if (inFolder()) GTEST_SKIP();
  std::set<std::string> framework;
  for (const char* lib : {"libvexa_system.so", "libvexa_framework.so", "libvexa_network.so", "libvexa_infrastructure.so"}) {
    for (auto& [type, name] : definedSymbols(binaryDir() + "/lib/" + lib))
      if (type == 'T' || type == 'D' || type == 'B' || type == 'R') framework.insert(name);
  }
  ASSERT_GT(framework.count("Service::initialize()"), 0u);
  for (const std::string& file : pluginFiles()) {
    SCOPED_TRACE(file);
    auto symbols = definedSymbols(file);
    ASSERT_FALSE(symbols.empty());
    for (auto& [type, name] : symbols) {
      if (type != 'T' && type != 'D' && type != 'B') continue;
      EXPECT_EQ(framework.count(name), 0u) << type << " " << name;
    }
    // What the plug-in uses of the framework it takes from the process.
    bool needsRegister = false;
    for (auto& [type, name] : definedSymbols(file, true)) needsRegister |= name == "Plugin::registerService(ServiceInfo const&)";
    EXPECT_TRUE(needsRegister);
  }
}

TEST(OneFramework, TwoPluginsSeeTheProcessRegistries) {
  if (inFolder()) GTEST_SKIP();
  using View = void (*)(void**, const void**);
  ASSERT_TRUE(DescriptorHelper<F64>::getDescriptor());
  std::vector<std::pair<void*, const void*>> seen;
  for (const char* name : {"libNullCreate.so", "libStubborn.so"}) {
    Posix::Lib lib;
    ASSERT_EQ(lib.load(Path((testPlugins() + name).c_str())), STATUS_SUCCESS) << name;
    auto view = reinterpret_cast<View>(lib.getProc("frameworkView"));
    ASSERT_TRUE(view);
    void* globals = nullptr;
    const void* f64 = nullptr;
    view(&globals, &f64);
    seen.emplace_back(globals, f64);
  }
  for (auto& [globals, f64] : seen) {
    EXPECT_EQ(globals, Globals::getInstance());
    EXPECT_EQ(f64, Descriptors::get("F64"));
    EXPECT_TRUE(f64);
  }
}
