#pragma once
// The node around a model that the host controller starts: the node's object root, which every
// model process joins when its exchanger manager initialises, and the tool that declares the
// model's exchangers initialised once the model's own root serves, so that it leaves its
// connections wait and starts. Plain HTTP over loopback; nothing of the framework is linked.
#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostpeer/FreePorts.h"

namespace hostpeer {

// One request to 127.0.0.1:port: the status code (0 when no answer came) and the body;
// refused when nothing listens at the port.
struct HttpReply {
  int status = 0;
  std::string body;
  bool refused = false;
};
HttpReply httpRequest(int port, const std::string& method, const std::string& target, const std::string& body = {},
                      int timeoutMs = 10000);

// The folder of this program's executable: the stand-ins it starts are built beside it.
std::string programFolder();

// The node root a run uses: the one VX_NODE_ROOT_PORT names when it is set (started by
// somebody else), else a vx_noderoot of its own, started beside this program on free ports
// and ended with the run (or with this process, whatever ends it).
class NodeRootPeer {
 public:
  NodeRootPeer() = default;
  NodeRootPeer(const NodeRootPeer&) = delete;
  NodeRootPeer& operator=(const NodeRootPeer&) = delete;
  ~NodeRootPeer() { stop(); }

  // Once the root answers; false with the reason in error. A non-zero port names the root to
  // use (as VX_NODE_ROOT_PORT does). A named root that does not answer at once is waited for
  // with one line on stderr saying so; while nothing listens at its port (refusedLimitMs) the
  // wait gives up: a root that is not there is not a slow one. A stop (stopped) ends any wait.
  bool ensure(std::string& error, int waitMs = 60000, int port = 0);
  int refusedLimitMs = 3000;
  // A named port that accepts and gives no answer for this long holds no node root.
  int silentLimitMs = 4000;
  std::function<bool()> stopped;
  int port() const { return port_; }
  // Whether this process started the root (and ends it).
  bool owned() const { return pid_ > 0; }
  // The root process this one started, -1 when none.
  pid_t pid() const { return pid_; }
  void stop();
  // Where a root of its own is started: a free window of `width` ports (freeWindow when empty;
  // tests hand out a taken one).
  std::function<int(int width)> windows;

  // The HTTP ports of the active node sessions of process pid, none while it has none.
  std::vector<int> sessionPorts(pid_t pid) const;
  // The first of them whose root answers, 0 while there is none.
  int sessionPort(pid_t pid) const;

 private:
  bool startRoot(std::string& error);
  // The refusal of the named port, held by `what`, with the process that holds it.
  std::string heldPortProblem(const std::string& what) const;
  std::string lastRootLines();
  void closeRootOutput();
  // The port the root started here says it serves on ("port N" on its standard output), 0
  // before it says so.
  int servedPort() const;
  int port_ = 0;
  pid_t pid_ = -1;
  // The unlinked file the root started here writes its standard error to; kept until it
  // answers, to tell why it ended if it ends first.
  std::FILE* rootOutput_ = nullptr;
  // Its standard output, likewise.
  std::FILE* rootSaid_ = nullptr;
};

// Declares the exchangers of one model process initialised: waits for its node session, then
// calls "setSyncExchangersInitialized" on its exchanger manager's translator until the call
// succeeds (the manager exists once the model's start-up has made it). With declare false it
// only reports the model's root address. Ends when done, when stopped, or when `gone` says the
// model has ended.
class ExchangeDeclarer {
 public:
  using Report = std::function<void(const std::string& line)>;
  ExchangeDeclarer(const NodeRootPeer& root, pid_t pid, std::string node, bool declare, Report report,
                   std::function<bool()> gone);
  ~ExchangeDeclarer();
  ExchangeDeclarer(const ExchangeDeclarer&) = delete;
  ExchangeDeclarer& operator=(const ExchangeDeclarer&) = delete;
  bool declared() const { return declared_.load(); }

 private:
  void run();
  const NodeRootPeer& root_;
  pid_t pid_;
  std::string node_;
  bool declare_;
  Report report_;
  std::function<bool()> gone_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> declared_{false};
  std::thread thread_;
};

}  // namespace hostpeer
