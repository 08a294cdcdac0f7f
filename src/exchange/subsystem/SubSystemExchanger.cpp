#include "exchange/subsystem/SubSystemExchanger.h"

#include "exchange/Connection.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/ConnectionFiles.h"
#include "exchange/ConnectionPoint.h"
#include "exchange/DataPointInfo.h"
#include "exchange/ExchangeReflection.h"
#include "exchange/Modifiers.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/subsystem/SubSystemExchangerFactory.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/serialization/Serializer.h"

using Vexa::Connection;
using Vexa::ConnectionFactory;
using Vexa::ConnectionPoint;
namespace InOrOut = Vexa::InOrOut;
namespace DataPoint = Vexa::DataPoint;

namespace {
thread_local bool tInProcessCall = false;

bool isDirection(int direction) { return direction == InOrOut::INPUT || direction == InOrOut::OUTPUT; }

// The peer's point as the connecting side sees it before the handshake: not found.
DataPoint::QueryResult emptyResult() { return DataPoint::QueryResult(); }
}  // namespace

SubSystemExchanger::InProcessCallScope::InProcessCallScope() : previous(tInProcessCall) { tInProcessCall = true; }
SubSystemExchanger::InProcessCallScope::~InProcessCallScope() { tInProcessCall = previous; }
bool SubSystemExchanger::isInProcessCall() { return tInProcessCall; }

SubSystemExchanger::SubSystemExchanger(const List<String>& id) : Vexa::SyncExchanger(id) {}

SubSystemExchanger::~SubSystemExchanger() {
  if (Client* client = mClient.edit()) {
    mClient = nullptr;
    client->unregisterFromRoot();
    delete client;
  }
  mPeerClient = ObjectPtr();
}

void SubSystemExchanger::markLinked() {
  mLinked.store(true, std::memory_order_release);
  primeOnceWhenReady();
}

void SubSystemExchanger::requestPrime() {
  mStartRequested.store(true, std::memory_order_release);
  primeOnceWhenReady();
}

void SubSystemExchanger::primeOnceWhenReady() {
  if (!isLinked() || !mStartRequested.load(std::memory_order_acquire)) return;
  bool expected = false;
  if (mPrimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) prime();
}

String SubSystemExchanger::threadModeName(ThreadModes mode) {
  switch (mode) {
    case ThreadModes::NON_VYN:
      return String("NON_VYN");
    case ThreadModes::VYN:
      return String("VYN");
    default:
      return String("UNKNOWN");
  }
}

bool SubSystemExchanger::threadModeFromName(const String& name, ThreadModes& mode) {
  for (ThreadModes::Value value : {ThreadModes::UNKNOWN, ThreadModes::NON_VYN, ThreadModes::VYN}) {
    if (threadModeName(value) == name) {
      mode = value;
      return true;
    }
  }
  return false;
}

Status SubSystemExchanger::adoptClient(Client* client, SyncExchangerManager* manager, const Guid& guid) {
  if (!client) return STATUS_FAILURE;
  if (!manager) {
    delete client;
    return STATUS_FAILURE;
  }
  client->parent = manager;
  // One upper-case text on both sides: the Guid's text form is upper case.
  if (client->setName(Name(Guid(guid.toString()).toString())) == STATUS_FAILURE) {
    client->unregisterFromRoot();
    delete client;
    return STATUS_FAILURE;
  }
  if (Client* previous = mClient.edit()) {
    mClient = nullptr;
    previous->unregisterFromRoot();
    delete previous;
  }
  mClient = client;
  client->initialize(manager, this);
  return STATUS_SUCCESS;
}

Status SubSystemExchanger::connectToRemote(SyncExchangerManager* manager, const ObjectRef& peerManager,
                                           const List<String>& id) {
  if (!manager || id.getCount() < 3) return STATUS_FAILURE;
  if (mRequestId.isNull()) mRequestId = Guid::getNew();
  const Guid guid = mRequestId;
  List<String> request;
  for (Integer i = 0; i < 3; ++i) request.pushBackItem(id[i]);
  request.pushBackItem(guid.toString());
  ThreadModes mode = ThreadModes::UNKNOWN;
  manager->getCurrentThreadMode(&mode);
  request.pushBackItem(threadModeName(mode));
  if (peerManager.call(String("requestSyncExchanger"), request) == STATUS_FAILURE) return STATUS_FAILURE;
  const String path = String::format("%0/%1", peerManager.getName().getFullName(), guid.toString());
  // Asked as the peer's manager was: a peer of this node answers through shared memory, not HTTP.
  ObjectPtr client = SubSystemExchangerFactory::getNearestPointer(Name(path));
  if (!client) return STATUS_FAILURE;
  mPeerClient = client;
  return STATUS_SUCCESS;
}

DataPoint::QueryResult SubSystemExchanger::getDataPoint(const String& name, InOrOut::Type direction) {
  if (!hasPeerClient()) return emptyResult();
  ObjectRef client(mPeerClient);
  Link<Descriptor> descriptor;
  int count = 0;
  if (client.call(String("getDataPoint"), name, int(direction), &descriptor, &count) == STATUS_FAILURE)
    return emptyResult();
  Vexa::SharedPtr<DataPoint::ExtraData> extra;
  if (getRemoteExtraData(name, direction, extra) == STATUS_FAILURE) return emptyResult();
  if (!descriptor.get() || count < 1) return emptyResult();
  DataPoint::QueryResult result;
  // A marker only: the point has no memory in this process until a connection reserves it.
  result.value = Instance(this, descriptor.get());
  result.extraData = extra;
  result.count = count;
  return result;
}

Status SubSystemExchanger::getRemoteExtraData(String name, InOrOut::Type direction,
                                              Vexa::SharedPtr<DataPoint::ExtraData>& out) {
  if (!hasPeerClient()) return STATUS_FAILURE;
  String text;
  if (ObjectRef(mPeerClient).call(String("getSerializedExtraData"), name, int(direction), &text) == STATUS_FAILURE)
    return STATUS_FAILURE;
  if (text.isEmpty()) return STATUS_SUCCESS;
  Vexa::SharedPtr<DataPoint::ExtraData> decoded;
  if (stringToInstance(text, decoded) == STATUS_FAILURE) return STATUS_FAILURE;
  out = decoded;
  return STATUS_SUCCESS;
}

Connection* SubSystemExchanger::executeCreateConnection(const ConnectionPoint& local, const DataPointInfo& remoteInfo,
                                                        const DataPoint::QueryResult& remoteResult,
                                                        InOrOut::Type direction,
                                                        const Vexa::Modifiers::Modifier& modifier) {
  const ConnectionPoint remote(remoteInfo, remoteResult);
  const String remoteId = remoteInfo.id;
  if (validateRemoteDataPoint(local, remoteId, remote, opposite(direction), modifier) == STATUS_FAILURE) return nullptr;
  Instance buffer;
  List<String> ids;
  if (getBufferData(remoteResult.value.getType(), int(remoteResult.count), buffer, ids) == STATUS_FAILURE)
    return nullptr;
  if (registerRemoteDataPoint(remoteId, opposite(direction), ids) == STATUS_FAILURE) return nullptr;
  const ConnectionPoint bufferPoint(remote, buffer.getData());
  return addConnection(local, bufferPoint, direction, modifier);
}

Status SubSystemExchanger::validateRemoteDataPoint(const ConnectionPoint& local, const String& remoteId,
                                                   const ConnectionPoint& remote, InOrOut::Type direction,
                                                   const Vexa::Modifiers::Modifier& modifier) {
  if (!hasPeerClient()) return STATUS_FAILURE;
  if (ObjectRef(mPeerClient).call(String("validateDataPoint"), remoteId, int(direction)) == STATUS_FAILURE)
    return STATUS_FAILURE;
  const bool creator = ConnectionFactory::getFactory().getCreator(local.value.getType(), remote.value.getType(),
                                                                  modifier.getDescriptor()) != nullptr;
  return creator ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status SubSystemExchanger::registerRemoteDataPoint(const String& remoteId, InOrOut::Type direction,
                                                   const List<String>& bufferIds) {
  if (!hasPeerClient()) return STATUS_FAILURE;
  return ObjectRef(mPeerClient).call(String("registerDataPoint"), remoteId, int(direction), bufferIds);
}

Connection* SubSystemExchanger::addConnection(const ConnectionPoint& local, const ConnectionPoint& exchangerPoint,
                                              InOrOut::Type direction, const Vexa::Modifiers::Modifier& modifier) {
  if (!local.value.getData() || !exchangerPoint.value.getData()) return nullptr;
  if (direction == InOrOut::INPUT)
    return ConnectionFactory::createConnection(exchangerPoint, local, modifier, mSubsystemInputGroup);
  return ConnectionFactory::createConnection(local, exchangerPoint, modifier, mSubsystemOutputGroup);
}

// ---- the client

const Descriptor* SubSystemExchanger::Client::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* SubSystemExchanger::Client::getClassDescriptor() {
  return ClassDescriptorBuilder<Client, Object>::build("SubSystemExchanger::Client", [](auto& b) {
    Vexa::Reflection::addMethod(b, "getDataPoint", &Client::getDataPoint);
    Vexa::Reflection::addMethod(b, "validateDataPoint", &Client::validateDataPoint);
    Vexa::Reflection::addMethod(b, "getSerializedExtraData", &Client::getSerializedExtraData);
    Vexa::Reflection::addMethod(b, "registerDataPoint", &Client::registerDataPoint);
  });
}

bool SubSystemExchanger::Client::lookUp(const String& name, int direction, ConnectionPoint& out) const {
  if (!mManager || !isDirection(direction) || name.isEmpty()) return false;
  out = mManager->getConnectionPointInProcess(DataPointInfo(name, String()), InOrOut::Type(direction));
  return out.value.getData() != nullptr && out.value.getType() != nullptr;
}

Status SubSystemExchanger::Client::getDataPoint(const String& name, int direction, Link<Descriptor>* descriptorOut,
                                                int* countOut) {
  ConnectionPoint point;
  if (!descriptorOut || !countOut || !lookUp(name, direction, point)) return STATUS_FAILURE;
  descriptorOut->set(point.value.getType());
  *countOut = int(point.count);
  return STATUS_SUCCESS;
}

Status SubSystemExchanger::Client::validateDataPoint(const String& name, int direction) {
  ConnectionPoint point;
  if (!lookUp(name, direction, point)) return STATUS_FAILURE;
  const Vexa::Modifiers::Copy copy;
  const Descriptor* type = point.value.getType();
  return ConnectionFactory::getFactory().getCreator(type, type, copy.getDescriptor()) ? STATUS_SUCCESS
                                                                                       : STATUS_FAILURE;
}

Status SubSystemExchanger::Client::getSerializedExtraData(const String& name, int direction, String* textOut) {
  if (!textOut) return STATUS_FAILURE;
  if (!isDirection(direction)) return STATUS_FAILURE;
  ConnectionPoint point;
  if (!lookUp(name, direction, point) || !point.extraData) return STATUS_SUCCESS;
  DataPoint::ExtraData* extra = point.extraData.get();
  String text;
  if (instanceToString(Instance(extra, extra->getDescriptor()), text) == STATUS_SUCCESS) *textOut = text;
  return STATUS_SUCCESS;
}

Status SubSystemExchanger::Client::registerDataPoint(const String& name, int direction, const List<String>& bufferIds) {
  ConnectionPoint point;
  if (!mExchanger || !lookUp(name, direction, point) || point.count < 1) return STATUS_FAILURE;
  const std::size_t bytes = std::size_t(point.value.getType()->getTypeSize()) * std::size_t(point.count);
  if (bytes == 0) return STATUS_FAILURE;
  void* buffer = getExchangedDataPoint(bufferIds, bytes);
  if (!buffer) return STATUS_FAILURE;
  const ConnectionPoint bufferPoint(point, buffer);
  const Vexa::Modifiers::Copy copy;
  Connection* connection =
      direction == InOrOut::INPUT
          ? ConnectionFactory::createConnection(bufferPoint, point, copy, mExchanger->getSubsystemInputGroup())
          : ConnectionFactory::createConnection(point, bufferPoint, copy, mExchanger->getSubsystemOutputGroup());
  if (!connection) return STATUS_FAILURE;
  mManager->addConnection(point, connection, InOrOut::Type(direction));
  return STATUS_SUCCESS;
}

DataPoint::QueryResult SubSystemExchanger::Client::getDataPointInProcess(const String& name, InOrOut::Type direction) {
  ConnectionPoint point;
  if (!lookUp(name, int(direction), point)) return emptyResult();
  DataPoint::QueryResult result;
  result.value = point.value;
  result.group = point.group;
  result.extraData = point.extraData;
  result.count = point.count;
  return result;
}

void* SubSystemExchanger::Client::getExchangedDataPoint(const List<String>&, std::size_t) { return nullptr; }
