#include "infrastructure/NodeSession.h"

#include "framework/reflection/MethodBinding.h"
#include "infrastructure/NodeSessions.h"

NodeSession::NodeSession() { transient = true; }

NodeSession::NodeSession(const NodeSession& other) : Object(other) { *this = other; }

NodeSession& NodeSession::operator=(const NodeSession& other) {
  if (&other == this) return *this;
  Object::operator=(other);
  id = other.id;
  creationTime = other.creationTime;
  httpPort = other.httpPort;
  processPath = other.processPath;
  processId = other.processId;
  process = other.process;
  owner = other.owner;
  createdAtMs = other.createdAtMs;
  return *this;
}

NodeSession::~NodeSession() = default;

Status NodeSession::validate() {
  if (!owner) return STATUS_FAILURE;
  owner->validateSession(this);
  return STATUS_SUCCESS;
}

const Descriptor* NodeSession::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* NodeSession::getClassDescriptor() {
  return ClassDescriptorBuilder<NodeSession, Object>::build("NodeSession", [](auto& b) {
    b.field("id", &NodeSession::id);
    b.field("httpPort", &NodeSession::httpPort);
    b.field("processPath", &NodeSession::processPath);
    b.field("processId", &NodeSession::processId);
    MethodBuilder validate;
    validate.create(&NodeSession::validate);
    b.descriptor().addMethod("validate", validate);
  });
}

namespace {
bool registrator = NodeSession::getClassDescriptor() != nullptr;
}  // namespace
