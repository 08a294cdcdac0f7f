#pragma once
// Helpers of the executive's tests: the node segment, the system slots without a host, and a
// run of the test model's executable; the forked child and the file read come from rtbase.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/SystemSlots.h"
#include "hostpeer/HostPeer.h"
#include "rtbase/HostPrintPath.h"
#include "rt/RodiZoSharedMem.h"
#include "rt/ShmMap.h"
#include "rtbase/RtBaseTestSupport.h"
#include "ShmGuard.h"

namespace rttest {

inline size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Everything the in-process runs printed, in order.
inline std::string printed() {
  std::string all;
  for (int i = 0; i < VexaHostPrint_Count(); ++i) all += VexaHostPrint_Line(i);
  return all;
}

// The node shared memory of this test process: a name of its own, so that test runs on one
// machine never meet in one segment. The model processes the tests start inherit the name.
inline const char* nodeSegmentName() {
  static std::string name = "RODIZO_test_" + std::to_string(getpid());
  setenv("VX_RODIZO_NAME", name.c_str(), 1);
  VexaRodiZoNameFromEnvironment();
  return name.c_str();
}

// Creates the segment as the node daemon does (a model process that leaves last removes it).
inline void createNodeSegment(int version = kRodiZoVersion) {
  nodeSegmentName();
  VexaCreateRodiZo(2, version, nullptr, nullptr, nullptr);
}

inline void removeNodeSegment() { vexa_shm::unlink(nodeSegmentName()); }

// In-process runs pin this thread to the subsystem's CPU; a model started from here must see
// the machine's CPUs, as one started by the node daemon does.
inline void restoreAffinity() {
  static cpu_set_t original = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return set;
  }();
  sched_setaffinity(0, sizeof original, &original);
}
inline const bool affinityNoted = (restoreAffinity(), true);

struct Run {
  int status = -1;
  std::string out, err, dir;
  std::string hostPrints;  // the print records the host received, in order
};

// ---- a host controller for the runs ----

// Words as a shell splits them: blanks separate, single or double quotes group.
inline std::vector<std::string> shellWords(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  bool any = false;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      else w += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      any = true;
    } else if (c == ' ' || c == '\t') {
      if (any || !w.empty()) words.push_back(w);
      w.clear();
      any = false;
    } else {
      w += c;
    }
  }
  if (any || !w.empty()) words.push_back(w);
  return words;
}

// Quiet; its own lines go to standard error when VX_TEST_HOST_LOG is set.
inline hostpeer::PeerConfig quietHost() {
  hostpeer::PeerConfig c;
  c.echo = false;
  c.out = std::getenv("VX_TEST_HOST_LOG") ? stderr : std::fopen("/dev/null", "w");
  c.acceptWaitMs = 20000;
  return c;
}

// What the host does during a run: execute once the loop runs, and again `resumeDelay`
// seconds after each pause, `resumes` times in all; `onResume` is told each time.
struct HostPlan {
  int resumes = 1;
  double resumeDelay = 0.25;
  std::function<void()> onResume;
};

// The host's side of a run, until `ended` says so or the model closes its link.
inline void driveRun(hostpeer::HostPeer& peer, const std::function<bool()>& ended, const HostPlan& plan = {}) {
  std::string e;
  if (!peer.acceptNodes(1, e) || !peer.connectAll(e)) return;
  int done = 0;
  std::size_t from = 0;
  auto execute = [&] {
    from = peer.mark();
    if (plan.onResume) plan.onResume();
    peer.sendSystem(hostpeer::kCmdExecute, {}, e);
    ++done;
  };
  for (int i = 0; i < 600 && !ended(); ++i)
    if (peer.waitForSystem(hostpeer::kLoopStarted, -1, 0, 100)) {
      execute();
      break;
    }
  while (!ended() && !peer.waitForSystem(hostpeer::kClosingDone, -1, 0, 0)) {
    if (done < plan.resumes && peer.waitForSystem(hostpeer::kPaused, -1, from, 50)) {
      usleep(static_cast<useconds_t>(plan.resumeDelay * 1e6));
      execute();
    } else {
      usleep(20000);
    }
  }
}

// The node root the models run in this process join: one of the test program's own, started
// at first use and named to the process's framework before it reads its settings.
inline hostpeer::NodeRootPeer& processNodeRoot() {
  static hostpeer::NodeRootPeer* root = [] {
    auto* r = new hostpeer::NodeRootPeer();
    std::string e;
    if (r->ensure(e)) ::setenv("VX_NODE_ROOT_PORT", std::to_string(r->port()).c_str(), 1);
    else std::fprintf(stderr, "no node root for the in-process models: %s\n", e.c_str());
    return r;
  }();
  return *root;
}

// Runs main in this process against a host controller in a thread; the model's last
// command-line field is the host's address. The process's node session is declared
// initialised as the host's tool does it. The process's signal handlers are restored.
inline int withHost(const std::function<int(const char* hostAddress)>& runMain, const HostPlan& plan = {}) {
  hostpeer::NodeRootPeer& root = processNodeRoot();
  hostpeer::HostPeer peer(quietHost());
  std::string e;
  if (!peer.listen(e)) return -1;
  const std::string address = peer.controlAddress();
  std::atomic<bool> finished{false};
  std::thread host([&] { driveRun(peer, [&] { return finished.load(); }, plan); });
  int r = 0;
  {
    hostpeer::ExchangeDeclarer declarer(root, ::getpid(), "1", true, nullptr, [&] { return finished.load(); });
    r = runMain(address.c_str());
    finished = true;
  }
  host.join();
  peer.shutdown();
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) std::signal(sig, SIG_DFL);
  return r;
}

// Starts the test model in a fresh folder with the given environment words ("K=V ...") and
// command-line fields, on a node segment of the given version (-1: no segment). A seventh
// field is replaced by the address of a host controller that starts the run once the
// model's loop runs.
inline Run runModelOn(const std::string& env, const std::string& args, int version, const HostPlan& plan = {}) {
  const char* bin = std::getenv("VX_BINARY_DIR");
  std::string exe = std::string(bin ? bin : ".") + "/bin/tmodel_1_sm_master";
  char tmpl[] = "/tmp/vx_rt_XXXXXX";
  Run r;
  r.dir = mkdtemp(tmpl);
  removeNodeSegment();
  if (version >= 0) createNodeSegment(version);
  restoreAffinity();
  hostpeer::LaunchOptions options;
  options.environment = {{"DEBUG_MAIN_PROC", "ON"}, {"OriginalModelName", "tmodel"},
                         {"OriginalModelPath", "/tmp/tmodel"}, {"OriginalProjectPath", "/tmp"}};
  for (const std::string& w : shellWords(env))
    if (auto eq = w.find('='); eq != std::string::npos) options.environment.emplace_back(w.substr(0, eq), w.substr(eq + 1));
  options.workingDirectory = r.dir;
  options.outputFile = r.dir + "/out.txt";
  options.errorFile = r.dir + "/err.txt";
  std::vector<std::string> fields;
  std::istringstream argWords(args);
  for (std::string w; argWords >> w;) fields.push_back(w);
  if (fields.size() == 7) fields[6] = "{host}";
  hostpeer::HostPeer peer(quietHost());
  std::string e;
  pid_t pid = -1;
  if (peer.listen(e) && (pid = peer.launchRaw(exe, fields, options, e)) > 0) {
    vxtest::noteProcess(pid);
    driveRun(peer, [&] { return peer.childStatus().has_value(); }, plan);
    auto status = peer.waitChildExit(60000);
    if (status) r.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    for (const hostpeer::SystemEvent& ev : peer.systemEvents())
      if (ev.frame.code == hostpeer::kPrint) r.hostPrints += ev.frame.text;
  }
  peer.shutdown();
  r.out = readFile(r.dir + "/out.txt");
  r.err = readFile(r.dir + "/err.txt");
  return r;
}

// A system-control memory for tests of the system records' producers: the records stay in
// their slots (no host), where the test reads them.
struct SystemSlots {
  std::string name = "vx_test_sys_" + std::to_string(getpid());
  int fd = -1;
  uint8_t* mem = VexaSysMem_Create(name.c_str(), 64, &fd);
  SystemSlots() { VexaSysMem_Use(mem); }
  ~SystemSlots() {
    VexaSysMem_Use(nullptr);
    VexaSysMem_Close(name.c_str(), mem, fd, 1);
  }
  // Codes of the records of `kind` (-1 notifications, 0 replies), prints left out.
  std::vector<int> codes(int kind) const {
    std::vector<int> v;
    uint32_t used;
    std::memcpy(&used, mem + vexa_sys::kUsed, 4);
    for (uint32_t i = 0; i < used && i < 64; ++i) {
      const uint8_t* slot = mem + vexa_sys::kSlots + vexa_sys::kSlotBytes * i;
      uint16_t code;
      int16_t k;
      std::memcpy(&code, slot + vexa_sys::kFCode, 2);
      std::memcpy(&k, slot + vexa_sys::kFKind, 2);
      if (code != 5 && k == kind) v.push_back(code);
    }
    return v;
  }
};

inline Run runModel(const std::string& env, const std::string& args) { return runModelOn(env, args, kRodiZoVersion); }

}  // namespace rttest
