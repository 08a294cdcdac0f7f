#include "network/shm/SharedMemoryServer.h"

#include <atomic>
#include <new>

#include "framework/object/DeferredCommands.h"
#include "framework/object/ObjectPtr.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/Method.h"
#include "framework/reflection/MethodBinding.h"
#include "network/shm/SharedMemoryObjectsManager.h"
#include "network/shm/SharedMemoryRequestParser.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {
// Connection ids of the whole process; ids are informational and never reused.
std::atomic<Natural> nextId{1};

constexpr int CONNECTION_STACK = 0x100000;
}  // namespace

// ---- SharedMemoryServer

SharedMemoryServer::SharedMemoryServer() : mRunning(1) {}

SharedMemoryServer::~SharedMemoryServer() {
  // Every connection holds a share: none is left when the last share goes, but ended ones
  // may still wait to be joined when shutdown was never called.
  shutdown();
  reapEnded();
}

void SharedMemoryServer::initialize(const Object* root, DeferredDelegates* delegates,
                                    Link<PushConnectionsManager> pushManager) {
  mDelegates = delegates;
  mPushConnectionManager = pushManager.edit();
  if (root) {
    auto* manager = new (std::nothrow) Manager();
    if (manager) {
      manager->addToRoot(root->edit(), Name("shared_memory"));
      manager->initialize(this);
    }
  }
  if (!ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::MEMORY))
    SharedMemoryObjectsManager::registerSearch(root ? root->getName().getOwnerHost() : String(), delegates);
}

void SharedMemoryServer::shutdown() {
  List<SharedMemoryConnection*> closing;
  {
    ScopedLock hold(mConnectionsLock);
    if (mRunning.get() == 0) return;
    mRunning.set(0);
    for (SharedMemoryConnection* c : mConnections) c->close();
    // The threads find themselves gone from the set and leave it to this call.
    closing = mConnections;
    mConnections.setEmpty();
  }
  for (SharedMemoryConnection* c : closing) {
    c->join();
    delete c;
  }
  reapEnded();
}

void SharedMemoryServer::reapEnded() {
  List<SharedMemoryConnection*> ended;
  {
    ScopedLock hold(mConnectionsLock);
    ended = mEnded;
    mEnded.setEmpty();
  }
  for (SharedMemoryConnection* c : ended) {
    c->join();
    delete c;
  }
}

int SharedMemoryServer::getConnectionCount() const {
  ScopedLock hold(mConnectionsLock);
  return int(mConnections.getCount());
}

Status SharedMemoryServer::createNewConnection(Natural& id, Guid& requestRing, Guid& replyRing, String* error) {
  id = nextId.fetch_add(1);
  // Connections whose clients left give their rings and threads back first.
  reapEnded();
  ScopedLock hold(mConnectionsLock);
  if (mRunning.get() == 0) return STATUS_FAILURE;
  if (mConnections.getCount() >= mLimits.maxConnections) {
    if (error) *error = Manager::TOO_MANY_CONNECTIONS;
    return STATUS_FAILURE;
  }
  auto* connection = new (std::nothrow) SharedMemoryConnection(this);
  if (!connection) return STATUS_FAILURE;
  if (!connection->create(id)) {
    delete connection;
    return STATUS_FAILURE;
  }
  mConnections.pushBackItem(connection);
  requestRing = connection->getQueueTxId();
  replyRing = connection->getQueueRxId();
  return STATUS_SUCCESS;
}

void SharedMemoryServer::unregisterConnection(SharedMemoryConnection* connection) {
  ScopedLock hold(mConnectionsLock);
  Integer at = mConnections.findIndexOfFirstItem(connection);
  if (at < 0) return;
  mConnections.removeItemAt(at);
  mEnded.pushBackItem(connection);
}

// ---- SharedMemoryServer::Manager

const Descriptor* SharedMemoryServer::Manager::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* SharedMemoryServer::Manager::getClassDescriptor() {
  return ClassDescriptorBuilder<Manager, Object>::build("SharedMemoryServer::Manager", [](auto& b) {
    MethodBuilder connect;
    connect.create(&Manager::connect);
    b.descriptor().addMethod("connect", connect);
    MethodBuilder supported;
    supported.create(&Manager::getSupportedProtocol);
    b.descriptor().addMethod("getSupportedProtocol", supported);
  });
}

void SharedMemoryServer::Manager::initialize(SharedMemoryServer* server) {
  mServer = Vexa::SharedPtr<SharedMemoryServer>(server);
}

Status SharedMemoryServer::Manager::connect(Integer protocol, Natural* id, Guid* requestRing, Guid* replyRing,
                                            String* error) {
  String ignored;
  String& text = error ? *error : ignored;
  text = String();
  Vexa::SharedPtr<SharedMemoryServer> server = mServer.lock();
  if (!server || !id || !requestRing || !replyRing) return STATUS_FAILURE;
  if (protocol < MINIMUM_PROTOCOL_VERSION || protocol > MAXIMUM_PROTOCOL_VERSION) {
    text = INVALID_PROTOCOL;
    return STATUS_FAILURE;
  }
  // Each connection costs two rings and threads: only this machine's processes may ask,
  // whatever peers the HTTP server lets in.
  const String& peer = DeferredCommands::getPeerAddress();
  if (!peer.isEmpty() && !NetworkInterfaceManager::edit().isThisMachine(peer)) {
    text = NOT_LOCAL_PEER;
    return STATUS_FAILURE;
  }
  return server->createNewConnection(*id, *requestRing, *replyRing, &text);
}

Status SharedMemoryServer::Manager::getSupportedProtocol(Integer* minimum, Integer* maximum) {
  if (minimum) *minimum = MINIMUM_PROTOCOL_VERSION;
  if (maximum) *maximum = MAXIMUM_PROTOCOL_VERSION;
  return STATUS_SUCCESS;
}

// ---- SharedMemoryConnection

SharedMemoryConnection::SharedMemoryConnection(SharedMemoryServer* server)
    : mServer(server), mRequestReader(&mStreamTx), mResponseWriter(&mStreamRx) {}

SharedMemoryConnection::~SharedMemoryConnection() {
  // The thread is over before the rings go (a connection that never started has none).
  join();
  mResponseWriter.flushBuffer();
  mResponseWriter.setStreamSource(nullptr);
  // The streams close their rings when still open; the reader gives its packet back first.
}

bool SharedMemoryConnection::create(Natural) {
  mQueueTxId = Guid::getNew();
  mQueueRxId = Guid::getNew();
  auto make = mServer->getLimits().createRing;
  const bool made = (make ? make(mStreamTx, mQueueTxId, 0) : mStreamTx.create(mQueueTxId)) == STATUS_SUCCESS &&
                    (make ? make(mStreamRx, mQueueRxId, 1) : mStreamRx.create(mQueueRxId)) == STATUS_SUCCESS;
  if (!made || start(CONNECTION_STACK) != STATUS_SUCCESS) {
    close();
    return false;
  }
  return true;
}

void SharedMemoryConnection::close() {
  mStreamTx.close();
  mStreamRx.close();
}

bool SharedMemoryConnection::serveRequests() {
  while (mServer->isRunning()) {
    Byte flags = 0;
    if (mRequestReader.readItem(flags) != STATUS_SUCCESS) return false;
    if (flags & PacketFlags::SWITCH_PUSH) {
      SharedMemoryPushRequestParser::execute(mServer, PacketFlags::Type(flags), &mRequestReader, &mResponseWriter);
      return false;
    }
    if (flags & PacketFlags::DISCONNECT_REQUEST) {
      Byte argc = 0;
      if (mRequestReader.readItem(argc) != STATUS_SUCCESS) return false;
      mRequestReader.releaseConsumedPage();
      return true;
    }
    if (SharedMemoryCallRequestParser::execute(mServer, PacketFlags::Type(flags), &mRequestReader,
                                               &mResponseWriter) != STATUS_SUCCESS)
      return false;
    // A packet read to its end goes back at once: a held one counts as pending data.
    mRequestReader.releaseConsumedPage();
    if (!mStreamTx.isOpen() || !mStreamTx.waitData(0)) return true;
  }
  return false;
}

Status SharedMemoryConnection::body() {
  Thread::setCore(0);
  while (mServer->isRunning()) {
    if (!mStreamTx.waitData(-1)) break;
    if (!mServer->isRunning()) break;
    if (!serveRequests()) break;
    Thread::yield();
  }
  // The client's watchdogs see the end; a request cut short was dropped.
  close();
  // Only this thread used the rings: a killed client's rings leave this process now, not
  // when the ended connection is reaped at the next connect or the shutdown.
  mStreamTx.releaseRing();
  mStreamRx.releaseRing();
  mServer->unregisterConnection(this);
  return STATUS_SUCCESS;
}

namespace {
// Known by name before a request or a document names it.
[[maybe_unused]] const bool registered = SharedMemoryServer::Manager::getClassDescriptor() != nullptr;
}  // namespace
