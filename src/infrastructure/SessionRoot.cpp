#include "infrastructure/SessionRoot.h"

#include <atomic>

#include "framework/object/Settings.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/ObjectLoader.h"
#include "network/HttpServer.h"
#include "system/core/Log.h"
#include "system/core/Posix.h"
#include "system/io/Stream.h"
#include "system/threads/Thread.h"

namespace {
std::atomic<int> rootCycles{SessionRoot::ROOT_CYCLES};

constexpr int HIGHEST_PORT = 65535;

Integer masterNodePort() {
  Settings* s = settings().get();
  return s ? s->masterNodeHttpPort : 17510;
}

void deleteRecord(NodeSession*& record) {
  if (record) NodeSession::getClassDescriptor()->deleteInstance(record);
  record = nullptr;
}
}  // namespace

void SessionRoot::setRootCycles(int cycles) { rootCycles.store(cycles > 0 ? cycles : 1); }
int SessionRoot::getRootCycles() { return rootCycles.load(); }

SessionRoot::SessionRoot() : httpPort(masterNodePort()) {}

SessionRoot::~SessionRoot() { nodeSession = nullptr; }

Status SessionRoot::initialize(Integer port) { return initialize(port, true); }

Status SessionRoot::initialize() { return initialize(0, true); }

Integer SessionRoot::getHttpPort() const { return httpPort; }

void SessionRoot::setupNodeSessions() {
  // A session process keeps no registry of its own.
  if (sessionMode) return;
  MasterRoot::setupNodeSessions();
}

Status SessionRoot::initialize(Integer port, bool tryRoot) {
  Log::logFormat(Log::INFO, " >>>> SessionRoot::initialize port %0", port);
  httpPort = port != 0 ? port : masterNodePort();
  NodeSession* record = nullptr;
  if (determineSessionOrNode(record, tryRoot) == STATUS_FAILURE) {
    Log::debug("Fail to connect to VexaNode");
    return STATUS_FAILURE;
  }
  if (MasterRoot::initialize(httpPort) == STATUS_FAILURE) {
    Log::debug("Fail to initialize");
    deleteRecord(record);
    return STATUS_FAILURE;
  }
  if (record) setNodeSession(record);
  Log::debug("Initialization done");
  return STATUS_SUCCESS;
}

void SessionRoot::setNodeSession(NodeSession* record) {
  record->parent = this;
  (void)record->setName(Name("remote_session"));
  nodeSession = record;
}

bool SessionRoot::registerAsVexaRoot() { return initializeWebServer(getHttpPort()) != STATUS_FAILURE; }

Status SessionRoot::determineSessionOrNode(NodeSession*& record, bool tryRoot) {
  record = nullptr;
  // Every attempt addresses the node root on the port the decision started with.
  const Integer rootPort = httpPort;
  const int cycles = tryRoot ? getRootCycles() : 1;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    if (tryRoot && registerAsVexaRoot()) {
      Log::logFormat(Log::DEBUG, "Initialized as VexaRoot, port %0", getHttpPort());
      sessionMode = false;
      return STATUS_SUCCESS;
    }
    for (int attempt = 0; attempt < REGISTRATION_ATTEMPTS; ++attempt) {
      ObjectPtr rootRecordPtr;
      Log::debug("Begin to register on VexaRoot");
      NodeSession* decoded = nullptr;
      const Status registered = registerSessionOnMasterNode(rootRecordPtr, decoded);
      if (registered == STATUS_FAILURE || !rootRecordPtr) {
        deleteRecord(decoded);
        Log::debug("Unable to register on VexaRoot");
        Thread::sleep(ATTEMPT_PAUSE_MS);
        continue;
      }
      record = decoded;
      httpPort = record->httpPort;
      for (int tried = 0; tried < VALIDATION_TRIES; ++tried) {
        if (initializeWebServer(getHttpPort()) == STATUS_FAILURE) {
          Log::debug("Unable to initialize web server");
        } else if (ObjectRef(rootRecordPtr).call("validate") != STATUS_FAILURE) {
          Log::logFormat(Log::DEBUG, "Registered on VexaRoot, port %0", getHttpPort());
          return STATUS_SUCCESS;
        } else {
          Log::debug("Unable to validate session");
        }
        Thread::sleep(TRY_PAUSE_MS);
      }
      // Abandoned: the next attempt goes to the node root again, not to this process's own
      // server on the session's port, and nothing of this session is kept or published.
      deleteRecord(record);
      httpPort = rootPort;
      if (httpServer) {
        httpServer->shutdown();
        httpServer = Vexa::SharedPtr<HttpServer>();
      }
    }
  }
  return STATUS_FAILURE;
}

Status SessionRoot::registerSessionOnMasterNode(ObjectPtr& rootRecordPtr, NodeSession*& record) {
  Path executable;
  Linux::getProcessFilename(executable);
  const Posix::ProcessId processId = Posix::getProcessId();
  const Name rootName(String::format("127.0.0.1:%0/resources/root", getHttpPort()));
  ObjectRef nodeRoot(ObjectPtrsManager::getPointer(rootName, ObjectPtrsManager::Protocol::REMOTE));
  if (!nodeRoot) return STATUS_FAILURE;
  String description;
  List<String> errors;
  if (nodeRoot.call("registerNodeSessionWithErrorDetails", executable, processId, &rootRecordPtr, &description,
                    &errors) == STATUS_FAILURE) {
    for (const String& error : errors) Log::logFormat(Log::ERROR, "%0", error);
    return STATUS_FAILURE;
  }
  StringStream stream(&description, 1024);
  NodeSession* decoded = ObjectLoader::loadFromStream<NodeSession, JsonDecoder>(&stream);
  if (!decoded) return STATUS_FAILURE;
  // The port comes from another process: a session cannot serve outside the port range.
  if (decoded->httpPort < 1 || decoded->httpPort > HIGHEST_PORT) {
    deleteRecord(decoded);
    return STATUS_FAILURE;
  }
  record = decoded;
  return STATUS_SUCCESS;
}
