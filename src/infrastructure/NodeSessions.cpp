#include "infrastructure/NodeSessions.h"

#include <atomic>

#include "framework/object/Objects.h"
#include "framework/object/Settings.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListSetDescriptor.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/ObjectLoader.h"
#include "infrastructure/GlobalRoot.h"
#include "infrastructure/Root.h"
#include "network/HttpClientCommunication.h"
#include "network/HttpServer.h"
#include "system/core/Log.h"
#include "system/core/Posix.h"
#include "system/ipc/Server.h"
#include "system/threads/PerformanceCounter.h"

const char* const NodeSessions::MaxSessionsEnvVarName = "VEXA_MAX_NODE_SESSIONS";

namespace {
constexpr Integer HIGHEST_PORT = 65535;
constexpr const char* FETCH_SIGNATURE = "Status NodeSessions::getSessionRootSession(int, NodeSession *&)";
constexpr const char* FETCH_SOURCE = "ComponentCommon/Infrastructure/NodeSessions";

U64 nowMs() { return PerformanceCounter::getCurrent() / 1000000; }

// The limit as the environment gives it: an integer kept within the port range, 1024 for
// anything else.
Integer readMaxSessionsCount() {
  const String text = Posix::getEnv(NodeSessions::MaxSessionsEnvVarName);
  if (text.isEmpty()) {
    Log::logFormat(Log::DEBUG, "Using default NodeSessions limit.  Limit set to %0.",
                   NodeSessions::DEFAULT_MAX_SESSIONS);
    return NodeSessions::DEFAULT_MAX_SESSIONS;
  }
  long long value = 0;
  if (!stringToValue(text, value)) {
    Log::warning("NodeSessions: %0 is not an integer: \"%1\".", NodeSessions::MaxSessionsEnvVarName, text);
    Log::logFormat(Log::DEBUG, "Using default NodeSessions limit.  Limit set to %0.",
                   NodeSessions::DEFAULT_MAX_SESSIONS);
    return NodeSessions::DEFAULT_MAX_SESSIONS;
  }
  // Beyond the port range the window would run past 65535 (and wrap in a 16-bit port).
  Integer limit = Integer(value < 1 ? 1 : value > HIGHEST_PORT ? HIGHEST_PORT : value);
  Log::logFormat(Log::INFO, "NodeSessions limit set from environment.  Limit set to %0.", limit);
  return limit;
}
}  // namespace

// ---- Monitor

NodeSessions::Monitor::~Monitor() { stop(); }

void NodeSessions::Monitor::initialize(const Root* r, NodeSessions* sessions) {
  root = r;
  nodeSessions = sessions;
}

void NodeSessions::Monitor::start() {
  if (running.exchange(1) == 1) return;
  Event::createIpChangedEvent(networkInterfaceChanged);
  Thread::start(1048576);
}

void NodeSessions::Monitor::restart() { restarting.setSignal(); }

void NodeSessions::Monitor::stop() {
  if (running.exchange(0) == 0) return;
  stopping.setSignal();
  join();
}

void NodeSessions::Monitor::onInterfaceChanged() {
  Log::info("Interface changed, updating Network");
  // A change seen before the root has its server has nothing to update.
  if (root) {
    Vexa::SharedPtr<HttpServer> server = root->getHttpServer();
    if (server) server->updateNetwork();
  }
  networkInterfaceChanged.clearSignal();
  Event::createIpChangedEvent(networkInterfaceChanged);
}

Status NodeSessions::Monitor::body() {
  Thread::setCore(0);
  List<Event*> events;
  events.pushBackItem(&stopping);
  events.pushBackItem(&restarting);
  events.pushBackItem(&networkInterfaceChanged);
  while (running.get() == 1) {
    // An idle registry costs nothing: without sessions the thread only wakes on an event.
    bool any = nodeSessions->hasSessions();
    int which = Event::waitForFirst(events, any ? nodeSessions->getTiming().sweepMs : -1);
    if (which == 0) break;
    if (which == 2) onInterfaceChanged();
    // Cleared before the sweep, so that a change made during the sweep wakes the next one.
    restarting.clearSignal();
    nodeSessions->monitoring();
  }
  return STATUS_SUCCESS;
}

// ---- NodeSessions

namespace {
std::atomic<int> defaultSweepMs{NodeSessions::Timing().sweepMs};
std::atomic<int> defaultPendingMs{NodeSessions::Timing().pendingMs};
}  // namespace

void NodeSessions::setDefaultTiming(const Timing& t) {
  defaultSweepMs = t.sweepMs;
  defaultPendingMs = t.pendingMs;
}

NodeSessions::Timing NodeSessions::getDefaultTiming() { return Timing{defaultSweepMs.load(), defaultPendingMs.load()}; }

NodeSessions::NodeSessions() : NodeSessions(getDefaultTiming()) {}

NodeSessions::NodeSessions(const Timing& t) : timing(t) { maxSessionsCount = readMaxSessionsCount(); }

NodeSessions::~NodeSessions() { monitor.stop(); }

const Descriptor* NodeSessions::getClassDescriptor() {
  return ClassDescriptorBuilder<NodeSessions>::build("NodeSessions", [](auto& b) {
    b.field("activeSessions", &NodeSessions::activeSessions)->transient = true;
    b.field("pendingSessions", &NodeSessions::pendingSessions)->transient = true;
  });
}

void NodeSessions::initialize(Root* root) { initialize(root, getFirstSessionNodesHttpPort()); }

void NodeSessions::initialize(Root* root, Integer start) {
  {
    ScopedLock hold(mLock);
    startPort = start;
    nextSessionPort = start;
    maxSessionsCount = windowFrom(start);
  }
  monitor.initialize(root, this);
  monitor.start();
}

void NodeSessions::uninitialize() { monitor.stop(); }

Integer NodeSessions::getStartPort() { return startPort ? startPort : getFirstSessionNodesHttpPort(); }

Integer NodeSessions::windowFrom(Integer start) const {
  if (start < 1 || start > HIGHEST_PORT) return 0;
  Integer room = HIGHEST_PORT - start + 1;
  return maxSessionsCount < room ? maxSessionsCount : room;
}

Integer NodeSessions::getNextSessionPort() {
  ScopedLock hold(mLock);
  return nextSessionPort;
}

NodeSession* NodeSessions::createNew(const Object* parent, const Path& processPath, Posix::ProcessId pid,
                                     List<String>* errors) {
  ScopedLock hold(mLock);
  if (!parent) {
    if (errors) errors->pushBackItem("NodeSessions: no parent object for the session.");
    return nullptr;
  }
  Guid id = Guid::getNew();
  NodeSession* session = parent->createChildObject<NodeSession>(Name(String::format("sessions/%0", id.toString())));
  session->id = id;
  session->processId = pid;
  session->processPath = processPath;
  session->owner = this;
  session->creationTime = DateTime::getCurrent();
  session->createdAtMs = nowMs();
  Log::debug("NodeSessions create pid = %0", pid);

  // A failed registration leaves nothing behind: callers over HTTP choose the pids, and each
  // named leftover would stay in the tree for the life of the root.
  if (session->process.open(pid) != STATUS_SUCCESS) {
    if (errors) errors->pushBackItem(String::format("NodeSessions: Unable to open process Id %0.", pid));
    NodeSession::getClassDescriptor()->deleteInstance(session);
    return nullptr;
  }
  if (getNextPortAvailable(session->httpPort, errors) != STATUS_SUCCESS) {
    NodeSession::getClassDescriptor()->deleteInstance(session);
    return nullptr;
  }
  insertLink(pendingSessions, session);
  monitor.restart();
  return session;
}

Status NodeSessions::getNextPortAvailable(Integer& port, List<String>* errors) {
  ScopedLock hold(mLock);
  const Integer start = getStartPort();
  const Integer window = windowFrom(start);
  int wrapAllowance = 2;
  port = 0;
  if (nextSessionPort < start) nextSessionPort = start;
  while (window > 0) {
    if (nextSessionPort - start >= window) {
      nextSessionPort = start;
      --wrapAllowance;
    }
    if (testPortAvailable(nextSessionPort)) port = nextSessionPort;
    ++nextSessionPort;
    if (port != 0) return STATUS_SUCCESS;
    if (wrapAllowance <= 0) break;
  }
  String noPort = String::format(
      "ERROR: NodeSessions::getNextPortAvailable - There is no port available.  Limit of %0 ports reached.", window);
  String advice(
      "You can use 'VEXA_MAX_NODE_SESSIONS' environment variable to increase this limit but 'DuvizIzir' process will "
      "need to be restarted.");
  if (errors) {
    errors->pushBackItem(noPort);
    errors->pushBackItem(advice);
  }
  Log::error("%0", noPort);
  Log::error("%0", advice);
  return STATUS_FAILURE;
}

bool NodeSessions::testPortAvailable(Integer port) {
  probes.increment();
  Server server;
  bool bound = server.initialize(port, true) != STATUS_FAILURE;
  server.close();
  return bound;
}

void NodeSessions::insertLink(Sessions& set, NodeSession* session) {
  Link<NodeSession> link(session);
  if (!set.hasItem(link)) set.insertItem(link);
}

void NodeSessions::removeLink(Sessions& set, NodeSession* session) { set.removeItemKey(Link<NodeSession>(session)); }

void NodeSessions::validateSession(NodeSession* session) {
  if (!session) return;
  ScopedLock hold(mLock);
  removeLink(pendingSessions, session);
  insertLink(activeSessions, session);
  monitor.restart();
}

void NodeSessions::unvalidateSession(NodeSession* session) {
  Log::debug("NodeSessions::unvalidateSession");
  if (!session) return;
  ScopedLock hold(mLock);
  removeLink(activeSessions, session);
  insertLink(pendingSessions, session);
  monitor.restart();
}

bool NodeSessions::hasSessions() {
  ScopedLock hold(mLock);
  return !activeSessions.isEmpty() || !pendingSessions.isEmpty();
}

NodeSessions::Sessions NodeSessions::getActiveSessions() {
  ScopedLock hold(mLock);
  return activeSessions;
}

NodeSessions::Sessions NodeSessions::getPendingSessions() {
  ScopedLock hold(mLock);
  return pendingSessions;
}

namespace {
// The session of the set that serves port, or null.
NodeSession* servingPort(const NodeSessions::Sessions& set, Integer port) {
  for (const Link<NodeSession>& link : set) {
    NodeSession* session = link.edit();
    if (session && session->httpPort == port) return session;
  }
  return nullptr;
}
}  // namespace

Integer NodeSessions::getActiveCount() {
  ScopedLock hold(mLock);
  return activeSessions.getCount();
}

Integer NodeSessions::getPendingCount() {
  ScopedLock hold(mLock);
  return pendingSessions.getCount();
}

List<Integer> NodeSessions::getActivePorts() {
  ScopedLock hold(mLock);
  List<Integer> ports;
  for (const Link<NodeSession>& link : activeSessions)
    if (const NodeSession* session = link.get()) ports.pushBackItem(session->httpPort);
  return ports;
}

bool NodeSessions::hasActiveSessionOnPort(Integer port) {
  ScopedLock hold(mLock);
  return servingPort(activeSessions, port) != nullptr;
}

bool NodeSessions::validateSessionOnPort(Integer port) {
  ScopedLock hold(mLock);
  NodeSession* session = servingPort(pendingSessions, port);
  if (!session) return false;
  validateSession(session);
  return true;
}

bool NodeSessions::unvalidateSessionOnPort(Integer port) {
  ScopedLock hold(mLock);
  NodeSession* session = servingPort(activeSessions, port);
  if (!session) return false;
  unvalidateSession(session);
  return true;
}

void NodeSessions::cleanSessions() {
  for (Integer i = activeSessions.getCount() - 1; i >= 0; --i) {
    NodeSession* session = activeSessions.data[i].edit();
    // A session deleted from the tree has left its link empty: it runs nothing either.
    if (!session || !session->process.getIsRunning()) {
      activeSessions.removeItemAt(i);
      sweepRecord.activeDropSweep = sweepRecord.sweeps;
    }
  }
}

void NodeSessions::cleanSessionsRegistering() {
  const U64 now = nowMs();
  const U64 limit = U64(timing.pendingMs < 0 ? 0 : timing.pendingMs);
  for (Integer i = pendingSessions.getCount() - 1; i >= 0; --i) {
    NodeSession* session = pendingSessions.data[i].edit();
    if (!session || now - session->createdAtMs > limit) {
      sweepRecord.pendingDropSweep = sweepRecord.sweeps;
      sweepRecord.pendingDropAgeMs = session ? now - session->createdAtMs : 0;
      pendingSessions.removeItemAt(i);
    }
  }
}

void NodeSessions::monitoring() {
  ScopedLock hold(mLock);
  ++sweepRecord.sweeps;
  cleanSessionsRegistering();
  cleanSessions();
}

NodeSessions::SweepRecord NodeSessions::getSweepRecord() {
  ScopedLock hold(mLock);
  return sweepRecord;
}

Status NodeSessions::getSessionRootSession(Integer port, NodeSession*& session) {
  HttpClientCommunication client(HttpProtocol::Version(3));
  if (client.connect("127.0.0.1", port) != STATUS_SUCCESS) return STATUS_FAILURE;
  if (client.sendCommand("GET", "/resources/root/remote_session", 0, HttpClientCommunication::HeadValues(),
                         SerializerLinkedObjects::DONT_EXPORT) != STATUS_SUCCESS)
    return Log::report(STATUS_FAILURE, "httpClient.sendCommand(\"GET\", \"/resources/root/remote_session\")",
                       FETCH_SIGNATURE, FETCH_SOURCE, __LINE__);
  MemoryStream buffer;
  int resultCode = -1;
  if (client.getContent(resultCode, &buffer) != STATUS_SUCCESS)
    return Log::report(STATUS_FAILURE, "httpClient.getContent(resultCode, &buffer)", FETCH_SIGNATURE, FETCH_SOURCE,
                       __LINE__);
  client.disconnect();
  if (resultCode != 200) return STATUS_FAILURE;
  NodeSession* decoded = ObjectLoader::loadFromStream<NodeSession, JsonDecoder>(&buffer);
  if (!decoded) return STATUS_FAILURE;
  session = decoded;
  return STATUS_SUCCESS;
}

bool NodeSessions::tryAsSessionRoot(Root* root, Integer port) {
  NodeSession* session = nullptr;
  if (getSessionRootSession(port, session) != STATUS_SUCCESS) return false;
  session->parent = root;
  session->setName(Name(String::format("/sessions/%0", session->id.toString())));
  // Its pending age counts from the creation it reported, as for sessions made here.
  const Integer age = DateTime::getCurrent().getTime() - session->creationTime.getTime();
  const U64 now = nowMs();
  session->createdAtMs = age > 0 && U64(age) * 1000 < now ? now - U64(age) * 1000 : now;
  if (session->process.open(session->processId) != STATUS_SUCCESS) {
    NodeSession::getClassDescriptor()->deleteInstance(session);
    return false;
  }
  session->owner = this;
  ScopedLock hold(mLock);
  insertLink(activeSessions, session);
  monitor.restart();
  return true;
}

Integer getFirstSessionNodesHttpPort() {
  Settings* s = settings().get();
  const Integer master = s ? s->masterNodeHttpPort : 17510;
  const Integer first = s ? s->sessionNodesHttpPortFirst : 17511;
  Root* root = GlobalRoot::get();
  // Without a root there is no own port to start above: the settings' first session port.
  if (!root) return first;
  const Integer own = root->getName().getOwnerHostPort();
  return own == master ? first : own + 1;
}

namespace {
bool registrator = NodeSessions::getClassDescriptor() != nullptr;
}  // namespace
