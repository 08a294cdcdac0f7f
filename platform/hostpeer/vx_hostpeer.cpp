// vx_hostpeer: the host controller stand-in as a program. Starts a model executable (or waits
// for ones started by hand), drives it with a script of commands and prints what it reports.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <ctime>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hostpeer/HostPeer.h"
#include "hostpeer/HostProbe.h"
#include "hostpeer/HostScript.h"
#include "hostpeer/ScriptAcq.h"
#include "hostpeer/NodeMapEnv.h"
#include "hostpeer/UdpRelay.h"
#include "system/core/CommandLine.h"
#include "system/ipc/PairNameLedger.h"
#include "system/ipc/ShmHolders.h"

using namespace hostpeer;

namespace {

// The models this controller started (the first, then further subsystems), for its signal handler.
constexpr int kMaxModels = 64;
std::atomic<pid_t> gModels[kMaxModels];
std::atomic<int> gStopSignal{0};
// Set once the run has made what a stop must remove (the node memory) before any model started.
std::atomic<bool> gStopInOrder{false};
// SIGINT came ignored and stays so.
std::atomic<bool> gIntIgnored{false};

// A controller stopped by hand takes its models with it: they get SIGTERM, and the run ends as
// a run whose models ended does (its node root and node memory go, the summary is printed),
// then the controller ends by the signal. Before any model started, the wait in progress (for
// the node root) ends and what the run made goes; with nothing made yet, or at a second
// signal, it ends at once.
void onSignal(int sig) {
  // Said before the models are looked at: a model noted meanwhile (noteModel) sees it then.
  gStopSignal = sig;
  bool any = false;
  for (auto& m : gModels)
    if (pid_t c = m.load(); c > 0) ::kill(c, SIGTERM), any = true;
  if (!gIntIgnored) ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  if (!any && !gStopInOrder.load()) ::raise(sig);
}

// A process's end as a shell says it: "exit status N", "killed by signal N (SIGNAME)".
std::string waitStatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return "status " + std::to_string(status);
  const int sig = WTERMSIG(status);
  const char* name = ::sigabbrev_np(sig);
  return "killed by signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : std::string());
}

// The exit of a run: by the stop signal when one came, else with code.
int endRun(int code) {
  if (const int sig = gStopSignal.load()) {
    std::fflush(stdout);
    ::raise(sig);
  }
  return code;
}

// A stop that came while the model was being started (before it was noted here) found no
// model to pass its SIGTERM to: the model gets it now, or the run would wait for its end.
void noteModel(pid_t pid) {
  for (auto& m : gModels) {
    pid_t none = 0;
    if (m.compare_exchange_strong(none, pid)) break;
  }
  if (gStopSignal.load() != 0) ::kill(pid, SIGTERM);
}

constexpr const char* kUsage =
      "usage: vx_hostpeer [options] --spawn EXE | --attach [N] | --run-demo EXE\n"
      "  --spawn EXE          start EXE with the model's seven-field command line (the six of\n"
      "                       --args, then this program's control address); after a first\n"
      "                       executable, a further subsystem of the model (its own --args).\n"
      "                       params read names the first one's parameters where its working\n"
      "                       folder holds VexaRealTimeParametersCreator.data\n"
      "  --attach [N]         wait for N models (default 1) started by hand; their last\n"
      "                       command-line field is the address printed at start\n"
      "  --run-demo EXE       start EXE, run it for a few seconds of model time, pause, show\n"
      "                       the model information, reset, and print a summary; the frames\n"
      "                       of acquisition group 1 (one row a millisecond) are written beside\n"
      "                       the model's log file, in EXE.run unless --acq-out says otherwise\n"
      "  --args \"STEP NODE MODELID LOADID MASTER MODE\"  fields 1 to 6 of the command line\n"
      "                       (default \"0.001 1 1 0 1 2\"; run-demo \"5e-05 1 1 0 1 2\")\n"
      "  --host ADDR          control listener address (default 127.0.0.1)\n"
      "  --port P             control listener port (default any free port)\n"
      "  --script FILE        commands to run ('-' reads standard input)\n"
      "  --commands TEXT      commands given inline, separated by ';'\n"
      "  --env NAME=VALUE     set in the model's environment (repeatable)\n"
      "  --env N:NAME=VALUE   set for logical node N only\n"
      "  --cwd DIR            the model's working directory; after a further --spawn, that\n"
      "                       subsystem's (by default the first one's)\n"
      "  --output FILE        the model's standard output and error\n"
      "  --master NODE        logical node leading the node handshake\n"
      "  --demo-time S        model time run by --run-demo (default 2)\n"
      "  --no-ack             never acknowledge data transmissions\n"
      "  --no-exchange-init   do not declare the model's exchangers initialised: the model waits\n"
      "                       in its start-up (up to 1800 s) for a tool to call\n"
      "                       setSyncExchangersInitialized on the root the line\n"
      "                       \"model root 127.0.0.1:<port> of node N\" names\n"
      "  --acq-out DIR        acquisition frames of group n as DIR/group<n>.csv (DIR made when\n"
      "                       missing): a header, then one line per row: time, start pass,\n"
      "                       frame, row, signal values\n"
      "  --no-host-ready      never tell the model the host is ready for a group's next frame\n"
      "  --host-per-node      every node on a host name of its own, all at 127.0.0.1, so\n"
      "                       their links take the medium between hosts\n"
      "  --udp-relay drop=N,dup=N,reorder=N  relay the nodes' UDP links, dropping, sending\n"
      "                       twice or holding back every N-th data datagram\n"
      "  --quiet              echo nothing of the model's prints and notifications\n"
      "  --verbose            echo every print of the model (by default only errors, warnings,\n"
      "                       mode changes and overruns; the model's log file in its working\n"
      "                       folder, EXE_<day>_<hhmmss>.log, keeps them all) and the\n"
      "                       connection details; twice: every data transmission too\n"
      "  -h, --help           this text\n"
      "a started model joins a node root: the one VX_NODE_ROOT_PORT names, else one this program\n"
      "starts on free ports (vx_noderoot beside it; \"node root 127.0.0.1:<port>\") and ends with\n"
      "the run; once the model's root serves, its exchangers are declared initialised (\"exchangers\n"
      "declared initialised <node>\") and it leaves its start-up; models started by hand\n"
      "(--attach) join the root their settings name, and are declared only when\n"
      "VX_NODE_ROOT_PORT names that root to this program too\n"
      "script commands (';' or a new line between them, '#' starts a comment):\n"
      "  execute [STOP [PAUSE]], pause, step, info, ping, reset, stop, stepsize S,\n"
      "  timeinfo STOP PAUSE, disconnect, drop, reconnect, wait S,\n"
      "  waitfor [notification|reply] CODE [TIMEOUT], waitfor feedback CODE [TIMEOUT],\n"
      "  waitexit [TIMEOUT], params read PAGE, params set ID ELEMENT VALUE,\n"
      "  signals count|get|set POS VALUE...|address ID ELEMENT...|acquired GROUP INDEX...,\n"
      "  probe GROUP [sync N] [master] CMD [ARGS]...,\n"
      "  snap take PATH [COMMENT] [NUMBER] (writes PATH_<n>.snap), snap restore FILE,\n"
      "  blob count|list|fetch ID [FILE]|deliver ID FILE\n";

// A whole decimal number within [low, high], as an option's value must be.
bool wholeNumber(const char* text, unsigned long low, unsigned long high, unsigned long& value) {
  if (!text || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoul(text, &end, 10);
  return *end == 0 && errno == 0 && value >= low && value <= high;
}

// The six fields the model is started with, each checked as the model checks it, so that a
// wrong one is named here rather than by a model that has already started its node.
bool parseLaunchArgs(const std::string& text, LaunchArgs& a, std::string& error) {
  std::istringstream in(text);
  std::vector<std::string> fields;
  for (std::string word; in >> word;) fields.push_back(word);
  if (fields.size() != 6) {
    error = "--args needs six fields, STEP NODE MODELID LOADID MASTER MODE, not " + std::to_string(fields.size());
    return false;
  }
  auto wrong = [&](int field, const char* name, const char* rule) {
    error = "--args field " + std::to_string(field) + ", " + name + ", is \"" + fields[field - 1] + "\": it must be " +
            rule;
    return false;
  };
  char* end = nullptr;
  const double step = std::strtod(fields[0].c_str(), &end);
  if (*end || !(step > 0) || !std::isfinite(step)) return wrong(1, "STEP", "a number of seconds above 0");
  unsigned long node = 0, id = 0, load = 0, mode = 0;
  if (!wholeNumber(fields[1].c_str(), 1, 0xFFFF, node)) return wrong(2, "NODE", "a whole number from 1 to 65535");
  if (!wholeNumber(fields[2].c_str(), 1, 0xFFFFFFFFul, id))
    return wrong(3, "MODELID", "a whole number from 1 to 4294967295");
  if (!wholeNumber(fields[3].c_str(), 0, 0xFFFFFFFFul, load))
    return wrong(4, "LOADID", "a whole number from 0 to 4294967295");
  const char* masterText = fields[4].c_str();
  errno = 0;
  const long master = std::strtol(masterText, &end, 10);
  if (!*masterText || *end || errno || master < INT_MIN || master > INT_MAX)
    return wrong(5, "MASTER", "a whole number (1 for the master, 0 for a slave)");
  if (!wholeNumber(fields[5].c_str(), 0, 4, mode)) return wrong(6, "MODE", "one of the modes 0 to 4");
  a.step = fields[0];
  a.node = static_cast<unsigned>(node);
  a.modelId = static_cast<unsigned>(id);
  a.loadId = static_cast<unsigned>(load);
  a.master = static_cast<int>(master);
  a.simulationMode = static_cast<int>(mode);
  return true;
}

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Whether this machine has the IPv4 address `text` (a socket binds it); the reason when not.
std::string localAddressProblem(const std::string& text) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  if (::inet_pton(AF_INET, text.c_str(), &at.sin_addr) != 1) return "it is not an IPv4 address";
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  const int err = errno;
  ::close(fd);
  if (bound || err != EADDRNOTAVAIL) return {};
  return "it is no address of this machine";
}

// The addresses a model is given, checked before it starts: each fault otherwise shows only as
// a start-up that fails on a root it cannot reach, named by neither setting. The node's
// processes (its root, the model's sessions) reach each other at 127.0.0.1, so the model's
// servers listen there too: on 127.0.0.1 alone or on every address (0.0.0.0).
std::string addressSettingsProblem(const LaunchOptions& options) {
  auto setting = [&](const char* name) -> std::optional<std::string> {
    std::optional<std::string> value;
    if (const char* v = std::getenv(name)) value = v;
    for (const auto& [n, v] : options.environment)
      if (n == name) value = v;
    return value;
  };
  if (const auto bind = setting("VX_BIND_ADDRESS"); bind && !bind->empty() && *bind != "0.0.0.0" && *bind != "127.0.0.1") {
    std::string why = localAddressProblem(*bind);
    if (why.empty())
      why = "the model's servers would listen there only, where the node's processes, which reach each other at "
            "127.0.0.1, do not find them; give 0.0.0.0 (every address) to reach the model from another machine";
    return "VX_BIND_ADDRESS=" + *bind + ": " + why;
  }
  if (const auto published = setting("VX_PUBLIC_IPS"); published && !published->empty()) {
    std::stringstream list(*published);
    for (std::string address; std::getline(list, address, ',');) {
      if (const std::string why = localAddressProblem(address); !why.empty())
        return "VX_PUBLIC_IPS=" + *published + ": " + (address.empty() ? std::string("an empty address") : address) +
               ": " + why + " (the model names its objects by the addresses it publishes and would not reach them)";
    }
  }
  return {};
}

// The working folders of this run's models, each held with a lock on the folder itself: a
// second run there would write the same acquired-signal files and snapshots over this one's.
// The kernel lets go of the lock with this process, however it ends. Empty when held, else
// the refusal, naming the run that holds the folder where it can be seen.
std::string holdWorkingFolder(const std::string& folder, std::vector<int>& held) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    held.push_back(fd);
    return {};
  }
  struct stat st{};
  std::string holder;
  if (::fstat(fd, &st) == 0) {
    // /proc/locks: "N: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF".
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      unsigned long pid = 0, inode = 0;
      unsigned major = 0, minor = 0;
      const auto flock = line.find("FLOCK");
      if (flock != std::string::npos &&
          std::sscanf(line.c_str() + flock, "FLOCK %*s %*s %lu %x:%x:%lu", &pid, &major, &minor, &inode) == 4 &&
          inode == st.st_ino) {
        holder = " (vx_hostpeer pid " + std::to_string(pid) + ")";
        break;
      }
    }
  }
  ::close(fd);
  return folder + " is the working folder of another run" + holder +
         ", whose log, acquired signals and snapshots this run would write over; give this run a folder of its own "
         "(--cwd DIR)";
}

// The node daemon stand-in is built beside this program, wherever the model was copied to.
std::string nodedPath() { return programFolder() + "/vx_noded"; }

// What a node daemon and the host's loader put in a model's environment; the demo adds its
// own settings. Values the user gave (in the environment or with --env) are kept.
void addModelEnvironment(const std::string& exe, const std::string& cwd, bool demo, bool singleNode,
                         LaunchOptions& options) {
  const std::string exeName = baseName(exe);
  std::string model = exeName, subsystem = "sm_master";
  for (const char* tag : {"_sm_", "_ss_"}) {
    if (auto at = exeName.find(tag); at != std::string::npos) {
      model = exeName.substr(0, at);
      subsystem = exeName.substr(at + 1);
      break;
    }
  }
  char host[256] = "localhost";
  ::gethostname(host, sizeof host - 1);
  const passwd* pw = ::getpwuid(::getuid());
  std::vector<std::pair<const char*, std::string>> defaults = {
      {"AcquisitionMemory", "0,1000"},  // acquisition group 1 holds 1000 rows a frame at most
      // A development host: no watchdog program beside the model, and the normal scheduling
      // policy unless the user asks for the real-time one (DEBUG_MAIN_PROC=OFF, as make run does).
      {"WATCHDOG", "OFF"},
      {"DEBUG_MAIN_PROC", "ON"},
      // The first model's asynchronous process answers a balanced 120 V set (amplitudes, angles),
      // whether the demo or a script drives it.
      {"ASYNC_ECHO_SOURCES", "120 120 120 0 -120 120"},
      {"OriginalModelName", model},
      {"OriginalModelPath", cwd + "\\"},
      {"OriginalProjectPath", cwd},
      {"LastLoaderMachineName", host},
      {"LastLoaderUserName", pw ? pw->pw_name : "Unknown User"},
  };
  // Several subsystems get the node map of all of them instead.
  // One machine: the model publishes its loop-back address and listens there only, so that
  // neither its objects nor its root are offered to the network unless the user names an
  // address.
  if (singleNode)
    defaults.insert(defaults.end(), {{"nODE_mAP_lOG_nAME", "1 localhost"},
                                     {"nODE_mAP_lOG_sUBsYSnAME", "1 " + subsystem},
                                     {"nODE_mAP_lOG_eXEnAME", "1 " + exeName},
                                     {"nODE_mAP_nAME_iPaDDR", "localhost 127.0.0.1"},
                                     {"VX_PUBLIC_IPS", "127.0.0.1"},
                                     {"VX_BIND_ADDRESS", "127.0.0.1"}});
  if (demo)
    defaults.insert(defaults.end(), {
        {"MSG_PRECISION_FACTOR", "2000"},  // the model reports its mean step time every 500 steps
    });
  auto given = [&](const std::string& name) {
    if (std::getenv(name.c_str())) return true;
    for (const auto& kv : options.environment)
      if (kv.first == name) return true;
    return false;
  };
  for (const auto& [name, value] : defaults)
    if (!given(name)) options.environment.emplace_back(name, value);
  // The serial driver's module scripts the controller blocks load, where the build made them.
  char root[4096];
  struct stat st{};
  if (!given("REDHAWK_RODIZO_ROOT") && ::realpath((dirName(exe) + "/../rodizo_root").c_str(), root) &&
      ::stat((std::string(root) + "/common/bin/modules").c_str(), &st) == 0)
    options.environment.emplace_back("REDHAWK_RODIZO_ROOT", root);
}

// Runs the node daemon stand-in built beside this program with `args`; its exit status, or -1
// when there is none or it did not end within 10 s.
int runNoded(const std::string&, std::vector<std::string> args) {
  const std::string noded = nodedPath();
  if (::access(noded.c_str(), X_OK) != 0) return -1;
  args.insert(args.begin(), noded);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Its report of the segment is not the user's business.
    if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, 1), ::close(null);
    ::execv(noded.c_str(), argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  for (int i = 0; i < 100; ++i) {
    int st;
    if (::waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    ::usleep(100000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// The node memory a node daemon keeps, created first when missing (under the name the models
// are given, VX_RODIZO_NAME, else the daemon's default), and held mapped while the run lasts: a
// model of another run that leaves the node as its last registered process then leaves the
// memory to this run, which uses it (its models join it later), rather than remove it under
// it. A memory made for a run (by this one, or by another that left it to this one) is removed
// by its last user; one a standing daemon or the user made stays.
struct NodeHold {
  void* address = MAP_FAILED;
  int fd = -1;
  bool madeForRun = false;
};
constexpr std::int32_t kMadeForRun = 0x214E5552;  // vx_noded create --for-run's mark, at offset 8
constexpr std::size_t kNodeHoldBytes = 4096;

std::string nodeMemoryName(const std::string& name) {
  if (!name.empty()) return name;
  const char* n = std::getenv("VX_RODIZO_NAME");
  return n && *n && !std::strchr(n, '/') ? n : "RODIZO";
}

NodeHold prepareNode(const std::string& exe, const std::string& name) {
  std::vector<std::string> create = {"create", "--for-run"};
  if (!name.empty()) create.insert(create.end(), {"--name", name});
  const std::string path = "/" + nodeMemoryName(name);
  NodeHold hold;
  // A memory removed between its creation (or its finding) and the mapping is made again.
  for (int attempt = 0; attempt < 5 && hold.fd < 0; ++attempt) {
    if (runNoded(exe, create) != 0) break;
    hold.fd = ::shm_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (hold.fd < 0) continue;
    hold.address = ::mmap(nullptr, kNodeHoldBytes, PROT_READ, MAP_SHARED, hold.fd, 0);
    if (hold.address != MAP_FAILED && ShmHolders::stillNamed(hold.fd)) {
      std::int32_t mark = 0;
      std::memcpy(&mark, static_cast<const char*>(hold.address) + 8, 4);
      hold.madeForRun = mark == kMadeForRun;
      break;
    }
    if (hold.address != MAP_FAILED) ::munmap(hold.address, kNodeHoldBytes);
    hold.address = MAP_FAILED;
    ::close(hold.fd);
    hold.fd = -1;
  }
  return hold;
}

// Lets go of the node memory and, when it was made for a run, removes it unless a live process
// of another run on the node still holds a slot of it or maps it.
void releaseNode(const std::string& exe, const std::string& name, NodeHold& hold) {
  const bool madeForRun = hold.madeForRun;
  if (hold.address != MAP_FAILED) ::munmap(hold.address, kNodeHoldBytes);
  if (hold.fd >= 0) ::close(hold.fd);
  hold = NodeHold{};
  if (!madeForRun) return;
  std::vector<std::string> list = {"list"}, remove = {"remove", "--if-unused"};
  if (!name.empty()) {
    list.insert(list.end(), {"--name", name});
    remove.insert(remove.end(), {"--name", name});
  }
  if (runNoded(exe, list) == 0) runNoded(exe, remove);
}

// What a killed (or crashed) model leaves under /dev/shm: the names it makes after its process id
// (RT_<model>_<pid>, ZQ_TR_SYS_<model>_<pid>, AsyncP_<model>_<pid>_<n>) and those its ledger
// lists: its subsystem pairs' and, when it made it, the run's clock plan
// MRATE_<model>_<instance>_<load> (named after the run, not the process: another run of the
// same ids may hold one of that name, which stays). Such a model cannot remove them; the node
// side can, and frees its slot of the node memory, which the next subsystem's start-up would
// otherwise find held by a dead process.
bool endsWithDigitsAfter(const std::string& name, const std::string& mark) {
  const size_t at = name.rfind(mark);
  if (at == std::string::npos) return false;
  const size_t rest = at + mark.size();
  return rest == name.size() ||
         (name[rest] == '_' && rest + 1 < name.size() &&
          name.find_first_not_of("0123456789", rest + 1) == std::string::npos);
}

void removeNamesOfKilledModels(const std::string& exe, const std::string& nodeName, const std::vector<pid_t>& killed) {
  if (killed.empty()) return;
  std::vector<std::string> removed;
  if (DIR* dir = ::opendir("/dev/shm")) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      bool ours = false;
      for (pid_t pid : killed) {
        std::string pidSuffix = "_";
        pidSuffix += std::to_string(pid);
        for (const char* prefix : {"RT_", "ZQ_TR_SYS_", "AsyncP_"})
          ours = ours || (name.rfind(prefix, 0) == 0 && endsWithDigitsAfter(name, pidSuffix));
      }
      if (ours && ::shm_unlink(("/" + name).c_str()) == 0) removed.push_back(name);
    }
    ::closedir(dir);
  }
  // The names of its subsystem pairs and its clock plan, noted by the model in its ledger as it
  // made them.
  for (pid_t pid : killed)
    for (const std::string& n : PairNameLedger::removeNamesOf(pid)) removed.push_back(n);
  for (pid_t pid : killed) {
    std::vector<std::string> release = {"release", "--pid", std::to_string(pid)};
    if (!nodeName.empty()) release.insert(release.end(), {"--name", nodeName});
    runNoded(exe, release);
  }
  std::string list;
  for (const std::string& n : removed) list += " " + n;
  for (pid_t pid : killed)
    std::printf("[host] model (pid %d) was killed: its node slot freed and its memories removed:%s\n", int(pid),
                list.empty() ? " none left" : list.c_str());
  std::fflush(stdout);
}

// A model that dies in start-up says why in its dump, in the working directory: its error lines
// (written since `since`) go to standard error, since the console rarely says more than that
// it failed.
void reportDump(const std::string& dir, const std::string& exe, std::time_t since) {
  const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + baseName(exe) + ".dump";
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtime < since) return;
  std::ifstream in(path);
  std::string line, errors;
  while (std::getline(in, line))
    if (line.rfind("ERROR", 0) == 0) errors += "  " + line + "\n";
  if (errors.empty()) return;
  std::fprintf(stderr, "vx_hostpeer: %s reported in %s:\n%s", baseName(exe).c_str(), path.c_str(), errors.c_str());
}

// The demo acquires the model's acquisition group 1 (index 0): one row every millisecond of
// model time, frames of 100 rows, continuously.
constexpr std::uint16_t kDemoGroup = 0;

bool armDemoGroup(HostPeer& peer, std::string& error) {
  ProbeRequest settings;
  settings.group = kDemoGroup;
  settings.commands = {probeInt(kProbeSamples, 100), probeInt(kProbeDecimation, 20), probeInt(kProbeLowWater, 25),
                       probePair(kProbeContinuous, 1, 0), probeBare(kProbeArm), probeHostReady()};
  return peer.sendRequest(3, buildProbeRequest(settings), error);
}

// Waits for the model's event while the model lives: a model that ended (a failed start, a
// crash, a stop by a signal) sends nothing more, so the demo reports at once instead of after
// the whole wait.
bool waitWhileAlive(HostPeer& peer, std::uint16_t code, std::optional<std::int16_t> kind, std::size_t from,
                    int timeoutMs, std::string& error) {
  bool gone = false;
  if (whileModelsRun(peer, timeoutMs, gone, [&](int ms) { return peer.waitForSystem(code, kind, from, ms); }))
    return true;
  if (gone)
    error = "the model ended (" + waitStatusText(peer.childStatus().value_or(0)) + ") before the event the demo waited for";
  return false;
}

// As waitWhileAlive, but `idleMs` counts only while the model sends nothing new (no data
// transmission, no later step).
bool waitWhileAdvancing(HostPeer& peer, std::uint16_t code, std::optional<std::int16_t> kind, std::size_t from,
                        int idleMs, std::string& error) {
  PeerStats seen = peer.stats();
  for (;;) {
    if (waitWhileAlive(peer, code, kind, from, idleMs, error)) return true;
    if (!error.empty()) return false;
    const PeerStats now = peer.stats();
    if (now.transmissions == seen.transmissions && now.lastStep == seen.lastStep) return false;
    seen = now;
  }
}

// The scheduling policy the model's step got, once its loop runs: the highest real-time
// priority among its threads, else the normal policy. What the model was asked for
// (DEBUG_MAIN_PROC, USER_MAIN_PRIORITY) is not always what the machine allows.
std::string stepPolicy(pid_t pid) {
  int best = -1;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = ::opendir(tasks.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
      sched_param param{};
      if (tid > 0 && ::sched_getscheduler(tid) == SCHED_FIFO && ::sched_getparam(tid, &param) == 0)
        best = std::max(best, param.sched_priority);
    }
    ::closedir(dir);
  }
  return best >= 0 ? "SCHED_FIFO " + std::to_string(best)
                   : "the normal policy (SCHED_OTHER; DEBUG_MAIN_PROC=OFF USER_MAIN_PRIORITY=80 ask for SCHED_FIFO 80, "
                     "as make run does where the machine allows it)";
}

// startWaitS: how long the model may take to start its loop; a model whose exchangers somebody
// else declares initialised may wait for that as long as its own limit allows.
bool runDemo(HostPeer& peer, double modelTime, int startWaitS, pid_t model, bool notes, std::string& error) {
  std::size_t m = peer.mark();
  if (!waitWhileAlive(peer, kLoopStarted, -1, m, startWaitS * 1000, error)) {
    if (error.empty()) error = "the model did not start its loop within " + std::to_string(startWaitS) + " s";
    return false;
  }

  if (!armDemoGroup(peer, error)) return false;
  m = peer.mark();
  SystemCommandArgs run;
  run.pauseTime = modelTime;  // the model pauses itself there
  if (peer.sendSystem(kCmdExecute, run, error) < 0) return false;
  // A model stopped at this point may have acknowledged the command and never answer it.
  if (!waitWhileAlive(peer, kCmdExecute, 0, m, 30000, error)) {
    if (error.empty()) error = "no reply to execute within 30 s";
    return false;
  }
  // A slow machine runs the whole model time as long as the model keeps sending its steps'
  // data; it is paused by hand only when that stalls for thirty times the model time.
  const int runWait = static_cast<int>(std::max(30.0, modelTime * 30.0) * 1000);
  if (!waitWhileAdvancing(peer, kPaused, -1, m, runWait, error)) {
    if (!error.empty()) return false;
    m = peer.mark();
    if (peer.sendSystem(kCmdPause, {}, error) < 0) return false;
    if (!waitWhileAlive(peer, kPaused, -1, m, 30000, error)) {
      if (error.empty()) error = "the model did not pause";
      return false;
    }
  }
  // Seen in pause, once the step has run at whatever its start-up could get.
  if (notes && model > 0) {
    std::printf("[host] the model's step ran at %s\n", stepPolicy(model).c_str());
    std::fflush(stdout);
  }
  m = peer.mark();
  if (peer.sendSystem(kCmdModelInfo, {}, error) < 0) return false;
  if (!waitWhileAlive(peer, kModelInfo, 0, m, 10000, error)) {
    if (error.empty()) error = "no model information within 10 s";
    return false;
  }
  m = peer.mark();
  if (peer.sendSystem(kCmdReset, {}, error) < 0) return false;
  if (!waitWhileAlive(peer, kClosingDone, -1, m, 120000, error)) {
    if (error.empty()) error = "the model did not report the end of its close within 120 s";
    return false;
  }
  if (!peer.waitChildExit(60000)) {
    error = "the model did not exit within 60 s of its close";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  PeerConfig cfg;
  cfg.keepOffModelCpus = true;
  LaunchArgs launchArgs;
  LaunchOptions launchOptions;
  std::string exe, scriptText, argsText;
  std::size_t attachCount = 0;
  bool demo = false;
  bool hostPerNode = false;
  std::unique_ptr<UdpRelay> relay;
  double demoTime = 2.0;
  std::uint16_t masterNode = 0;
  // Further subsystems of the model: each --spawn after the first executable, with its own
  // --args and, when a --cwd follows it, its own working folder; --env N:NAME=VALUE reaches
  // node N only.
  struct Extra {
    std::string exe, argsText, cwd;
    LaunchArgs args;
  };
  std::vector<Extra> extras;
  std::vector<std::pair<unsigned, std::pair<std::string, std::string>>> nodeEnv;
  std::string acqOut;
  bool hostReady = true;
  int verbosity = 0;  // each --verbose echoes more
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::exit(Vexa::commandLineError(kUsage, "vx_hostpeer: %s needs a value", a.c_str()));
      }
      return argv[++i];
    };
    auto number = [&](unsigned long low, unsigned long high) -> unsigned long {
      const std::string text = value();
      unsigned long n = 0;
      if (!wholeNumber(text.c_str(), low, high, n))
        std::exit(Vexa::commandLineError(kUsage, "vx_hostpeer: %s needs a number from %lu to %lu, not \"%s\"",
                                         a.c_str(), low, high, text.c_str()));
      return n;
    };
    if (a == "--spawn" && !exe.empty()) extras.push_back({value(), "", "", {}});
    else if (a == "--spawn") exe = value();
    else if (a == "--run-demo") exe = value(), demo = true;
    else if (a == "--attach") {
      attachCount = 1;
      if (i + 1 < argc && argv[i + 1][0] != '-') attachCount = number(1, 0xFFFF);
    } else if (a == "--args") {
      if (extras.empty()) argsText = value();
      else extras.back().argsText = value();
    }
    else if (a == "--host") cfg.address = value();
    else if (a == "--port") cfg.port = static_cast<std::uint16_t>(number(0, 0xFFFF));
    else if (a == "--script") {
      std::string f = value();
      std::ostringstream text;
      if (f == "-") text << std::cin.rdbuf();
      else {
        std::ifstream in(f);
        if (!in) {
          return Vexa::commandLineError(kUsage, "vx_hostpeer: cannot read %s", f.c_str());
        }
        text << in.rdbuf();
      }
      scriptText += text.str() + "\n";
    } else if (a == "--commands") scriptText += value() + "\n";
    else if (a == "--env") {
      std::string kv = value();
      if (auto colon = kv.find(':'); colon != std::string::npos && colon < kv.find('=') && colon > 0 &&
                                     kv.find_first_not_of("0123456789") == colon) {
        auto eq = kv.find('=', colon);
        if (eq == std::string::npos || eq == colon + 1) {
          return Vexa::commandLineError(kUsage, "vx_hostpeer: --env needs N:NAME=VALUE");
        }
        unsigned long node = 0;
        if (!wholeNumber(kv.substr(0, colon).c_str(), 1, 0xFFFF, node))
          return Vexa::commandLineError(kUsage, "vx_hostpeer: --env N:NAME=VALUE needs a node from 1 to 65535");
        nodeEnv.push_back({static_cast<unsigned>(node),
                           {kv.substr(colon + 1, eq - colon - 1), kv.substr(eq + 1)}});
        continue;
      }
      auto eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) {
        return Vexa::commandLineError(kUsage, "vx_hostpeer: --env needs NAME=VALUE");
      }
      launchOptions.environment.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (a == "--cwd") {
      if (extras.empty()) launchOptions.workingDirectory = value();
      else extras.back().cwd = value();
    }
    else if (a == "--output") launchOptions.outputFile = value();
    else if (a == "--master") masterNode = static_cast<std::uint16_t>(number(1, 0xFFFF));
    else if (a == "--demo-time") {
      const std::string text = value();
      char* end = nullptr;
      demoTime = std::strtod(text.c_str(), &end);
      if (text.empty() || *end || !(demoTime > 0) || demoTime > 1e6)
        return Vexa::commandLineError(kUsage, "vx_hostpeer: --demo-time needs seconds above 0, not \"%s\"",
                                      text.c_str());
    }
    else if (a == "--no-ack") cfg.acknowledge = false;
    else if (a == "--no-exchange-init") cfg.declareExchangers = false;
    else if (a == "--acq-out") acqOut = value();
    else if (a == "--no-host-ready") hostReady = false;
    else if (a == "--host-per-node") hostPerNode = true;
    else if (a == "--udp-relay") {
      RelayFaults faults;
      std::string error;
      if (!parseRelayFaults(value(), faults, error)) {
        return Vexa::commandLineError(kUsage, "vx_hostpeer: %s", error.c_str());
      }
      relay = std::make_unique<UdpRelay>(faults);
      cfg.udpRelay = relay.get();
    }
    else if (a == "--quiet") cfg.echo = false, cfg.notes = false;
    else if (a == "--verbose") ++verbosity;
    else if (a == "--help" || a == "-h") return Vexa::commandLineHelp(kUsage);
    else return Vexa::commandLineError(kUsage, "vx_hostpeer: unknown option %s", a.c_str());
  }
  if (exe.empty() && attachCount == 0)
    return Vexa::commandLineError(kUsage, "vx_hostpeer: --spawn, --attach or --run-demo is needed");
  if (!exe.empty() && attachCount != 0)
    return Vexa::commandLineError(kUsage, "vx_hostpeer: --attach does not go with --spawn or --run-demo");
  // By default a person sees what matters of the model's prints; its log file keeps them all.
  if (verbosity == 0) cfg.echoPrintLine = printLineForUser;
  cfg.details = verbosity >= 1;
  cfg.verbose = verbosity >= 2;
  std::string error;
  if (demo && argsText.empty()) argsText = "5e-05 1 1 0 1 2";
  if (!argsText.empty() && !parseLaunchArgs(argsText, launchArgs, error))
    return Vexa::commandLineError(kUsage, "vx_hostpeer: %s", error.c_str());
  for (auto& x : extras) {
    if (x.argsText.empty()) {
      return Vexa::commandLineError(kUsage, "vx_hostpeer: --spawn %s needs its --args", x.exe.c_str());
    }
    if (!parseLaunchArgs(x.argsText, x.args, error))
      return Vexa::commandLineError(kUsage, "vx_hostpeer: %s", error.c_str());
  }
  // A missing executable is refused before anything is made for it (its working folder).
  if (!exe.empty() && ::access(exe.c_str(), X_OK) != 0)
    return Vexa::commandLineError(kUsage, "vx_hostpeer: cannot run %s: %s", exe.c_str(), std::strerror(errno));
  for (const auto& x : extras)
    if (::access(x.exe.c_str(), X_OK) != 0)
      return Vexa::commandLineError(kUsage, "vx_hostpeer: cannot run %s: %s", x.exe.c_str(), std::strerror(errno));
  // So is a working folder, or the folder of the output file, that is not there: the model's
  // start would fail with only the executable's name.
  auto folderProblem = [](const std::string& folder) -> std::string {
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) return std::strerror(errno);
    return S_ISDIR(st.st_mode) ? "" : "not a folder";
  };
  if (!launchOptions.workingDirectory.empty())
    if (const std::string why = folderProblem(launchOptions.workingDirectory); !why.empty())
      return Vexa::commandLineError(kUsage, "vx_hostpeer: --cwd %s: %s", launchOptions.workingDirectory.c_str(),
                                    why.c_str());
  if (!launchOptions.outputFile.empty())
    if (const std::string why = folderProblem(dirName(launchOptions.outputFile)); !why.empty())
      return Vexa::commandLineError(kUsage, "vx_hostpeer: --output %s: the folder %s: %s",
                                    launchOptions.outputFile.c_str(), dirName(launchOptions.outputFile).c_str(),
                                    why.c_str());
  std::vector<ScriptStep> script;
  if (!parseScript(scriptText, script, error)) {
    return Vexa::commandLineError(kUsage, "vx_hostpeer: script %s", error.c_str());
  }

  AcqCollector* acq = nullptr;  // set before any data connection, used by its threads
  cfg.onClientMessage = [&acq](std::uint16_t node, const ClientMessage& m) { acq->take(node, m); };
  cfg.stopRequested = [] { return gStopSignal.load() != 0; };
  HostPeer peer(cfg);
  // The demo's frames go beside the model's log.
  if (demo && acqOut.empty()) {
    char exeDir[4096];
    acqOut = (::realpath(dirName(exe).c_str(), exeDir) ? std::string(exeDir) : dirName(exe)) + "/" + baseName(exe) + ".run";
  }
  // The folder the user named for the frames is made, as the demo's own is.
  if (!acqOut.empty() && ::mkdir(acqOut.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "vx_hostpeer: cannot create %s: %s\n", acqOut.c_str(), std::strerror(errno));
    return 1;
  }
  AcqCollector acquisition(peer, acqOut, hostReady);
  // The step the models are started with dates the acquired rows; models started by hand
  // were given theirs by the user, which the host does not learn.
  if (!exe.empty()) acquisition.setStepSize(std::strtod(launchArgs.step.c_str(), nullptr));
  acq = &acquisition;
  if (!peer.listen(error)) {
    std::fprintf(stderr, "vx_hostpeer: %s\n", error.c_str());
    return 1;
  }
  // A job a script starts in the background inherits SIGINT ignored, as the shell meant it: the
  // terminal's Ctrl-C is not for it, and the script ends it with one SIGTERM (a second signal
  // would end it at once, before its run is cleaned up).
  if (::signal(SIGINT, onSignal) == SIG_IGN) ::signal(SIGINT, SIG_IGN), gIntIgnored = true;
  ::signal(SIGTERM, onSignal);
  ::signal(SIGPIPE, SIG_IGN);

  // What the platform prepares before it starts a model: its working folder with the model's
  // files (the build puts them in EXE.run beside the executable), which also keeps its logs,
  // dumps and console away from where the user stands; the node memory; the environment.
  std::vector<int> heldFolders;  // the models' working folders, locked while the run lasts
  std::vector<std::string> heldNames;
  std::string nodeName;  // the node memory's name the models are given, when --env gives one
  NodeHold nodeHold;
  const std::time_t launchTime = std::time(nullptr) - 1;
  if (!exe.empty()) {
    std::string runDir = dirName(exe) + "/" + baseName(exe) + ".run";
    if (launchOptions.workingDirectory.empty()) {
      if (::mkdir(runDir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "vx_hostpeer: cannot create the model's working folder %s: %s\n", runDir.c_str(),
                     std::strerror(errno));
        return 1;
      }
      char resolved[4096];
      if (::realpath(runDir.c_str(), resolved)) runDir = resolved;
      launchOptions.workingDirectory = runDir;
      if (launchOptions.outputFile.empty()) launchOptions.outputFile = runDir + "/console.txt";
      // The model's prints reach the host and its log file; its standard streams, silent once
      // it has started, go to console.txt.
      if (cfg.notes) std::printf("[host] model files and log in %s\n", runDir.c_str());
    }
    addModelEnvironment(exe, launchOptions.workingDirectory, demo, extras.empty() && !hostPerNode, launchOptions);
    if (const std::string why = addressSettingsProblem(launchOptions); !why.empty()) {
      std::fprintf(stderr, "vx_hostpeer: %s\n", why.c_str());
      return 1;
    }
    std::vector<std::string> folders = {launchOptions.workingDirectory};
    for (const auto& x : extras)
      if (!x.cwd.empty()) folders.push_back(x.cwd);
    for (const std::string& folder : folders) {
      char resolved[4096];
      const std::string at = ::realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
      bool again = false;
      for (const std::string& seen : heldNames) again = again || seen == at;
      if (again) continue;
      heldNames.push_back(at);
      if (const std::string why = holdWorkingFolder(at, heldFolders); !why.empty()) {
        std::fprintf(stderr, "vx_hostpeer: %s\n", why.c_str());
        return 1;
      }
    }
    for (const auto& [name, value] : launchOptions.environment)
      if (name == "VX_RODIZO_NAME") nodeName = value;
    gStopInOrder = true;
    nodeHold = prepareNode(exe, nodeName);
    if (nodeHold.fd < 0) {
      // A model without the node memory fails its start-up with words of its own about an
      // older daemon; the cause is said here.
      const std::string path = "/" + nodeMemoryName(nodeName);
      const int present = ::shm_open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
      if (present >= 0) ::close(present);
      if (::access(nodedPath().c_str(), X_OK) != 0) {
        std::fprintf(stderr, "vx_hostpeer: %s: %s, so the node memory (/dev/shm%s) %s\n", nodedPath().c_str(),
                     std::strerror(errno), path.c_str(),
                     present >= 0 ? "is used as it is" : "cannot be made and the model cannot start");
      } else if (present < 0) {
        std::fprintf(stderr, "vx_hostpeer: %s create did not make the node memory /dev/shm%s\n", nodedPath().c_str(),
                     path.c_str());
      }
      if (present < 0) return endRun(1);
    }
  }
  // The names of the first model's parameters, from the file its build wrote beside it: the
  // host link numbers them only. The file describes that model's tables alone; further
  // subsystems and models started by hand print numbers only.
  NodeParameterNames parameterNames;
  if (!exe.empty()) {
    const std::string dir = launchOptions.workingDirectory.empty() ? "." : launchOptions.workingDirectory;
    ParameterNames names;
    if (!readParameterNames(dir + "/" + kParameterNamesFile, names, error))
      std::fprintf(stderr, "vx_hostpeer: parameters are printed without names: %s\n", error.c_str());
    else if (!names.empty())
      parameterNames[static_cast<std::uint16_t>(launchArgs.node)] = std::move(names);
    error.clear();
  }
  std::vector<pid_t> started;  // the models this run launched, the master first
  if (!exe.empty()) {
    char resolved[4096];
    if (::realpath(exe.c_str(), resolved)) exe = resolved;
    if (!extras.empty() || hostPerNode) {
      // Every process gets the node map of all of them, on this host.
      std::vector<MappedNode> mapped = {{launchArgs.node, baseName(exe)}};
      for (auto& x : extras) mapped.push_back({x.args.node, baseName(x.exe)});
      for (auto& kv : nodeMapEnvironment(mapped, hostPerNode)) launchOptions.environment.push_back(kv);
    }
    auto optionsFor = [&](unsigned node, const std::string& cwd) {
      LaunchOptions o = launchOptions;
      if (!cwd.empty()) o.workingDirectory = cwd;
      for (auto& [n, kv] : nodeEnv)
        if (n == node) o.environment.push_back(kv);
      if (!extras.empty() && !o.outputFile.empty()) o.outputFile = dirName(o.outputFile) + "/console_" + std::to_string(node) + ".txt";
      return o;
    };
    pid_t pid = peer.launch(exe, launchArgs, optionsFor(launchArgs.node, ""), error);
    if (pid < 0) {
      std::fprintf(stderr, "vx_hostpeer: %s\n", error.c_str());
      releaseNode(exe, nodeName, nodeHold);
      return endRun(1);
    }
    started.push_back(pid);
    noteModel(pid);
    for (auto& x : extras) {
      std::string path = x.exe;
      if (::realpath(path.c_str(), resolved)) path = resolved;
      const LaunchArgs& a = x.args;
      std::vector<std::string> fields = {a.step, std::to_string(a.node), std::to_string(a.modelId),
                                         std::to_string(a.loadId), std::to_string(a.master),
                                         std::to_string(a.simulationMode), "{host}"};
      const pid_t also = peer.launchAlso(path, fields, optionsFor(a.node, x.cwd), error);
      if (also > 0) {
        started.push_back(also);
        noteModel(also);
      }
      if (also < 0) {
        std::fprintf(stderr, "vx_hostpeer: %s\n", error.c_str());
        peer.shutdown();
        releaseNode(exe, nodeName, nodeHold);
        return endRun(1);
      }
    }
  } else {
    std::printf("[host] waiting for %zu model(s); give them \"%s\" as their last command-line field\n", attachCount,
                peer.controlAddress().c_str());
    std::fflush(stdout);
    peer.config();
  }

  bool ok = peer.acceptNodes(exe.empty() ? attachCount : 1 + extras.size(), error,
                             masterNode ? masterNode : static_cast<std::uint16_t>(extras.empty() ? 0 : launchArgs.node)) &&
            peer.connectAll(error);
  if (ok) {
    if (!script.empty()) ok = runScript(peer, script, error, parameterNames);
    // Without the declaration the model waits up to its 1800 s (twice that with VEXA_DEBUG=ON),
    // then gives up on its own.
    else if (demo)
      ok = runDemo(peer, demoTime, cfg.declareExchangers ? 120 : 2 * 1800 + 120, started.empty() ? -1 : started[0],
                   cfg.notes, error);
    else {
      // Nothing to send: follow the run until the model or its data connection ends.
      while (!(peer.childStatus() || (exe.empty() && !peer.dataConnected()))) ::usleep(100000);
    }
  }
  if (!ok && gStopSignal.load()) {
    // The user's stop, not the model's failure: what the run was doing is said after it.
    const char* name = ::sigabbrev_np(gStopSignal.load());
    std::fprintf(stderr, "vx_hostpeer: interrupted by SIG%s before the run was done (%s)\n", name ? name : "?",
                 error.c_str());
  } else if (!ok) {
    std::fprintf(stderr, "vx_hostpeer: %s\n", error.c_str());
  }
  if (!peer.waitAllExit(ok ? 10000 : 0) && !exe.empty()) peer.shutdown();
  peer.shutdown();
  for (auto& m : gModels) m = 0;
  std::fputs(peer.summary().c_str(), stdout);
  // The demo's group has its line in the summary, once.
  std::fputs(acquisition.summary(demo ? kDemoGroup : -1).c_str(), stdout);
  if (demo) {
    const AcqCollector::GroupRows g = acquisition.rows(kDemoGroup);
    if (g.rows)
      std::printf("  acquisition group %u: %zu rows of %zu signals in %s (%zu frames)\n", acqGroupNumber(kDemoGroup),
                  g.rows, g.signals, g.path.c_str(), g.frames);
    else
      std::printf("  acquisition group %u: no frames received (the model sent none: none of its send blocks writes to"
                  " this group, or its loop did not run)\n",
                  acqGroupNumber(kDemoGroup));
  }
  if (relay) std::fputs(relay->summaryLine().c_str(), stdout);
  auto status = peer.childStatus();
  if (ok && status && !(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)) ok = false;
  std::vector<pid_t> killed;
  for (std::size_t i = 0; i < started.size(); ++i) {
    const std::optional<int> end = i == 0 ? status : peer.otherStatus(i - 1);
    // Any signal that ended it: the model handles those it ends on in order (SIGTERM, SIGINT),
    // so one that ended it (SIGKILL, or a crash's SIGSEGV or SIGABRT) left its names behind.
    if (end && WIFSIGNALED(*end)) killed.push_back(started[i]);
  }
  if (!exe.empty()) removeNamesOfKilledModels(exe, nodeName, killed);
  if (!ok && !exe.empty()) reportDump(launchOptions.workingDirectory, exe, launchTime);
  if (!exe.empty()) releaseNode(exe, nodeName, nodeHold);
  return endRun(ok ? 0 : 1);
}
