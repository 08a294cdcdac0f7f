#pragma once
// The node root's registry of node sessions: it hands each registering process an HTTP port
// from a window above the root's own port, keeps the session pending until the process
// confirms ("validate") and active afterwards, and lets one monitor thread drop sessions
// whose process has ended or which never confirmed. The same thread re-binds the root's HTTP
// server when the machine's network interfaces change.
#include "infrastructure/NodeSession.h"
#include "system/containers/Link.h"
#include "system/containers/List.h"
#include "system/containers/ListSet.h"
#include "system/threads/Atomic.h"
#include "system/threads/Event.h"
#include "system/threads/Lock.h"
#include "system/threads/Thread.h"

class Root;

class NodeSessions {
 public:
  using Sessions = ListSet<Link<NodeSession>, LessThan<Link<NodeSession>>>;

  // The waits of the monitor: the defaults are the production values, tests shorten them.
  struct Timing {
    // Longest wait between two sweeps while sessions exist.
    int sweepMs = 15000;
    // A pending session older than this is dropped.
    int pendingMs = 60000;
  };

  static const char* const MaxSessionsEnvVarName;
  static constexpr Integer DEFAULT_MAX_SESSIONS = 1024;

  // The sweeping thread. It waits for the first of stopping, restarting (a session changed
  // set) and networkInterfaceChanged, or for the sweep period while sessions exist.
  class Monitor : public Thread {
   public:
    Monitor() = default;
    ~Monitor() override;

    void initialize(const Root* root, NodeSessions* sessions);
    // Arms the interface-change event and starts the thread (1 MiB of stack).
    void start();
    // Wakes the thread: it sweeps at once and recomputes its wait.
    void restart();
    // Ends and joins the thread; nothing when it does not run. Never from the thread itself.
    void stop();

    // Given no use; kept at 0.
    Integer first = 0;
    Integer count = 0;
    Atomic running;
    Event stopping;
    Event restarting;
    Event networkInterfaceChanged;
    const Root* root = nullptr;
    NodeSessions* nodeSessions = nullptr;

   protected:
    Status body() override;

   private:
    void onInterfaceChanged();
  };

  // Reads VEXA_MAX_NODE_SESSIONS once: unset or empty gives 1024, text that is not an
  // integer gives 1024 with a warning, and the value is kept within 1..65535. The waits are
  // the process default (setDefaultTiming).
  NodeSessions();
  explicit NodeSessions(const Timing& timing);
  // Stops the monitor; the sessions themselves stay in the tree.
  ~NodeSessions();
  NodeSessions(const NodeSessions&) = delete;
  NodeSessions& operator=(const NodeSessions&) = delete;

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  // Node root only: the window starts at the start port of the process root's name; starts
  // the monitor.
  void initialize(Root* root);
  // The same with a start port of the caller's choice.
  void initialize(Root* root, Integer startPort);
  void uninitialize();

  // A pending session named "sessions/<id>" under parent, with its port; null when the
  // process cannot be opened or no port is free (the reasons are appended to errors).
  NodeSession* createNew(const Object* parent, const Path& processPath, Posix::ProcessId pid, List<String>* errors);
  // The next port of the window that a server can bind, searching upward from where the last
  // search stopped and wrapping twice at most; -1 with the exhaustion messages when none.
  Status getNextPortAvailable(Integer& port, List<String>* errors);
  bool testPortAvailable(Integer port);

  void validateSession(NodeSession* session);
  void unvalidateSession(NodeSession* session);
  // Copies of the sets. Their links join the sessions' rings of links, which are not locked:
  // a copy may be made or dropped only while no other thread makes or drops links to the same
  // sessions (the monitor itself takes none).
  Sessions getActiveSessions();
  Sessions getPendingSessions();
  bool hasSessions();
  // What the node root's requests need, read under the registry's lock: without copies, no
  // link joins a session's ring while the monitor drops links from it.
  Integer getActiveCount();
  Integer getPendingCount();
  // The ports of the active sessions, in set order.
  List<Integer> getActivePorts();
  bool hasActiveSessionOnPort(Integer port);
  // The session serving port moves from pending to active / from active to pending; false
  // when the set it would leave has none.
  bool validateSessionOnPort(Integer port);
  bool unvalidateSessionOnPort(Integer port);

  // The sweep; the first two expect the caller to hold the registry's lock.
  void cleanSessions();
  void cleanSessionsRegistering();
  void monitoring();

  // The record that the process serving port (on loop-back) keeps for itself, decoded into a
  // new session owned by the caller; -1 and session unchanged when it cannot be had.
  Status getSessionRootSession(Integer port, NodeSession*& session);
  // Adopts the process serving port as an active session named "/sessions/<id>" under root.
  bool tryAsSessionRoot(Root* root, Integer port);

  Integer getMaxSessionsCount() const { return maxSessionsCount; }
  Integer getNextSessionPort();
  // Ports probed so far, for the demo and the tests.
  int getProbeCount() const { return probes.get(); }
  const Timing& getTiming() const { return timing; }
  // The waits of registries constructed from now on without explicit ones (the node-root
  // stand-in shortens them for tests).
  static void setDefaultTiming(const Timing& timing);
  static Timing getDefaultTiming();
  bool isMonitorRunning() const { return monitor.running.get() == 1; }

  // What the sweeps did, so that a caller can tell which sweep dropped a session and how old a
  // dropped registration was, whatever the machine's load did to the sweeps' timing.
  struct SweepRecord {
    U64 sweeps = 0;               // sweeps done so far
    U64 activeDropSweep = 0;      // the sweep that last dropped an active session (0: none)
    U64 pendingDropSweep = 0;     // the sweep that last dropped a registration (0: none)
    U64 pendingDropAgeMs = 0;     // that registration's age when it was dropped
  };
  SweepRecord getSweepRecord();

  Sessions activeSessions;
  Sessions pendingSessions;

 private:
  SweepRecord sweepRecord;
  // The first port of the window (the explicit one, else the process root's).
  Integer getStartPort();
  // The window, kept so that no port passes 65535.
  Integer windowFrom(Integer start) const;
  static void insertLink(Sessions& set, NodeSession* session);
  static void removeLink(Sessions& set, NodeSession* session);

  Integer nextSessionPort = 0;
  Integer maxSessionsCount = DEFAULT_MAX_SESSIONS;
  Integer startPort = 0;  // 0: the process root's
  Timing timing;
  Atomic probes;
  Monitor monitor;
  Lock mLock;
};

// The first session port of the process root: the settings' sessionNodesHttpPortFirst when
// the root runs on masterNodeHttpPort, else the root's port + 1.
Integer getFirstSessionNodesHttpPort();

// Creating one reads the environment and logs; a document or request may not make one.
template <>
struct DescriptorTraits<NodeSessions> {
  static constexpr bool copyable = false;
  static constexpr bool remoteCreatable = false;
};
