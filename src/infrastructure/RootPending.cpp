// Placeholders for the node-root requests and the roots' descriptors until they are written.
#include "infrastructure/SessionRoot.h"

const Descriptor* MasterRoot::getClassDescriptor() { return RootObjects::getClassDescriptor(); }
const Descriptor* SessionRoot::getClassDescriptor() { return RootObjects::getClassDescriptor(); }
const Descriptor* MasterRoot::getDescriptor() const { return getClassDescriptor(); }
const Descriptor* SessionRoot::getDescriptor() const { return getClassDescriptor(); }
MasterRoot& MasterRoot::operator=(const MasterRoot& other) {
  RootObjects::operator=(other);
  return *this;
}
SessionRoot& SessionRoot::operator=(const SessionRoot& other) {
  MasterRoot::operator=(other);
  return *this;
}
void MasterRoot::setupNodeSessions() {}
bool MasterRoot::isCallerLocal() { return true; }
void MasterRoot::cleanSession() {}
void MasterRoot::restoreSession(int) {}
Status MasterRoot::registerNodeSession(const Path&, Posix::ProcessId, ObjectPtr*, String*) { return STATUS_FAILURE; }
Status MasterRoot::registerNodeSessionWithErrorDetails(const Path&, Posix::ProcessId, ObjectPtr*, String*,
                                                       List<String>*) {
  return STATUS_FAILURE;
}
Status MasterRoot::searchObjectOverSessions(const String&, List<String>*) { return STATUS_FAILURE; }
Status SessionRoot::activateSession(int) { return STATUS_FAILURE; }
Status SessionRoot::unregisterSession(int) { return STATUS_FAILURE; }
