#pragma once
// The root of a process's object tree and the owner of what makes the tree reachable from
// other processes: the queue on which remote commands run, the HTTP and shared-memory object
// servers, the push-connections manager, the notification center, the services, the
// node-session registry and the signal blocks. Other code reaches it only through Root.
#include <mutex>
#include <thread>

#include "framework/object/DeferredDelegates.h"
#include "infrastructure/NodeSessions.h"
#include "infrastructure/Root.h"
#include "infrastructure/SignalBlocks.h"
#include "system/containers/Link.h"
#include "system/containers/List.h"
#include "system/containers/SharedPtr.h"
#include "system/text/Guid.h"
#include "system/text/Path.h"
#include "system/threads/Event.h"

class HttpServer;
class SharedMemoryServer;
class NotificationCenter;
class PushConnectionsManager;
class Services;

// The root as its holder keeps it: started once, shut down once.
class BaseMasterRoot : public Root {
 public:
  using Root::Root;

  virtual Status initialize(Integer port) = 0;
  virtual Status initialize() = 0;
  virtual void shutdown() = 0;
};

class MasterRoot : public BaseMasterRoot {
 public:
  // Names itself "root", starts its remote-command thread and registers the remote search.
  MasterRoot();
  // Releases the members only; the holder shuts the root down first.
  ~MasterRoot() override;
  // Member-wise copy for the descriptor's whole-instance set; the running machinery
  // (threads, servers, events' waiters, the registry's sessions) stays each instance's own.
  MasterRoot& operator=(const MasterRoot& other);

  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();

  // ---- Root
  Event& getClosedEvent() override;
  Service* getServiceInstance(const String& name) override;
  DeferredDelegates& getDelegates() override;
  const DeferredDelegates& getDelegates() const override;
  const Services* getServices() const override;
  Services* getServices() override;
  const SignalBlocks& getSignalBlocks() const override;
  SignalBlocks& getSignalBlocks() override;
  void SetRodiZOWebServerPort(int port) override;
  const PushConnectionsManager* getPushConnectionsManager() const override;
  PushConnectionsManager* getPushConnectionsManager() override;
  Vexa::SharedPtr<HttpServer> getHttpServer() const override;
  NotificationCenter* getNotificationCenter() override;
  bool isSimulationRunning() const override;
  void saveInfosToFile() override;
  void cleanSession() override;
  void restoreSession(int port) override;

  // ---- BaseMasterRoot
  // Names the root after the public addresses and port (0: getHttpPort()), then starts the
  // notification center, the node sessions, the web server, the push connections, the
  // shared-memory server and the services, in that order. -1 when the web server cannot bind.
  Status initialize(Integer port) override;
  Status initialize() override;
  // Stops the servers and threads, then the services, then deletes the tree.
  void shutdown() override;

  // ---- MasterRoot
  virtual void setupNodeSessions();
  virtual Integer getHttpPort() const;
  virtual Status initializeSharedMemoryServer();
  virtual Status initializeServices();

  // Creates and binds the HTTP object server once (0: getHttpPort()); accepting clients is
  // the "Web/Server" service's business.
  Status initializeWebServer(Integer port);
  Status uninitializeServices();
  // The setter of the reflected "state": 1 -> 2 shuts the root down; anything else is -1.
  // Refused (-1) when the request comes from a peer that is not this machine. With an owner's
  // stop set, 1 -> 2 calls it instead and the root is shut down at the owner's end.
  Status setState(const I32& newState);
  // A model's executive steps with objects of the tree (its sync exchanger manager, the
  // services): a shutdown under it would leave it with deleted objects. While it runs, a write
  // of 2 into "state" asks it to end through `stop` (quick, callable from any thread), and its
  // end shuts the root down. nullptr: the write shuts the root down itself.
  void setOwnerStop(void (*stop)());
  Integer getState() const { return state; }
  Status getMaxActiveCommThreads(Integer& count);
  Status getCurrentActiveCommThreads(Integer& count);
  // The model's "ModelResumed" / "ModelPaused" callbacks.
  void onModelResume(unsigned long long*);
  void onModelPause(void*);

  // ---- node-root requests, served to this machine's processes only
  Status registerNodeSession(const Path& processPath, Posix::ProcessId processId, ObjectPtr* session,
                             String* description);
  Status registerNodeSessionWithErrorDetails(const Path& processPath, Posix::ProcessId processId,
                                             ObjectPtr* session, String* description, List<String>* errors);
  Status searchObjectOverSessions(const String& name, List<String>* found);

  // Whether the command running on this thread comes from this machine: true for in-process
  // callers and for peers whose address is one of this machine's.
  static bool isCallerLocal();

  const Guid& getId() const { return id; }
  const Path& getExecutablePath() const { return executablePath; }
  NodeSessions& getNodeSessions() { return nodeSessions; }

 protected:
  Integer MasterNodeHttpPort = 0;
  DeferredDelegates deferredDelegates;
  Link<Services> services;
  NodeSessions nodeSessions;
  Event closedEvent{false, false};
  Integer state = 0;
  Link<PushConnectionsManager> pushConnectionsManager;
  Vexa::SharedPtr<HttpServer> httpServer;
  Vexa::SharedPtr<SharedMemoryServer> sharedMemoryServer;
  SignalBlocks signalBlocks;
  Link<NotificationCenter> notificationCenter;
  Integer rodiZOWebServerPort = -1;
  Guid id;
  Path executablePath;
  volatile bool simulationIsRunning = false;

 private:
  // The reflection reaches the members directly.
  friend struct MasterRootReflection;

  // The shutdown steps themselves; shutdown() first waits for one handed to another thread.
  void runShutdown();
  // Waits for the shutdown that setState handed to its own thread, unless called from it.
  void joinShutdownThread();
  // Whether the calling thread runs this root's remote commands (its processor or one of
  // its stand-by threads): those must not stop and join themselves.
  bool isOnCommandThread();
  // Parent the root, name "NotificationCenter", link.
  NotificationCenter* makeNotificationCenter();
  // Stops and releases the HTTP and shared-memory servers.
  void releaseServers();
  // What a start-up that failed, or no start-up, left: servers, threads and tree objects.
  void releaseLeftovers();

  std::mutex shutdownThreadLock;
  std::thread shutdownThread;
  // Under shutdownThreadLock.
  void (*ownerStop)() = nullptr;
};

// Creating a root from outside would take over the process's commands and searches.
template <>
struct DescriptorTraits<MasterRoot> {
  static constexpr bool copyable = true;
  static constexpr bool remoteCreatable = false;
};
