#include "hostpeer/HostPeer.h"
#include "hostpeer/UdpRelay.h"
#include "system/threads/CpuPlacement.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>

extern char** environ;

namespace hostpeer {

namespace {

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A process of this machine still runs: it exists and is not a zombie waiting for its parent.
bool processRuns(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  char text[512] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  // "pid (name) S ...": the state follows the last closing parenthesis.
  const char* close = std::strrchr(text, ')');
  if (!close || close + 2 >= text + n) return true;
  return close[2] != 'Z' && close[2] != 'X';
}

// The two ends of a connection are on one machine (same address, or loopback).
bool sameMachine(int fd) {
  sockaddr_in own{}, peer{};
  socklen_t a = sizeof own, b = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &a) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) != 0 || own.sin_family != AF_INET)
    return false;
  return own.sin_addr.s_addr == peer.sin_addr.s_addr || (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
}

// The peer closed the connection (readable with nothing to read).
bool peerClosed(int fd) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  std::uint8_t c;
  return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

struct HostPeer::Node {
  std::size_t index = 0;
  Fd control;
  std::string ip;
  bool local = false;  // on this machine: its process id can be watched
  StartupMessage startup;
  std::mutex requestMutex;  // one request and its acknowledgement at a time
  Fd request;
  Fd data;
  std::thread reader;
  std::atomic<bool> readerStop{false};
  std::atomic<bool> dataOpen{false};
  ChunkAssembler assembler;

  // Rendezvous state, touched only by the control thread.
  bool controlOpen = true;
  std::optional<ExtraInfo> pending;
  unsigned exchanges = 0;
  std::optional<NodeStatus> status;
};

bool printLineForUser(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  line.remove_prefix(first);
  if (line.starts_with("ERROR") || line.starts_with("WARNING")) return true;
  for (std::string_view mark : {"]: RUN mode", "]: PAUSE mode", "]: SINGLE STEP mode", "]: Reset", "Reset done",
                                "Overrun", "OVERRUN", "Stopping"})
    if (line.find(mark) != std::string_view::npos) return true;
  return false;
}

HostPeer::HostPeer(PeerConfig config) : cfg(std::move(config)) {
  acknowledging = cfg.acknowledge;
  nodeRootPeer.stopped = cfg.stopRequested;
}

HostPeer::~HostPeer() { shutdown(); }

void HostPeer::log(const char* fmt, ...) {
  std::lock_guard<std::mutex> lock(outMutex);
  va_list ap;
  va_start(ap, fmt);
  std::fputs("[host] ", cfg.out);
  std::vfprintf(cfg.out, fmt, ap);
  std::fputc('\n', cfg.out);
  std::fflush(cfg.out);
  va_end(ap);
}

bool HostPeer::listen(std::string& error) {
  listener = listenTcp(cfg.address, cfg.port, listenPort, error);
  return listener.valid();
}

std::string HostPeer::controlAddress() const { return cfg.address + ":" + std::to_string(listenPort); }

pid_t HostPeer::launch(const std::string& executable, const LaunchArgs& a, const LaunchOptions& options,
                       std::string& error) {
  pid_t pid = launchRaw(executable,
                        {a.step, std::to_string(a.node), std::to_string(a.modelId), std::to_string(a.loadId),
                         std::to_string(a.master), std::to_string(a.simulationMode), "{host}"},
                        options, error);
  if (pid > 0 && a.master) masterNodeNumber = static_cast<std::uint16_t>(a.node);
  return pid;
}

pid_t HostPeer::launchRaw(const std::string& executable, const std::vector<std::string>& fields,
                          const LaunchOptions& options, std::string& error) {
  pid_t pid = spawn(executable, fields, options, error);
  if (pid > 0) {
    child = launchedPid = pid;
    childExit.reset();
  }
  return pid;
}

pid_t HostPeer::launchAlso(const std::string& executable, const std::vector<std::string>& fields,
                           const LaunchOptions& options, std::string& error) {
  pid_t pid = spawn(executable, fields, options, error);
  if (pid > 0) others.push_back({pid, std::nullopt});
  return pid;
}

std::optional<int> HostPeer::otherStatus(std::size_t i) {
  if (i >= others.size()) return std::nullopt;
  auto& o = others[i];
  if (!o.exit && o.pid > 0) {
    int status = 0;
    if (::waitpid(o.pid, &status, WNOHANG) == o.pid) o.exit = status;
  }
  return o.exit;
}

bool HostPeer::waitAllExit(int timeoutMs) {
  const std::int64_t end = nowMs() + timeoutMs;
  for (;;) {
    bool all = !child || child <= 0 || childStatus().has_value();
    for (std::size_t i = 0; i < others.size(); ++i) all &= otherStatus(i).has_value();
    if (all) return true;
    if (nowMs() >= end) return false;
    ::usleep(10000);
  }
}

bool HostPeer::isLaunched(pid_t pid) const {
  if (pid > 0 && pid == launchedPid) return true;
  for (const auto& o : others)
    if (o.pid == pid) return true;
  return false;
}

bool HostPeer::modelsEnded() {
  bool any = false;
  if (launchedPid > 0) {
    any = true;
    if (!childStatus()) return false;
  }
  for (std::size_t i = 0; i < others.size(); ++i) {
    any = true;
    if (!otherStatus(i)) return false;
  }
  for (auto& n : nodes) {
    const auto pid = static_cast<pid_t>(n->startup.pid);
    if (isLaunched(pid)) continue;
    if (!n->local || processRuns(pid)) return false;
    any = true;
  }
  return any;
}

bool HostPeer::waitModelsEnded(int timeoutMs) {
  const std::int64_t end = nowMs() + timeoutMs;
  for (;;) {
    if (modelsEnded()) return true;
    if (nowMs() >= end) return false;
    ::usleep(10000);
  }
}

std::string HostPeer::endedBeforeConnecting() {
  if (launchedPid > 0 && childStatus()) return "the model (pid " + std::to_string(launchedPid) + ")";
  for (std::size_t i = 0; i < others.size(); ++i)
    if (otherStatus(i)) return "the model (pid " + std::to_string(others[i].pid) + ")";
  // One that connected and left its control socket gave up its start-up, or died.
  for (auto& n : nodes)
    if (peerClosed(n->control.get()) || (n->local && !processRuns(static_cast<pid_t>(n->startup.pid))))
      return "node " + std::to_string(n->startup.node) + " (pid " + std::to_string(n->startup.pid) + ")";
  return "";
}

void HostPeer::abandonStartup(const std::string& why) {
  if (controlThread.joinable()) return;  // the rendezvous owns the control sockets by now
  log("start-up abandoned: %s; closing every control socket", why.c_str());
  for (auto& n : nodes) {
    n->control.close();
    n->controlOpen = false;
  }
  // A model still on its way must not report to a host that gave up: connections waiting in
  // the backlog are reset, later ones refused.
  listener.close();
  {
    std::lock_guard<std::mutex> lock(eventsMutex);
    controlResult = "abandoned: " + why;
  }
  controlDone = true;
  eventsChanged.notify_all();
}

pid_t HostPeer::spawn(const std::string& executable, const std::vector<std::string>& fields,
                      const LaunchOptions& options, std::string& error) {
  if (!listener.valid()) {
    error = "the control listener is not open";
    return -1;
  }
  std::vector<std::string> argv = {executable};
  for (const auto& f : fields) argv.push_back(f == "{host}" ? controlAddress() : f);
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : options.environment) env[k] = v;
  if (cfg.nodeRoot) {
    // A root the model's environment names is the run's; else the stand-in's own.
    const auto named = env.find("VX_NODE_ROOT_PORT");
    const int port = named == env.end() ? 0 : std::atoi(named->second.c_str());
    if (named != env.end() &&
        (port < 1 || port > 65535 || named->second.find_first_not_of("0123456789") != std::string::npos)) {
      error = "VX_NODE_ROOT_PORT " + named->second + " is not a port";
      return -1;
    }
    if (!nodeRootPeer.ensure(error, 60000, port)) return -1;
    if (nodeRootPeer.owned() && cfg.notes) log("node root 127.0.0.1:%d", nodeRootPeer.port());
    env["VX_NODE_ROOT_PORT"] = std::to_string(nodeRootPeer.port());
  }
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> argvPtr, envPtr;
  for (auto& s : argv) argvPtr.push_back(s.data());
  argvPtr.push_back(nullptr);
  for (auto& s : envText) envPtr.push_back(s.data());
  envPtr.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  if (!options.outputFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.errorFile.empty()) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (!options.errorFile.empty())
    posix_spawn_file_actions_addopen(&actions, 2, options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // A model started after the stand-in kept off an earlier one's CPUs still gets all of them.
  cpu_set_t own;
  bool restore = false;
  {
    std::lock_guard<std::mutex> hold(placementMutex);
    restore = keptOff && pthread_getaffinity_np(pthread_self(), sizeof own, &own) == 0 &&
              pthread_setaffinity_np(pthread_self(), sizeof startCpus, &startCpus) == 0;
  }
  int rc = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argvPtr.data(), envPtr.data());
  if (restore) pthread_setaffinity_np(pthread_self(), sizeof own, &own);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = "cannot start " + executable + ": " + std::strerror(rc);
    return -1;
  }
  spawnedEnvironments[pid] = std::move(env);
  std::string line;
  for (std::size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
  if (cfg.notes) log("started %s (pid %d) with%s", executable.c_str(), pid, line.c_str());
  if (cfg.nodeRoot && nodeRootPeer.port() > 0) declareFor(pid, fields.size() > 1 ? fields[1] : std::to_string(pid));
  return pid;
}

namespace {
std::string cpuListText(const cpu_set_t& set) {
  std::string text;
  for (int c : Vexa::cpuList(set)) {
    if (!text.empty()) text += ',';
    text += std::to_string(c);
  }
  return text;
}
}  // namespace

void HostPeer::keepOffModelCpus() {
  std::lock_guard<std::mutex> hold(placementMutex);
  if (!keptOff && sched_getaffinity(0, sizeof startCpus, &startCpus) != 0) return;
  cpu_set_t held, steps;
  CPU_ZERO(&held);
  CPU_ZERO(&steps);
  auto add = [&](pid_t pid) {
    Vexa::addRealTimeCpusOf(pid, held);
    Vexa::addStepCpuOf(pid, steps);
  };
  if (launchedPid > 0) add(launchedPid);
  for (const auto& o : others) add(o.pid);
  const cpu_set_t left = Vexa::cpusBesideModels(startCpus, held, steps);
  // No CPU left to move to (or nothing to leave): the stand-in shares the models' CPUs.
  if (CPU_COUNT(&left) == 0 || CPU_EQUAL(&left, &startCpus)) return;
  cpu_set_t avoid;
  CPU_XOR(&avoid, &startCpus, &left);
  Vexa::moveThreadsOff(0, avoid, left);
  if (nodeRootPeer.owned()) Vexa::moveThreadsOff(nodeRootPeer.pid(), avoid, left);
  keptOff = true;
  cpu_set_t heldHere;
  CPU_AND(&heldHere, &held, &startCpus);
  if (cfg.notes)
    log("the models keep CPUs %s for their steps%s; the host runs on CPUs %s", cpuListText(avoid).c_str(),
        CPU_EQUAL(&avoid, &heldHere) ? " and processes" : "", cpuListText(left).c_str());
}

void HostPeer::declareFor(pid_t pid, const std::string& node) {
  std::lock_guard<std::mutex> hold(declarersMutex);
  declarers.push_back(std::make_unique<ExchangeDeclarer>(
      nodeRootPeer, pid, node, cfg.declareExchangers,
      // Without the declaration the report is the root the user must call: printed always.
      [this](const std::string& text) {
        if (cfg.notes || !cfg.declareExchangers) log("%s", text.c_str());
      },
      [pid] { return !processRuns(pid); }));
}

std::optional<int> HostPeer::childStatus() {
  if (childExit) return childExit;
  if (child <= 0) return std::nullopt;
  int status = 0;
  pid_t r = ::waitpid(child, &status, WNOHANG);
  if (r == child) {
    childExit = status;
    child = -1;
  }
  return childExit;
}

std::optional<int> HostPeer::waitChildExit(int timeoutMs) {
  const std::int64_t end = nowMs() + timeoutMs;
  for (;;) {
    if (auto s = childStatus()) return s;
    if (child <= 0 || nowMs() >= end) return std::nullopt;
    ::usleep(10000);
  }
}

bool HostPeer::acceptNodes(std::size_t count, std::string& error, std::uint16_t masterNode) {
  while (nodes.size() < count) {
    Fd fd;
    std::string ip;
    // Watch every model while waiting: the others would wait for one that died for ever.
    std::int64_t end = nowMs() + cfg.acceptWaitMs;
    IoResult r = IoResult::Timeout;
    while (nowMs() < end) {
      r = acceptWithin(listener.get(), 200, &stopping, fd, ip);
      if (r != IoResult::Timeout) break;
      if (std::string gone = endedBeforeConnecting(); !gone.empty()) {
        error = gone + " ended before every node connected to the control listener";
        abandonStartup(error);
        return false;
      }
    }
    if (r != IoResult::Ok) {
      error = std::string("no control connection on ") + controlAddress() + " within " +
              std::to_string(cfg.acceptWaitMs / 1000) + " s (" + ioResultText(r) + ")";
      abandonStartup(error);
      return false;
    }
    Bytes msg(kStartupLength);
    r = readExact(fd.get(), msg.data(), msg.size(), cfg.startupWaitMs, &stopping);
    if (r != IoResult::Ok) {
      error = std::string("start-up message from ") + ip + ": " + ioResultText(r);
      abandonStartup(error);
      return false;
    }
    auto node = std::make_unique<Node>();
    if (!decodeStartup(msg, node->startup, error)) {
      abandonStartup(error);
      return false;
    }
    node->index = nodes.size();
    node->local = sameMachine(fd.get());
    node->control = std::move(fd);
    node->ip = ip;
    if (cfg.details) log("node %u: pid %u, request port %u, data port %u", node->startup.node, node->startup.pid,
        node->startup.requestPort, node->startup.dataPort);
    // A model started by hand joins the root its own settings name: it is declared when this
    // program was told the same root (VX_NODE_ROOT_PORT).
    const auto pid = static_cast<pid_t>(node->startup.pid);
    if (node->local && !isLaunched(pid) && cfg.nodeRoot && std::getenv("VX_NODE_ROOT_PORT")) {
      std::string e;
      if (nodeRootPeer.ensure(e)) declareFor(pid, std::to_string(node->startup.node));
      else log("no declaration of node %u's exchangers: %s", node->startup.node, e.c_str());
    }
    nodes.push_back(std::move(node));
  }
  if (masterNode) masterNodeNumber = masterNode;
  if (!masterNodeNumber) {
    masterNodeNumber = nodes.front()->startup.node;
    for (auto& n : nodes) masterNodeNumber = std::min(masterNodeNumber, n->startup.node);
  }
  return true;
}

bool HostPeer::connectNode(Node& node, std::string& error) {
  // Both at once: the data connection waits in the target's backlog until it accepts it.
  Fd request = connectTcp(node.ip, node.startup.requestPort, cfg.connectWaitMs, error);
  if (!request.valid()) return false;
  node.data = connectTcp(node.ip, node.startup.dataPort, cfg.connectWaitMs, error);
  if (!node.data.valid()) return false;
  {
    std::lock_guard<std::mutex> lock(node.requestMutex);
    node.request = std::move(request);
  }
  node.readerStop = false;
  node.dataOpen = true;
  node.reader = std::thread([this, &node] { dataLoop(&node); });
  return true;
}

bool HostPeer::connectAll(std::string& error) {
  for (auto& n : nodes)
    if (!connectNode(*n, error)) {
      abandonStartup(error);
      return false;
    }
  lastRequestMs = nowMs();
  if (!controlThread.joinable()) controlThread = std::thread([this] { controlLoop(); });
  if (!keepAliveThread.joinable() && cfg.keepAliveMs > 0) keepAliveThread = std::thread([this] { keepAliveLoop(); });
  return true;
}

bool HostPeer::connectRequestsOnly(std::string& error) {
  for (auto& n : nodes) {
    Fd request = connectTcp(n->ip, n->startup.requestPort, cfg.connectWaitMs, error);
    if (!request.valid()) return false;
    std::lock_guard<std::mutex> lock(n->requestMutex);
    n->request = std::move(request);
  }
  return true;
}

void HostPeer::closeNodeConnections(Node& node) {
  node.readerStop = true;
  node.data.shutdownBoth();
  if (node.reader.joinable()) node.reader.join();
  node.data.close();
  std::lock_guard<std::mutex> lock(node.requestMutex);
  node.request.close();
}

// ---- data connection ----

void HostPeer::dataLoop(Node* node) {
  Bytes transmission;
  transmission.reserve(kChunkData + kTransmissionHeader);
  const int fd = node->data.get();
  bool stopped = false;
  for (;;) {
    std::uint8_t header[kTransmissionHeader];
    IoResult r = readExact(fd, header, sizeof header, -1, &node->readerStop);
    if (r != IoResult::Ok) {
      // The target closing its end is how a run ends: a note, which --quiet leaves out.
      if (r != IoResult::Stopped && (cfg.notes || r != IoResult::Eof))
        log("node %u: data connection closed (%s)", node->startup.node, ioResultText(r));
      if (r == IoResult::Stopped) stopped = true;
      break;
    }
    TransmissionHeader h;
    std::string error;
    if (!decodeTransmissionHeader(header, h, error)) {
      log("node %u: bad transmission header: %s; data connection closed", node->startup.node, error.c_str());
      std::lock_guard<std::mutex> lock(eventsMutex);
      ++counters.badTransmissions;
      break;
    }
    transmission.assign(header, header + kTransmissionHeader);
    transmission.resize(h.length);
    r = readExact(fd, transmission.data() + kTransmissionHeader, h.length - kTransmissionHeader,
                  cfg.transmissionWaitMs, &node->readerStop);
    if (r != IoResult::Ok) {
      if (r != IoResult::Stopped)
        log("node %u: transmission of %u bytes cut short (%s); data connection closed", node->startup.node, h.length,
            ioResultText(r));
      if (r == IoResult::Stopped) stopped = true;
      break;
    }
    // The target waits for this byte before it sends anything else.
    // A host told to stop acknowledging holds this one until told to go on, or until the
    // target closes the connection.
    bool closedWhileHeld = false;
    while (!acknowledging && !node->readerStop) {
      if (waitReadable(fd, 10) == IoResult::Ok) {
        std::uint8_t peek;
        if (::recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
          closedWhileHeld = true;
          break;
        }
      }
    }
    if (closedWhileHeld || node->readerStop) {
      if (node->readerStop) stopped = true;
      else log("node %u: data connection closed while an acknowledgement was held", node->startup.node);
      break;
    }
    {
      if (cfg.ackDelayMs > 0) ::usleep(static_cast<useconds_t>(cfg.ackDelayMs) * 1000);
      const std::uint8_t ack = 1;
      if (writeAll(fd, &ack, 1, cfg.transmissionWaitMs) != IoResult::Ok) {
        log("node %u: cannot acknowledge a transmission; data connection closed", node->startup.node);
        break;
      }
    }
    record(node, h, transmission);
  }
  // The target must see the close at once: it may be blocked on its acknowledgement wait.
  if (!stopped) node->data.shutdownBoth();
  node->dataOpen = false;
  eventsChanged.notify_all();
}

void HostPeer::record(Node* node, const TransmissionHeader& h, const Bytes& transmission) {
  std::string warning;
  if (h.client == 0) {
    SystemFrame frame;
    if (!decodeSystemFrame(transmission.data(), transmission.size(), frame, warning)) {
      log("node %u: %s; frame ignored", node->startup.node, warning.c_str());
      std::lock_guard<std::mutex> lock(eventsMutex);
      ++counters.badTransmissions;
      return;
    }
    if (frame.code == kLoopStarted && frame.isNotification()) {
      loopStarted = true;
      // Before the notification is shown: whoever sees it sees the stand-in moved.
      if (cfg.keepOffModelCpus) keepOffModelCpus();
    }
    const bool keepAliveReply = frame.code == kCmdReplyRequest && !frame.isNotification();
    if (cfg.echo && !keepAliveReply) {
      std::lock_guard<std::mutex> lock(outMutex);
      if (frame.code == kPrint && cfg.echoPrintLine) {
        std::string_view text = frame.text;
        while (!text.empty()) {
          const std::size_t end = text.find('\n');
          const std::string_view line = text.substr(0, end);
          if (cfg.echoPrintLine(line)) std::fprintf(cfg.out, "%.*s\n", static_cast<int>(line.size()), line.data());
          text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        }
      } else if (frame.code == kPrint) {
        std::fputs(frame.text.c_str(), cfg.out);
        if (frame.text.empty() || frame.text.back() != '\n') std::fputc('\n', cfg.out);
      } else if (frame.isNotification()) {
        std::fprintf(cfg.out, "[host] node %u step %u: notification %u (%s)%s%s\n", node->startup.node, frame.step,
                     frame.code, systemCodeName(frame.code), frame.text.empty() ? "" : ": ", frame.text.c_str());
      } else if (frame.code == kModelInfo) {
        std::fprintf(cfg.out, "[host] node %u step %u: model information: state %u (%s), value %u, count %u\n",
                     node->startup.node, frame.step, frame.hostState, hostStateName(frame.hostState), frame.value,
                     frame.count);
      } else {
        std::fprintf(cfg.out, "[host] node %u step %u: reply %u (%s): result %u, request %u%s%s\n", node->startup.node,
                     frame.step, frame.code, systemCodeName(frame.code), frame.value, frame.count,
                     frame.text.empty() ? "" : ": ", frame.text.c_str());
      }
      std::fflush(cfg.out);
    }
    std::lock_guard<std::mutex> lock(eventsMutex);
    ++counters.transmissions;
    counters.bytes += transmission.size();
    if (cfg.acknowledge) ++counters.acks;
    counters.lastStep = std::max(counters.lastStep, frame.step);
    if (frame.code == kPrint) ++counters.prints;
    else if (frame.isNotification()) ++counters.notifications;
    else ++counters.replies;
    if (events.size() >= kEventHistory) {
      events.pop_front();
      ++eventBase;
    }
    events.push_back(SystemEvent{eventBase + events.size(), node->startup.node, std::move(frame)});
    eventsChanged.notify_all();
    return;
  }
  auto message = node->assembler.feed(h, transmission.data(), warning);
  if (!warning.empty()) log("node %u: %s", node->startup.node, warning.c_str());
  if (message && cfg.onClientMessage) cfg.onClientMessage(node->startup.node, *message);
  if (cfg.verbose)
    log("node %u: client %u chunk %u (%u bytes)%s", node->startup.node, h.client, h.chunkIndex, h.length,
        h.last ? ", last" : "");
  std::lock_guard<std::mutex> lock(eventsMutex);
  ++counters.transmissions;
  counters.bytes += transmission.size();
  if (cfg.acknowledge) ++counters.acks;
  counters.droppedChunks = node->assembler.dropped();
  if (message) {
    ++counters.clientMessages;
    ++counters.messagesByClient[message->client];
    // Keep a bounded history for tests and scripts; a long acquisition run must not grow it.
    if (messages.size() >= 4096) {
      messages.erase(messages.begin());
      ++messageBase;
    }
    messages.push_back(std::move(*message));
    eventsChanged.notify_all();
  }
}

// ---- control socket: rendezvous and node handshake ----

void HostPeer::controlLoop() {
  std::string outcome;
  auto abandon = [&](const std::string& why) {
    if (!outcome.empty()) return;
    log("rendezvous abandoned: %s; closing every control socket", why.c_str());
    for (auto& n : nodes) {
      n->control.close();
      n->controlOpen = false;
    }
    outcome = "abandoned: " + why;
  };
  auto send = [&](Node& n, const Bytes& m) {
    if (writeAll(n.control.get(), m.data(), m.size(), cfg.transmissionWaitMs) != IoResult::Ok) {
      log("node %u: cannot write on the control socket", n.startup.node);
      return false;
    }
    return true;
  };
  std::int64_t lastActivity = nowMs();
  while (!stopping) {
    std::vector<pollfd> fds;
    std::vector<Node*> owners;
    for (auto& n : nodes)
      if (n->controlOpen) {
        fds.push_back(pollfd{n->control.get(), POLLIN, 0});
        owners.push_back(n.get());
      }
    if (fds.empty()) break;
    int r = ::poll(fds.data(), fds.size(), 100);
    if (r < 0 && errno != EINTR) {
      abandon("poll failed");
      break;
    }
    if (r <= 0) {
      if (nowMs() - lastActivity > cfg.rendezvousWaitMs) {
        abandon("no control message for " + std::to_string(cfg.rendezvousWaitMs / 1000) + " s");
        break;
      }
      continue;
    }
    lastActivity = nowMs();
    for (std::size_t i = 0; i < fds.size() && outcome.empty(); ++i) {
      if (!fds[i].revents) continue;
      Node& n = *owners[i];
      Bytes msg(kControlPrefix);
      IoResult io = readExact(n.control.get(), msg.data(), msg.size(), cfg.transmissionWaitMs, &stopping);
      if (io == IoResult::Eof) {
        n.control.close();
        n.controlOpen = false;
        if (cfg.details) log("node %u: control socket closed", n.startup.node);
        // Others waiting in an exchange would never get their answer, nor, when it left
        // before its node status, would the others of a model of several nodes.
        for (auto& o : nodes)
          if (o->pending) abandon("node " + std::to_string(n.startup.node) + " left during an exchange");
        if (nodes.size() > 1 && !n.status)
          abandon("node " + std::to_string(n.startup.node) + " left before the node handshake");
        continue;
      }
      std::string error;
      std::optional<std::size_t> length;
      if (io == IoResult::Ok) length = controlMessageLength(msg.data(), msg.size(), error);
      if (io == IoResult::Ok && length && *length > msg.size()) {
        std::size_t have = msg.size();
        msg.resize(*length);
        io = readExact(n.control.get(), msg.data() + have, *length - have, cfg.transmissionWaitMs, &stopping);
        if (io == IoResult::Ok && msg[4] == kExtraInfo && *length == kExtraInfoHeader) {
          length = controlMessageLength(msg.data(), msg.size(), error);  // now with the data size
          if (length && *length > msg.size()) {
            have = msg.size();
            msg.resize(*length);
            io = readExact(n.control.get(), msg.data() + have, *length - have, cfg.transmissionWaitMs, &stopping);
          }
        }
      }
      if (io == IoResult::Stopped) break;
      if (io != IoResult::Ok || !length) {
        abandon("node " + std::to_string(n.startup.node) + ": " + (io != IoResult::Ok ? ioResultText(io) : error));
        break;
      }
      if (msg[4] == kExtraInfo) {
        ExtraInfo info;
        if (!decodeExtraInfo(msg, info, error)) {
          abandon(error);
          break;
        }
        bool someoneEnded = false;
        for (auto& o : nodes) someoneEnded |= o->status.has_value() || !o->controlOpen;
        if (someoneEnded) {
          abandon("node " + std::to_string(n.startup.node) + " asks for an exchange that another node has left");
          break;
        }
        n.pending = std::move(info);
        bool all = true;
        for (auto& o : nodes) all &= o->pending.has_value();
        if (all) {
          std::vector<ExtraInfo> records;
          for (auto& o : nodes) records.push_back(*o->pending);
          auto combined = buildCombinedInfo(std::move(records));
          if (!combined) {
            abandon("combined exchange data too large");
            break;
          }
          for (auto& o : nodes) {
            send(*o, *combined);
            o->pending.reset();
            ++o->exchanges;
          }
          if (cfg.verbose) log("exchange %u answered (%zu bytes)", nodes.front()->exchanges, combined->size());
        }
      } else if (msg[4] == kNodeStatus) {
        NodeStatus st;
        if (!decodeNodeStatus(msg, st, error)) {
          abandon(error);
          break;
        }
        // A node that failed early skips its exchanges: anyone still exchanging would wait
        // for it for ever.
        bool early = false;
        for (auto& o : nodes)
          if (o.get() != &n && (o->pending || o->exchanges != n.exchanges)) early = true;
        if (early) {
          abandon("node " + std::to_string(n.startup.node) + " sent its status before the exchanges were done");
          break;
        }
        n.status = st;
        if (cfg.details) log("node %u: status words %u %u %u %u %u %u", st.node, st.words[0], st.words[1], st.words[2], st.words[3],
            st.words[4], st.words[5]);
        Node* master = nullptr;
        for (auto& o : nodes)
          if (o->startup.node == masterNodeNumber) master = o.get();
        if (!master) {
          abandon("no master node " + std::to_string(masterNodeNumber));
          break;
        }
        if (&n != master) {
          send(*master, buildNodeStatus(st));
        } else {
          std::vector<NodeStatus> all;
          bool complete = true;
          for (auto& o : nodes) {
            if (o.get() != master) send(*o, buildNodeStatus(st));
            if (o->status) all.push_back(*o->status);
            else complete = false;
          }
          if (!complete) {
            abandon("master sent its status before every slave");
            break;
          }
          if (cfg.udpRelay)
            for (auto& st : all) st.udpPort = cfg.udpRelay->stand(st.node, st.udpPort);
          Bytes table = buildSubsystemTable(all);
          for (auto& o : nodes) send(*o, table);
        }
      } else {
        abandon("node " + std::to_string(n.startup.node) + " sent control message type " + std::to_string(msg[4]));
        break;
      }
    }
    if (!outcome.empty()) break;
  }
  if (outcome.empty()) outcome = stopping ? "stopped" : "done";
  {
    std::lock_guard<std::mutex> lock(eventsMutex);
    controlResult = outcome;
  }
  controlDone = true;
  eventsChanged.notify_all();
}

// ---- requests ----

bool HostPeer::sendRequest(std::int32_t client, const Bytes& payload, std::string& error, int nodeIndex,
                           bool closedIsDone) {
  Bytes frame;
  if (!buildRequest(client, payload, frame, error)) return false;
  if (nodes.empty()) {
    error = "no node connected";
    return false;
  }
  for (auto& n : nodes) {
    if (nodeIndex >= 0 && n->index != static_cast<std::size_t>(nodeIndex)) continue;
    std::lock_guard<std::mutex> lock(n->requestMutex);
    const std::string who = "node " + std::to_string(n->startup.node);
    if (!n->request.valid()) {
      if (closedIsDone) continue;
      error = who + ": request connection is not open";
      return false;
    }
    IoResult r = writeAll(n->request.get(), frame.data(), frame.size(), cfg.ackWaitMs);
    std::uint8_t ack = 0;
    if (r == IoResult::Ok) r = readExact(n->request.get(), &ack, 1, cfg.ackWaitMs, &stopping);
    // A node that ends on its own (a slave stopped by its master) may close before it acknowledges.
    if (closedIsDone && (r == IoResult::Eof || r == IoResult::Error)) {
      n->request.close();
      continue;
    }
    if (r != IoResult::Ok) {
      error = who + ": request of client " + std::to_string(client) + " not acknowledged (" + ioResultText(r) + ")";
      if (r == IoResult::Eof) n->request.close();
      return false;
    }
    std::lock_guard<std::mutex> elock(eventsMutex);
    ++counters.requestsSent;
  }
  lastRequestMs = nowMs();
  return true;
}

int HostPeer::sendSystem(std::uint8_t command, const SystemCommandArgs& args, std::string& error) {
  std::int16_t id;
  {
    std::lock_guard<std::mutex> lock(eventsMutex);
    id = nextRequestId;
    nextRequestId = static_cast<std::int16_t>(nextRequestId == 0x7FFF ? 1 : nextRequestId + 1);
  }
  // A reset asks the models to end: one whose connection the model has already closed has done so.
  if (!sendRequest(0, buildSystemCommand(command, id, args), error, -1, command == kCmdReset)) return -1;
  return id;
}

void HostPeer::keepAliveLoop() {
  while (!stopping) {
    ::usleep(100000);
    if (!loopStarted || stopping) continue;
    if (nowMs() - lastRequestMs < cfg.keepAliveMs) continue;
    bool open = false;
    for (auto& n : nodes) {
      std::lock_guard<std::mutex> lock(n->requestMutex);
      open |= n->request.valid();
    }
    if (!open) continue;
    std::string error;
    // The target drops a silent host after 7 s; a reply request is harmless.
    if (sendSystem(kCmdReplyRequest, {}, error) < 0) {
      log("keep-alive: %s", error.c_str());
      lastRequestMs = nowMs();
    }
  }
}

IoResult HostPeer::sendRaw(const Bytes& bytes, std::size_t acks, std::string& error, int nodeIndex, Bytes* ackBytes) {
  if (nodeIndex < 0 || static_cast<std::size_t>(nodeIndex) >= nodes.size()) {
    error = "no such node";
    return IoResult::Error;
  }
  Node& n = *nodes[static_cast<std::size_t>(nodeIndex)];
  std::lock_guard<std::mutex> lock(n.requestMutex);
  if (!n.request.valid()) {
    error = "request connection is not open";
    return IoResult::Error;
  }
  IoResult r = writeAll(n.request.get(), bytes.data(), bytes.size(), cfg.ackWaitMs);
  if (r == IoResult::Ok && acks > 0) {
    Bytes got(acks, 0);
    r = readExact(n.request.get(), got.data(), acks, cfg.ackWaitMs, &stopping);
    if (ackBytes) *ackBytes = std::move(got);
  }
  if (r != IoResult::Ok) error = std::string("raw request: ") + ioResultText(r);
  lastRequestMs = nowMs();
  return r;
}

bool HostPeer::disconnect(std::string& error) {
  bool ok = sendSystem(kCmdDisconnect, {}, error) >= 0;
  dropConnections();
  return ok;
}

void HostPeer::dropConnections() {
  for (auto& n : nodes) closeNodeConnections(*n);
}

bool HostPeer::reconnect(std::string& error) {
  for (auto& n : nodes) {
    closeNodeConnections(*n);
    if (!connectNode(*n, error)) return false;
  }
  lastRequestMs = nowMs();
  return true;
}

// ---- observations ----

std::size_t HostPeer::mark() const {
  std::lock_guard<std::mutex> lock(eventsMutex);
  return eventBase + events.size();
}

std::optional<SystemEvent> HostPeer::waitForSystem(std::uint16_t code, std::optional<std::int16_t> kind,
                                                   std::size_t from, int timeoutMs) {
  std::unique_lock<std::mutex> lock(eventsMutex);
  std::optional<SystemEvent> found;
  auto scan = [&] {
    for (std::size_t i = from > eventBase ? from - eventBase : 0; i < events.size(); ++i)
      if (events[i].frame.code == code && (!kind || events[i].frame.kind == *kind)) {
        found = events[i];
        return true;
      }
    from = eventBase + events.size();
    return false;
  };
  eventsChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), scan);
  return found;
}

std::vector<SystemEvent> HostPeer::systemEvents() const {
  std::lock_guard<std::mutex> lock(eventsMutex);
  return {events.begin(), events.end()};
}

std::vector<ClientMessage> HostPeer::clientMessages() const {
  std::lock_guard<std::mutex> lock(eventsMutex);
  return messages;
}

std::size_t HostPeer::messageMark() const {
  std::lock_guard<std::mutex> lock(eventsMutex);
  return messageBase + messages.size();
}

std::optional<ClientMessage> HostPeer::waitForMessage(const std::function<bool(const ClientMessage&)>& match,
                                                      std::size_t from, int timeoutMs) {
  std::unique_lock<std::mutex> lock(eventsMutex);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (std::size_t i = from > messageBase ? from - messageBase : 0; i < messages.size(); ++i)
      if (match(messages[i])) return messages[i];
    if (eventsChanged.wait_until(lock, end) == std::cv_status::timeout) {
      for (std::size_t i = from > messageBase ? from - messageBase : 0; i < messages.size(); ++i)
        if (match(messages[i])) return messages[i];
      return std::nullopt;
    }
  }
}

std::vector<ClientMessage> HostPeer::waitForMessages(const std::function<bool(const ClientMessage&)>& match,
                                                     std::size_t from, std::size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(eventsMutex);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<ClientMessage> found;
  auto scan = [&] {
    found.clear();
    for (std::size_t i = from > messageBase ? from - messageBase : 0; i < messages.size() && found.size() < count; ++i)
      if (match(messages[i])) found.push_back(messages[i]);
    return found.size() >= count;
  };
  while (!scan())
    if (eventsChanged.wait_until(lock, end) == std::cv_status::timeout) {
      scan();  // the last wake-up may have brought the rest
      break;
    }
  return found;
}

int HostPeer::masterIndex() const {
  for (auto& n : nodes)
    if (n->startup.node == masterNodeNumber) return static_cast<int>(n->index);
  return -1;
}

std::uint16_t HostPeer::logicalNode(std::size_t nodeIndex) const {
  return nodeIndex < nodes.size() ? nodes[nodeIndex]->startup.node : 0;
}

const std::map<std::string, std::string>* HostPeer::launchedEnvironment(std::size_t nodeIndex) const {
  if (nodeIndex >= nodes.size() || !nodes[nodeIndex]->local) return nullptr;
  auto it = spawnedEnvironments.find(static_cast<pid_t>(nodes[nodeIndex]->startup.pid));
  return it == spawnedEnvironments.end() ? nullptr : &it->second;
}

PeerStats HostPeer::stats() const {
  std::lock_guard<std::mutex> lock(eventsMutex);
  return counters;
}

bool HostPeer::dataConnected() const {
  for (auto& n : nodes)
    if (n->dataOpen) return true;
  return false;
}

bool HostPeer::controlFinished() const { return controlDone; }

std::string HostPeer::controlOutcome() const {
  std::lock_guard<std::mutex> lock(eventsMutex);
  return controlResult;
}

void HostPeer::shutdown(int graceMs) {
  stopping = true;
  {
    std::vector<std::unique_ptr<ExchangeDeclarer>> ending;
    {
      std::lock_guard<std::mutex> hold(declarersMutex);
      ending.swap(declarers);
    }
  }
  for (auto& n : nodes) closeNodeConnections(*n);
  if (controlThread.joinable()) controlThread.join();
  if (keepAliveThread.joinable()) keepAliveThread.join();
  for (auto& n : nodes) n->control.close();
  listener.close();
  for (std::size_t i = 0; i < others.size(); ++i)
    if (!otherStatus(i)) ::kill(others[i].pid, SIGTERM);
  if (child > 0 && !childStatus()) {
    ::kill(child, SIGTERM);
    if (!waitChildExit(graceMs)) {
      log("model (pid %d) did not end after SIGTERM; killing it", child);
      ::kill(child, SIGKILL);
      waitChildExit(graceMs);
    }
  }
  if (!waitAllExit(graceMs))
    for (std::size_t i = 0; i < others.size(); ++i)
      if (!otherStatus(i)) ::kill(others[i].pid, SIGKILL);
  waitAllExit(graceMs);
  // The run's own root goes once its models have.
  nodeRootPeer.stop();
}

namespace {

// The figures of one model's close report among the events (of one node when `node` is set):
// steps run, overruns and step-time statistics, as lines indented by `pad`.
std::string stepFigures(const std::vector<SystemEvent>& all, std::optional<std::uint16_t> node,
                        const std::string& lastStepSeen, const std::string& pad) {
  static const std::regex resetLine(R"(\[(\d+)\]: Reset)");
  static const std::regex overrunLine(R"(Total of (\d+) Overrun)");
  static const std::regex stepLine(R"(\]: Step of\s+([0-9.]+) us)");
  // Per-step figures from the loop's own clock, reported at its end.
  static const std::regex perStepLine(R"(Step (interval|compute) \(us\): ([^\r\n]*))");
  // A model counts overruns only where a timer paces its step; what paces it otherwise, from its
  // start-up notice, tells why its close report has no total.
  static const std::regex pacedByData(R"(Not synchronized: Time step is determined by reception of data)");
  static const std::regex pacedBySubsystem(R"(Synchronized with a fastest subsystem\. \(([^)\r\n]*)\))");
  std::string stepInterval, stepCompute;
  std::vector<double> stepTimes;
  // The total counts only from the close report, after the loop's "Reset": a total printed
  // when the model paused counts the steps up to then, which a model killed later never updates.
  std::string steps, overruns, notCounted, earlierTotal;
  std::uint32_t earlierStep = 0;
  bool closing = false;
  std::vector<std::string> metrics;
  bool metricBlock = false;
  for (const auto& e : all) {
    if (e.frame.code != kPrint || (node && e.node != *node)) continue;
    std::smatch m;
    const std::string& t = e.frame.text;
    if (std::regex_search(t, m, resetLine)) steps = m[1], closing = true;
    if (std::regex_search(t, pacedByData))
      notCounted = "not counted (this node steps on the data another subsystem sends, not on a timer)";
    if (std::regex_search(t, m, pacedBySubsystem))
      notCounted = "not counted (this node is clocked by subsystem " + m[1].str() + ", not by a timer)";
    if (std::regex_search(t, m, stepLine)) stepTimes.push_back(std::stod(m[1]));
    if (std::regex_search(t, m, perStepLine)) {
      (m[1] == "interval" ? stepInterval : stepCompute) = m[2];
      metricBlock = false;
      continue;
    }
    if (std::regex_search(t, m, overrunLine)) {
      if (closing) overruns = m[1];
      else earlierTotal = m[1], earlierStep = e.frame.step;
      metrics.clear();  // the last report wins: the one after the loop ended
      metricBlock = true;
      continue;
    }
    std::size_t tabs = t.find("\t\t");
    if (metricBlock && tabs != std::string::npos && t.find(": ", tabs) != std::string::npos) {
      std::string line = t.substr(tabs + 2);
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      metrics.push_back(line);
    } else {
      metricBlock = false;
    }
  }
  std::ostringstream out;
  out << pad << "steps run:            " << (steps.empty() ? lastStepSeen : steps) << "\n";
  std::string overrunText = !overruns.empty() ? overruns : !notCounted.empty() ? notCounted : "not reported";
  if (overruns.empty() && notCounted.empty() && !earlierTotal.empty())
    overrunText += " (the model ended without its close report; its last total, at step " +
                   std::to_string(earlierStep) + ", was " + earlierTotal + ")";
  out << pad << "overruns:             " << overrunText << "\n";
  if (!stepInterval.empty()) out << pad << "step interval (us):   " << stepInterval << "\n";
  if (!stepCompute.empty()) out << pad << "step compute (us):    " << stepCompute << "\n";
  // The per-step figures, when the loop reported them, replace the window means.
  if (!metrics.empty()) {
    out << pad << "step-time statistics:\n";
    for (const auto& m : metrics) out << pad << "  " << m << "\n";
  } else if (!stepTimes.empty() && stepCompute.empty()) {
    double lo = stepTimes.front(), hi = lo, sum = 0;
    for (double v : stepTimes) lo = std::min(lo, v), hi = std::max(hi, v), sum += v;
    char line[200];
    std::snprintf(line, sizeof line, "min %.3f us, mean %.3f us, max %.3f us (%zu windows)", lo,
                  sum / static_cast<double>(stepTimes.size()), hi, stepTimes.size());
    out << pad << "step-time statistics: " << line << "\n";
  } else if (stepCompute.empty()) {
    out << pad << "step-time statistics: not reported\n";
  }
  return out.str();
}

std::string exitLine(const std::optional<int>& exit, const std::string& pad) {
  if (!exit) return "";
  int st = *exit;
  if (WIFEXITED(st)) return pad + "model exit status:    " + std::to_string(WEXITSTATUS(st)) + "\n";
  if (WIFSIGNALED(st)) return pad + "model ended by signal " + std::to_string(WTERMSIG(st)) + "\n";
  return "";
}

}  // namespace

std::string HostPeer::summary() {
  PeerStats s = stats();
  std::vector<SystemEvent> all = systemEvents();
  std::ostringstream out;
  out << "Summary\n";
  if (nodes.size() <= 1) {
    // Step count, overruns and step-time figures come from the model's own close report.
    out << stepFigures(all, std::nullopt, std::to_string(s.lastStep) + " (last step seen)", "  ");
  } else {
    // Several subsystems: one block per node in logical-node order, its figures from its own
    // prints; a node that is none of the further subsystems is the launched master.
    std::vector<const Node*> byNumber;
    for (const auto& n : nodes) byNumber.push_back(n.get());
    std::sort(byNumber.begin(), byNumber.end(),
              [](const Node* a, const Node* b) { return a->startup.node < b->startup.node; });
    for (const Node* n : byNumber) {
      out << "  node " << n->startup.node << " (pid " << n->startup.pid << "):\n";
      out << stepFigures(all, n->startup.node, "not reported", "    ");
      const pid_t pid = static_cast<pid_t>(n->startup.pid);
      bool further = false;
      for (std::size_t i = 0; i < others.size(); ++i)
        if (others[i].pid == pid) out << exitLine(others[i].exit, "    "), further = true;
      if (!further) out << exitLine(childExit, "    ");
    }
  }
  // A subsystem's step waits for its links' data inside its compute time.
  if (nodes.size() > 1) out << "  (step compute: each step's time from its start to its end, waits on the links included)\n";
  out << "  prints received:      " << s.prints << "\n";
  out << "  notifications:        " << s.notifications << ", replies: " << s.replies << "\n";
  out << "  transmissions:        " << s.transmissions << " (" << s.bytes << " bytes, " << s.acks
      << " acknowledged)\n";
  if (s.clientMessages) out << "  client frames:        " << s.clientMessages << "\n";
  if (s.badTransmissions || s.droppedChunks)
    out << "  rejected:             " << s.badTransmissions << " bad transmissions, " << s.droppedChunks
        << " frames with chunks out of order\n";
  if (nodes.size() <= 1) out << exitLine(childExit, "  ");
  return out.str();
}

}  // namespace hostpeer
