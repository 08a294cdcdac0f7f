// What the node root answers to the processes of its machine (registration, search over the
// sessions, re-activation and end of a registration), and the two requests by which a
// session asks the node root for the last two.
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "framework/object/DeferredCommands.h"
#include "framework/object/ObjectPtr.h"
#include "framework/object/Settings.h"
#include "framework/serialization/Serializer.h"
#include "infrastructure/MasterRoot.h"
#include "infrastructure/SessionRoot.h"
#include "system/core/Log.h"
#include "system/core/Posix.h"
#include "system/io/Stream.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {
constexpr const char* CANNOT_CREATE = "ERROR: Unable to create new Node Session.";
constexpr const char* NOT_THIS_MACHINE = "NodeSessions: request refused: the caller is not on this machine.";

void appendError(List<String>* errors, const String& line) {
  if (errors) errors->pushBackItem(line);
}

// Whether the running process pid was started from path. A process of another user, or one
// whose executable is gone, cannot show it and does not pass.
bool runsExecutable(Posix::ProcessId pid, const Path& path) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/exe", int(pid));
  char target[PATH_MAX];
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  return Path(String(target, int(n))) == path;
}

// Asks the node root of this machine to run method for port; logs the outcome only when the
// node root could be reached.
void askNodeRoot(Integer nodeRootPort, const char* method, int port, const char* failed, const char* done) {
  ObjectRef nodeRoot(ObjectPtrsManager::getPointer(
      Name(String::format("http://127.0.0.1:%0/resources/root/", nodeRootPort)), ObjectPtrsManager::Protocol::REMOTE));
  Vexa::SharedPtr<ObjectPtr::Interface> remote = *nodeRoot;
  if (!nodeRoot || !remote) return;
  remote->setAskForRemoteToClose();
  if (nodeRoot.call(String(method), port) == STATUS_FAILURE)
    Log::logFormat(Log::WARNING, failed, port);
  else
    Log::logFormat(Log::DEBUG, done, port);
}

// Refuses a node-root request of a caller from another machine.
bool refusedForPeer(const char* request) {
  if (MasterRoot::isCallerLocal()) return false;
  Log::warning("%0 refused: the caller %1 is not on this machine.", request, DeferredCommands::getPeerAddress());
  return true;
}
}  // namespace

bool MasterRoot::isCallerLocal() {
  const String& peer = DeferredCommands::getPeerAddress();
  return peer.isEmpty() || NetworkInterfaceManager::edit().isThisMachine(peer);
}

Status MasterRoot::registerNodeSession(const Path& processPath, Posix::ProcessId processId, ObjectPtr* session,
                                       String* description) {
  return registerNodeSessionWithErrorDetails(processPath, processId, session, description, nullptr);
}

Status MasterRoot::registerNodeSessionWithErrorDetails(const Path& processPath, Posix::ProcessId processId,
                                                       ObjectPtr* session, String* description, List<String>* errors) {
  // A session costs a port, a tree entry and a monitored process: only this machine's
  // processes may register, and only for themselves or a process started from the path
  // they name.
  if (refusedForPeer("registerNodeSession")) {
    appendError(errors, NOT_THIS_MACHINE);
    appendError(errors, CANNOT_CREATE);
    return STATUS_FAILURE;
  }
  // A process id that names no process is the registry's to report.
  if (Posix::isProcessAlive(processId) && !runsExecutable(processId, processPath)) {
    appendError(errors, String::format("NodeSessions: process Id %0 does not run %1.", processId, processPath));
    appendError(errors, CANNOT_CREATE);
    return STATUS_FAILURE;
  }
  NodeSession* made = nodeSessions.createNew(this, processPath, processId, errors);
  if (!made) {
    appendError(errors, CANNOT_CREATE);
    return STATUS_FAILURE;
  }
  if (session) *session = ObjectPtr(static_cast<const Object*>(made));

  Serializer serializer;
  serializer.setFormat(Serializer::Format::JSON);
  serializer.setIndentation(Serializer::Indentation::NONE);
  serializer.setNewLine(Serializer::NewLine::LINUX);
  serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
  String ignored;
  StringStream stream(description ? description : &ignored, 1024);
  if (serializer.saveIntoStream(made, &stream, nullptr) == STATUS_FAILURE) {
    // Left pending: the registry drops it when nobody validates it.
    appendError(errors, "ERROR: Unable to save new Node Session in stream.");
    return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

Status MasterRoot::searchObjectOverSessions(const String& name, List<String>* found) {
  // The ports, not copies of the set: the sessions are asked with no lock held, while the
  // monitor may drop any of them.
  List<Integer> ports = nodeSessions.getActivePorts();
  const Name& own = getName();
  String local = String::format("%0/resources/root/%1", own.getOwnerName(), name);
  if (ObjectPtrsManager::getPointer(Name(local), ObjectPtrsManager::Protocol::LOCAL) && found)
    found->pushBackItem(local);
  for (Integer port : ports) {
    String owner = String::format("%0:%1", own.getOwnerHost(), port);
    String remote = String::format("%0/resources/root/%1", owner, name);
    if (ObjectPtrsManager::getPointer(Name(remote), ObjectPtrsManager::Protocol::REMOTE) && found)
      found->pushBackItem(remote);
  }
  return STATUS_SUCCESS;
}

void MasterRoot::restoreSession(int port) {
  askNodeRoot(MasterNodeHttpPort, "activateSession", port, "[MasterRoot] restore session on port %0 : FAILED",
              "[MasterRoot] restore session on port %0 : OK");
}

void MasterRoot::cleanSession() {
  askNodeRoot(MasterNodeHttpPort, "unregisterSession", getHttpPort(),
              "[MasterRoot] unregister session on port %0 : FAILED", "[MasterRoot] unregister session on port %0 : OK");
}

void MasterRoot::setupNodeSessions() {
  Settings* s = settings().get();
  const Integer master = s ? s->masterNodeHttpPort : 17510;
  const Integer first = s ? s->sessionNodesHttpPortFirst : 17511;
  const Integer own = getName().getOwnerHostPort();
  nodeSessions.initialize(this, own == master ? first : own + 1);
}

// ---- the session root's part, run in the node root

Status SessionRoot::activateSession(int port) {
  if (refusedForPeer("activateSession")) return STATUS_FAILURE;
  Log::logFormat(Log::WARNING, "[SessionRoot] nodessions pending count = %0", nodeSessions.getPendingCount());
  if (nodeSessions.validateSessionOnPort(port)) {
    Log::logFormat(Log::DEBUG, "SESSION has been reactivated on port %0", port);
    return STATUS_SUCCESS;
  }
  Log::logFormat(Log::DEBUG, "[SessionRoot] nodessions active count = %0", nodeSessions.getActiveCount());
  if (!nodeSessions.hasActiveSessionOnPort(port)) return STATUS_FAILURE;
  Log::warning("SESSION is already active");
  return STATUS_SUCCESS;
}

Status SessionRoot::unregisterSession(int port) {
  if (refusedForPeer("unregisterSession")) return STATUS_FAILURE;
  Log::logFormat(Log::DEBUG, "nodessions count = %0 - unregister session on %1", nodeSessions.getActiveCount(),
                 port);
  if (!nodeSessions.unvalidateSessionOnPort(port)) return STATUS_FAILURE;
  Log::logFormat(Log::DEBUG, "unvalidate ACTIVE session.... new nb session = %0", nodeSessions.getActiveCount());
  return STATUS_SUCCESS;
}
