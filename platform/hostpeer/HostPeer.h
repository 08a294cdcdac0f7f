#pragma once
// The host controller stand-in: listens for the control sockets of model executables,
// launches them (or waits for ones started by hand), answers the start-up message and the
// rendezvous exchanges, connects the request and data connections, sends commands and
// acknowledges every transmission. End-to-end tests drive a model through this class.
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "hostpeer/HostWire.h"
#include "hostpeer/NodeRootPeer.h"
#include "hostpeer/PeerSocket.h"

namespace hostpeer {

class UdpRelay;

// Waits in milliseconds. The defaults cover the target's own limits (15 s of connect
// attempts, 60 s for its ports, up to 30 min of start-up before the last rendezvous).
struct PeerConfig {
  std::string address = "127.0.0.1";  // control listener; loopback unless told otherwise
  std::uint16_t port = 0;             // 0: any free port
  int acceptWaitMs = 30000;           // control connection of a node
  int startupWaitMs = 90000;          // its type-24 message
  int connectWaitMs = 10000;          // request and data connections
  int ackWaitMs = 30000;              // acknowledgement of one request
  int transmissionWaitMs = 10000;     // rest of a message once its first bytes arrived
  int rendezvousWaitMs = 35 * 60 * 1000;  // silence on the control sockets before giving up
  int keepAliveMs = 3000;             // reply request after this much request silence; 0 off
  bool acknowledge = true;            // false: never acknowledge (tests of a stuck host)
  int ackDelayMs = 0;                 // wait before each acknowledgement (tests of a slow host)
  bool echo = true;                   // print prints and notifications as they arrive
  bool notes = true;                  // print the run's progress: its node root, each model started
                                      // and declared (a "model root" line to call is printed always)
  // Which lines of the model's prints are echoed; empty: every one. The model's console keeps
  // them all whatever is echoed.
  std::function<bool(std::string_view line)> echoPrintLine;
  bool details = true;                // also the connection details: ports, status words, closes
  bool verbose = false;               // also print every data transmission
  std::FILE* out = stdout;
  UdpRelay* udpRelay = nullptr;       // announced in the nodes' stead in the node-address message
  // The node around a launched model: a node root it joins (VX_NODE_ROOT_PORT's, else one of the
  // run's own) and a tool that declares its exchangers initialised once its root serves. With
  // declareExchangers false the model waits in its connections poll and "model root
  // 127.0.0.1:<port> of node N" is printed instead, for whoever makes the call.
  bool nodeRoot = true;
  bool declareExchangers = true;
  // Once a launched model's loop started, the stand-in and its node root leave the CPUs that
  // model keeps for its step and its asynchronous processes (the host of a real target is
  // another computer); models launched afterwards still get all of the stand-in's CPUs.
  bool keepOffModelCpus = false;
  // Every finished client message (clients 1 to 35), on the data connection's thread.
  std::function<void(std::uint16_t node, const ClientMessage&)> onClientMessage;
  // Whether the program was asked to stop: ends the wait for a node root before a model starts.
  std::function<bool()> stopRequested;
};

// The lines of a model's prints a person watching a run needs: errors and warnings, the
// changes of its mode (run, pause, single step, reset, stop) and its overruns.
bool printLineForUser(std::string_view line);

// The eight-field command line of a model executable, less the path and the host address.
struct LaunchArgs {
  std::string step = "0.001";
  unsigned node = 1;
  unsigned modelId = 1;
  unsigned loadId = 0;
  int master = 1;
  int simulationMode = 2;
};

struct LaunchOptions {
  std::vector<std::pair<std::string, std::string>> environment;  // added or replacing
  std::string workingDirectory;  // empty: inherit
  std::string outputFile;        // child's stdout and stderr; empty: inherit
  std::string errorFile;         // child's stderr apart from stdout; empty: with stdout
};

// One received system frame, in arrival order.
struct SystemEvent {
  std::size_t seq = 0;
  std::uint16_t node = 0;
  SystemFrame frame;
};

struct PeerStats {
  std::uint64_t transmissions = 0;
  std::uint64_t bytes = 0;
  std::uint64_t acks = 0;
  std::uint64_t prints = 0;
  std::uint64_t notifications = 0;
  std::uint64_t replies = 0;
  std::uint64_t clientMessages = 0;
  std::uint64_t droppedChunks = 0;
  std::uint64_t badTransmissions = 0;
  std::uint64_t requestsSent = 0;
  std::uint32_t lastStep = 0;
  std::map<std::uint16_t, std::uint64_t> messagesByClient;
};

class HostPeer {
 public:
  explicit HostPeer(PeerConfig config = {});
  ~HostPeer();
  HostPeer(const HostPeer&) = delete;
  HostPeer& operator=(const HostPeer&) = delete;

  // Opens the control listener; "host:port" for the model's last command-line field.
  bool listen(std::string& error);
  std::string controlAddress() const;

  // Starts a model executable with the eight-field command line; the pid or -1.
  pid_t launch(const std::string& executable, const LaunchArgs& args, const LaunchOptions& options,
               std::string& error);
  // Starts a model executable with exactly these command-line fields after the path (any
  // count, any text: tests of bad command lines); a field "{host}" becomes the control address.
  pid_t launchRaw(const std::string& executable, const std::vector<std::string>& fields, const LaunchOptions& options,
                  std::string& error);
  // Starts a further subsystem of the same model (fields as launchRaw); the master stays
  // the one launch() started. Ended with the others at shutdown.
  pid_t launchAlso(const std::string& executable, const std::vector<std::string>& fields, const LaunchOptions& options,
                   std::string& error);
  // Exit status of the i-th further subsystem once it ended.
  std::optional<int> otherStatus(std::size_t i);
  // Waits until the master and every further subsystem ended; false on time-out.
  bool waitAllExit(int timeoutMs);
  // True once every model of the run has ended: a launched one by its exit status, one started
  // by hand (attached) by its process id, when it runs on this machine. False while one may
  // still run, while none is known yet, or when an attached one runs on another machine.
  bool modelsEnded();
  // Waits up to timeoutMs for modelsEnded().
  bool waitModelsEnded(int timeoutMs);
  // The exit status of a launched model once it ended (waitpid form), nullopt while it runs.
  std::optional<int> childStatus();
  // Waits up to timeoutMs for the launched model to end.
  std::optional<int> waitChildExit(int timeoutMs);

  // Accepts `count` control connections and reads their start-up messages; the node whose
  // logical number is `masterNode` (0: the launched master, else the lowest) leads the
  // node handshake. A launched model, or an accepted one, that ends before every node has
  // connected ends the wait: the start-up is abandoned (every control socket and the listener
  // closed, so that the others stop waiting for their host) and false returned; so does any
  // other failure.
  bool acceptNodes(std::size_t count, std::string& error, std::uint16_t masterNode = 0);
  // Connects the request and then the data connection of every node and starts reading;
  // then answers the rendezvous exchanges and the node handshake in the background.
  bool connectAll(std::string& error);
  // Connects only the request connection of every node and never the data connection: a host
  // that stops half-way through a start-up (tests of the model's waits).
  bool connectRequestsOnly(std::string& error);

  // Sends one framed request to every node (or one node) and reads its acknowledgement. With
  // `closedIsDone`, a node whose request connection is closed, or closes before it acknowledges,
  // counts as served.
  bool sendRequest(std::int32_t client, const Bytes& payload, std::string& error, int nodeIndex = -1,
                   bool closedIsDone = false);
  // Sends a system-control command; returns its request id, or -1.
  int sendSystem(std::uint8_t command, const SystemCommandArgs& args, std::string& error);

  // Writes bytes on a node's request connection as they are (tests of bad requests and
  // bursts) and reads `acks` acknowledgement bytes within the acknowledgement wait; their
  // values go to `ackBytes` when given.
  IoResult sendRaw(const Bytes& bytes, std::size_t acks, std::string& error, int nodeIndex = 0,
                   Bytes* ackBytes = nullptr);

  // Host side of a disconnection: command 14 then both connections closed.
  bool disconnect(std::string& error);
  // Both connections closed without a word (a host that went away).
  void dropConnections();
  // Request and data connections opened again, for every node.
  bool reconnect(std::string& error);

  // Sequence number the next system frame will get; waits look from a mark on.
  std::size_t mark() const;
  // Waits for a system frame with `code` (and, when given, `kind`) at or after `from`.
  std::optional<SystemEvent> waitForSystem(std::uint16_t code, std::optional<std::int16_t> kind, std::size_t from,
                                           int timeoutMs);
  std::vector<SystemEvent> systemEvents() const;
  std::vector<ClientMessage> clientMessages() const;
  // Client messages: the sequence number the next one will get, and a wait for one at or
  // after `from` that `match` accepts (nullopt on time-out).
  std::size_t messageMark() const;
  std::optional<ClientMessage> waitForMessage(const std::function<bool(const ClientMessage&)>& match, std::size_t from,
                                              int timeoutMs);
  // Up to `count` messages at or after `from` that `match` accepts, in order; fewer on time-out.
  std::vector<ClientMessage> waitForMessages(const std::function<bool(const ClientMessage&)>& match, std::size_t from,
                                             std::size_t count, int timeoutMs);
  std::size_t nodeCount() const { return nodes.size(); }
  // The logical node (as its command line numbers it) of node index i; 0 when there is none.
  std::uint16_t logicalNode(std::size_t nodeIndex) const;
  // The index (as sendRequest takes it) of the node leading the handshake, -1 before accept.
  int masterIndex() const;
  // The environment the model of node index i was started with; null for one started by hand.
  const std::map<std::string, std::string>* launchedEnvironment(std::size_t nodeIndex) const;
  PeerStats stats() const;
  bool dataConnected() const;
  // True once every node's control socket has been closed (handshake done or abandoned).
  bool controlFinished() const;
  std::string controlOutcome() const;

  // Closes every connection, stops the threads, and ends a launched model that is still
  // running (SIGTERM, then SIGKILL after `graceMs`).
  void shutdown(int graceMs = 5000);
  // Summary lines for a person: steps, step-time statistics and overruns as the model
  // reported them, prints and transmissions received.
  std::string summary();

  const PeerConfig& config() const { return cfg; }
  // Stops or resumes acknowledging data transmissions (a host that hangs mid-run).
  void setAcknowledge(bool on) { acknowledging = on; }

 private:
  struct Node;
  void dataLoop(Node* node);
  void controlLoop();
  void keepAliveLoop();
  void record(Node* node, const TransmissionHeader& header, const Bytes& transmission);
  bool connectNode(Node& node, std::string& error);
  void closeNodeConnections(Node& node);
  // Closes every control socket and the listener and records why: the nodes see their host
  // leave.
  void abandonStartup(const std::string& why);
  // Which model ended while nodes were still awaited; empty while all run.
  std::string endedBeforeConnecting();
  bool isLaunched(pid_t pid) const;
  pid_t spawn(const std::string& executable, const std::vector<std::string>& fields, const LaunchOptions& options,
              std::string& error);
  void keepOffModelCpus();
  cpu_set_t startCpus{};  // the stand-in's CPUs before it kept off the models'
  bool keptOff = false;   // under placementMutex
  std::mutex placementMutex;
  void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  PeerConfig cfg;
  Fd listener;
  std::uint16_t listenPort = 0;
  pid_t child = -1;
  pid_t launchedPid = -1;  // the launched master, kept once it has been reaped
  std::optional<int> childExit;
  struct Other {
    pid_t pid;
    std::optional<int> exit;
  };
  std::vector<Other> others;
  std::map<pid_t, std::map<std::string, std::string>> spawnedEnvironments;
  NodeRootPeer nodeRootPeer;
  // Declares the exchangers of model pid initialised once its root serves (or reports its root).
  void declareFor(pid_t pid, const std::string& node);
  std::vector<std::unique_ptr<ExchangeDeclarer>> declarers;  // under declarersMutex
  std::mutex declarersMutex;
  std::vector<std::unique_ptr<Node>> nodes;
  std::uint16_t masterNodeNumber = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> acknowledging{true};
  std::thread controlThread;
  std::thread keepAliveThread;
  std::atomic<bool> controlDone{false};
  std::atomic<bool> loopStarted{false};
  std::atomic<std::int64_t> lastRequestMs{0};
  std::int16_t nextRequestId = 1;

  mutable std::mutex eventsMutex;
  std::condition_variable eventsChanged;
  // The most recent system frames; older ones fall off so a long run stays bounded.
  static constexpr std::size_t kEventHistory = 200000;
  std::deque<SystemEvent> events;
  std::size_t eventBase = 0;
  std::vector<ClientMessage> messages;
  std::size_t messageBase = 0;  // messages fallen off the front of the history
  PeerStats counters;
  std::string controlResult;
  std::mutex outMutex;
};

// Waits for what `look` finds (it waits at most the milliseconds it is given) until the time-out,
// or until every model has ended and its data connection has closed: nothing more can come
// then, and `gone` says so. The last look after that sees everything that arrived.
template <class Look>
auto whileModelsRun(HostPeer& peer, int timeoutMs, bool& gone, Look look) -> decltype(look(0)) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  gone = false;
  for (;;) {
    const bool over = peer.modelsEnded() && !peer.dataConnected();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    auto found = look(over || left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 200)));
    if (found || left <= 0) return found;
    if (over) {
      gone = true;
      return found;
    }
  }
}

}  // namespace hostpeer
