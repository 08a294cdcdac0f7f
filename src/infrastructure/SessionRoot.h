#pragma once
// The process root as a member of the node: it either founds the node root by taking the
// node's root port, or registers with the running node root as a node session, serves on the
// port it was given and keeps its own session record as "remote_session".
#include "infrastructure/MasterRoot.h"

class SessionRoot : public MasterRoot {
 public:
  // Root decision cycles of a process that may found the node root.
  static constexpr int ROOT_CYCLES = 30;
  static constexpr int REGISTRATION_ATTEMPTS = 4;
  static constexpr int VALIDATION_TRIES = 5;
  static constexpr int ATTEMPT_PAUSE_MS = 250;
  static constexpr int TRY_PAUSE_MS = 50;

  SessionRoot();
  // Drops the record link; the record itself belongs to the tree.
  ~SessionRoot() override;
  SessionRoot& operator=(const SessionRoot& other);

  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();

  Status initialize(Integer port) override;
  Status initialize() override;
  void setupNodeSessions() override;
  Integer getHttpPort() const override;
  // Decides root or session (tryRoot: the node root's port is tried first), starts the
  // master root on the resulting port and publishes the session record.
  virtual Status initialize(Integer port, bool tryRoot);
  // True when the web server could take getHttpPort().
  virtual bool registerAsVexaRoot();

  // The decision loop; record is the session's record (owned by the caller), or null when
  // this process became the node root.
  Status determineSessionOrNode(NodeSession*& record, bool tryRoot);
  // One registration request to the node root on getHttpPort().
  Status registerSessionOnMasterNode(ObjectPtr& rootRecordPtr, NodeSession*& record);
  void setNodeSession(NodeSession* record);
  NodeSession* getNodeSession() const { return nodeSession.edit(); }
  bool isSessionMode() const { return sessionMode; }

  // Node-root requests of a session: validate again the pending session of port, or move
  // the active session of port back to pending. Served to this machine's processes only.
  Status activateSession(int port);
  Status unregisterSession(int port);

  // Cycles of the root decision for roots initialised from now on; tests shorten it.
  static void setRootCycles(int cycles);
  static int getRootCycles();

 protected:
  bool sessionMode = true;
  Integer httpPort = 0;
  Link<NodeSession> nodeSession;

 private:
  friend struct MasterRootReflection;
};

template <>
struct DescriptorTraits<SessionRoot> {
  static constexpr bool copyable = true;
  static constexpr bool remoteCreatable = false;
};
