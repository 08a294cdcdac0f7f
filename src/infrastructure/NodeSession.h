#pragma once
// One process of the node registered with the node root: its identifier, the HTTP port the
// registry gave it, and the executable path and process id it reported. The node root keeps
// these under "sessions/<id>"; a session process keeps a decoded copy of its own.
#include "framework/object/Object.h"
#include "framework/reflection/GenericDescriptor.h"
#include "system/core/Process.h"
#include "system/text/DateTime.h"
#include "system/text/Guid.h"
#include "system/text/Path.h"

class NodeSessions;

class NodeSession : public Object {
 public:
  // The null identifier, no port, no process; transient, so the tree never saves it.
  NodeSession();
  NodeSession(const NodeSession& other);
  // Every member, the process handle included; the copy names the same registry.
  NodeSession& operator=(const NodeSession& other);
  ~NodeSession() override;

  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();

  // Confirms the registration with the registry that made or adopted the session (pending or
  // dropped becomes active); -1 on a decoded copy, which has no registry.
  Status validate();

  Guid id;
  // Starts the registration time-out (not reflected).
  DateTime creationTime;
  Integer httpPort = 0;
  Path processPath;
  Posix::ProcessId processId = 0;
  // Tells whether the session process still runs (not reflected).
  Process process;
  // The registry that made or adopted the session; not owned, null in a decoded copy.
  NodeSessions* owner = nullptr;
  // Monotonic milliseconds matching creationTime: the pending time-out is measured on it, so
  // a change of the wall clock neither drops nor keeps sessions by mistake (not reflected).
  U64 createdAtMs = 0;
};
