// The process roots as reflected classes: their descriptors, and the member-wise copies that
// the descriptors' whole-instance set uses.
#include "framework/object/NotificationCenter.h"
#include "framework/object/PushConnectionsManager.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/Method.h"
#include "framework/reflection/MethodBinding.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "infrastructure/MasterRoot.h"
#include "infrastructure/Services.h"
#include "infrastructure/SessionRoot.h"

struct MasterRootReflection {
  template <class B, class C, class... A>
  static void method(B& builder, const char* name, Status (C::*member)(A...)) {
    MethodBuilder made;
    made.create(member);
    builder.descriptor().addMethod(name, made);
  }

  // Nothing of the root is saved with a context: its state is the running process's.
  template <class B>
  static void fillMaster(B& b) {
    b.field("services", &MasterRoot::services)->transient = true;
    Field* state = b.field("state", &MasterRoot::state);
    state->transient = true;
    state->setCustomSetter(new TypedSetter<I32, MasterRoot>(&MasterRoot::setState));
    b.field("id", &MasterRoot::id)->transient = true;
    b.field("executablePath", &MasterRoot::executablePath)->transient = true;
    b.field("nodeSessions", &MasterRoot::nodeSessions)->transient = true;
    b.field("signalBlocks", &MasterRoot::signalBlocks)->transient = true;
    method(b, "registerNodeSession", &MasterRoot::registerNodeSession);
    method(b, "registerNodeSessionWithErrorDetails", &MasterRoot::registerNodeSessionWithErrorDetails);
    method(b, "searchObjectOverSessions", &MasterRoot::searchObjectOverSessions);
    b.template virtualField<Integer>("active_comm_threads_count_current")
        ->setCustomGetter(&MasterRoot::getCurrentActiveCommThreads);
    b.template virtualField<Integer>("active_comm_threads_count_max")
        ->setCustomGetter(&MasterRoot::getMaxActiveCommThreads);
  }

  template <class B>
  static void fillSession(B& b) {
    b.field("nodeSession", &SessionRoot::nodeSession)->transient = true;
    method(b, "unregisterSession", &SessionRoot::unregisterSession);
    method(b, "activateSession", &SessionRoot::activateSession);
  }
};

const Descriptor* MasterRoot::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* MasterRoot::getClassDescriptor() {
  return ClassDescriptorBuilder<MasterRoot, RootObjects>::build("MasterRoot",
                                                                 [](auto& b) { MasterRootReflection::fillMaster(b); });
}

const Descriptor* SessionRoot::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* SessionRoot::getClassDescriptor() {
  return ClassDescriptorBuilder<SessionRoot, MasterRoot>::build("SessionRoot",
                                                                 [](auto& b) { MasterRootReflection::fillSession(b); });
}

// What a root is made of is copied; what runs in it (the remote-command thread, the
// servers, the events and their waiters, the session registry and its monitor) stays each
// root's own, so that no thread, socket or session ends up with two owners.
MasterRoot& MasterRoot::operator=(const MasterRoot& other) {
  if (this == &other) return *this;
  RootObjects::operator=(other);
  MasterNodeHttpPort = other.MasterNodeHttpPort;
  services = other.services;
  state = other.state;
  pushConnectionsManager = other.pushConnectionsManager;
  signalBlocks = other.signalBlocks;
  notificationCenter = other.notificationCenter;
  rodiZOWebServerPort = other.rodiZOWebServerPort;
  id = other.id;
  executablePath = other.executablePath;
  simulationIsRunning = other.simulationIsRunning;
  return *this;
}

SessionRoot& SessionRoot::operator=(const SessionRoot& other) {
  if (this == &other) return *this;
  MasterRoot::operator=(other);
  sessionMode = other.sessionMode;
  httpPort = other.httpPort;
  nodeSession = other.nodeSession;
  return *this;
}

namespace {
// Documents name the roots' types before any root exists.
[[maybe_unused]] const bool registered =
    MasterRoot::getClassDescriptor() != nullptr && SessionRoot::getClassDescriptor() != nullptr;
}  // namespace
