#include "exchange/subsystem/SubSystemExchangerFactory.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "exchange/subsystem/LocalMemoryExchangers.h"
#include "system/core/Log.h"
#include "system/ipc/PairNameLedger.h"

namespace {

std::atomic<SubSystemExchangerFactory::VariantCreator>& sharedMemoryCreator() {
  static std::atomic<SubSystemExchangerFactory::VariantCreator> creator{nullptr};
  return creator;
}

// What the interface selector works on during one call.
struct SelectionContext {
  List<String> id;
  ObjectPtr peerManager;
  SubSystemExchanger* result = nullptr;
  ThreadModes local;
  ThreadModes remote;
};

class InterfaceSelector : public ObjectPtr::SelectorInterface {
 public:
  explicit InterfaceSelector(SelectionContext* context) : context(context) {}
  void onLocal() override {
    context->result =
        SubSystemExchangerFactory::createLocalMemoryExchanger(context->local, context->remote, context->id);
  }
  void onSharedMemory() override {
    context->result =
        SubSystemExchangerFactory::createSharedMemoryExchanger(context->local, context->remote, context->id);
  }
  // A peer reached only over HTTP cannot share memory with this side.
  void onHttp() override {}

 private:
  SelectionContext* context;
};

template <class Variant>
SubSystemExchanger* makeLocal(const List<String>& id) {
  return new LocalMemoryExchanger<Variant>(id);
}

}  // namespace

Vexa::SyncExchanger* SubSystemExchangerFactory::create(SyncExchangerManager* manager, const List<String>& id) {
  if (!manager) return nullptr;
  String type, peerAddress, peerPrefix;
  Guid guid;
  ThreadModes mode = ThreadModes::UNKNOWN;
  if (decodeExchangerId(id, type, peerAddress, peerPrefix, guid, mode) == STATUS_FAILURE) return nullptr;
  ThreadModes local = ThreadModes::UNKNOWN;
  manager->getCurrentThreadMode(&local);
  SubSystemExchanger* exchanger = nullptr;
  Status status = STATUS_FAILURE;
  if (guid.isNull()) {
    ObjectPtr peerManager = getRemoteManagerPtr(peerAddress, peerPrefix);
    if (!peerManager) {
      Log::error("I/O Manager: the owner %0 did not answer: no subsystem exchanger with %1", peerAddress,
                 getRemoteManagerPath(peerAddress, peerPrefix));
      return nullptr;
    }
    const ObjectRef peer(peerManager);
    if (mode == ThreadModes::UNKNOWN && getRemoteThreadMode(peer, mode) == STATUS_FAILURE) return nullptr;
    exchanger = createExchangerBaseOnCommunicationInterface(id, peerManager, local, mode);
    if (!exchanger) return nullptr;
    status = exchanger->connect(manager, peer, buildLocalExchangerId(manager, type));
  } else {
    exchanger = createPartner(manager, id, peerAddress, peerPrefix, local, mode);
    if (!exchanger) return nullptr;
    status = exchanger->activate(manager, guid);
  }
  if (status == STATUS_FAILURE) {
    delete exchanger;
    return nullptr;
  }
  return exchanger;
}

namespace {
// The requester of a pair reached from another process of this node: a handle that is never
// called, only asked for its channel (shared memory).
class SameNodeRequester : public ObjectPtr::Interface {
 public:
  explicit SameNodeRequester(const Name& name) : name(name) {}
  const Name& getName() const override { return name; }
  Status getValue(const String&, const Instance&) override { return STATUS_FAILURE; }
  Status setValue(const String&, const Instance&) override { return STATUS_FAILURE; }
  Status insertItem(const String&, const Instance&) override { return STATUS_FAILURE; }
  Status removeItem(const String&) override { return STATUS_FAILURE; }
  PushConnection* openPushConnection(const String&, const Descriptor*) override { return nullptr; }
  PushConnection* openPushConnection(ObjectPtr, unsigned int, const Descriptor*) override { return nullptr; }
  void selectInterface(ObjectPtr::SelectorInterface* selector) override { selector->onSharedMemory(); }
  Status callMethod(const String&, const List<const Argument*>&) override { return STATUS_FAILURE; }
  Status callMethodAsync(const String&, const List<const Argument*>&) override { return STATUS_FAILURE; }

 private:
  Name name;
};
}  // namespace

bool SubSystemExchangerFactory::isOfThisNode(SyncExchangerManager* manager, const Name& peer) {
  if (!manager || !ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::MEMORY)) return false;
  // Loop-back names become this machine's first public address, as the searches read them.
  const String host = ObjectPtrsManager::prepareName(peer).getOwnerHost();
  return !host.isEmpty() && host == ObjectPtrsManager::prepareName(manager->getName()).getOwnerHost();
}

SubSystemExchanger* SubSystemExchangerFactory::createPartner(SyncExchangerManager* manager, const List<String>& id,
                                                             const String& peerAddress, const String& peerPrefix,
                                                             ThreadModes local, ThreadModes remote) {
  // The requester waits for this answer, possibly holding the one shared-memory client of its
  // process to this one: the answer never calls back, it only needs to know the channel.
  const Name path(getRemoteManagerPath(peerAddress, peerPrefix));
  ObjectPtr requester = ObjectPtrsManager::getPointer(path, ObjectPtrsManager::Protocol::LOCAL);
  if (!requester) {
    if (!isOfThisNode(manager, path)) return nullptr;
    requester = ObjectPtr(static_cast<ObjectPtr::Interface*>(new SameNodeRequester(path)));
  }
  return createExchangerBaseOnCommunicationInterface(id, requester, local, remote);
}

SubSystemExchanger* SubSystemExchangerFactory::createExchangerBaseOnCommunicationInterface(const List<String>& id,
                                                                                         ObjectPtr peerManager,
                                                                                         ThreadModes local,
                                                                                         ThreadModes remote) {
  SelectionContext context;
  context.id = id;
  context.peerManager = peerManager;
  context.local = local;
  context.remote = remote;
  InterfaceSelector selector(&context);
  if (Vexa::SharedPtr<ObjectPtr::Interface> target = *peerManager) target->selectInterface(&selector);
  return context.result;
}

bool SubSystemExchangerFactory::isGuidText(const String& text) {
  return text.getCount() >= 0 && PairNameLedger::isGuidText(text.get(), size_t(text.getCount()));
}

Status SubSystemExchangerFactory::decodeExchangerId(const List<String>& id, String& type, String& peerAddress,
                                                    String& peerPrefix, Guid& guid, ThreadModes& mode) {
  if (id.getCount() < 3) return STATUS_FAILURE;
  Guid decodedGuid = guid;
  ThreadModes decodedMode = mode;
  if (id.getCount() >= 5) {
    // A request list comes from another process: its Guid names an object of this tree and
    // its mode picks the variant, so both must be what they claim.
    if (!isGuidText(id[3]) || !SubSystemExchanger::threadModeFromName(id[4], decodedMode)) return STATUS_FAILURE;
    decodedGuid = Guid(id[3]);
  }
  type = id[0];
  peerAddress = id[1];
  peerPrefix = id[2];
  guid = decodedGuid;
  mode = decodedMode;
  return STATUS_SUCCESS;
}

String SubSystemExchangerFactory::getRemoteManagerPath(const String& peerAddress, const String& peerPrefix) {
  if (peerPrefix.isEmpty())
    return String::format("%0/resources/root/%1", peerAddress, String(SyncExchangerManager::BASE_NAME));
  return String::format("%0/resources/root/%1/%2", peerAddress, peerPrefix, String(SyncExchangerManager::BASE_NAME));
}

namespace {
std::mutex pairingFactoriesLock;
// Never destroyed: factories may outlive the process's static objects.
std::vector<const SyncExchangerAbstractFactory*>& pairingFactories() {
  static auto* all = new std::vector<const SyncExchangerAbstractFactory*>();
  return *all;
}
}  // namespace

SubSystemExchangerFactory::SubSystemExchangerFactory() {
  std::lock_guard<std::mutex> guard(pairingFactoriesLock);
  pairingFactories().push_back(this);
}

SubSystemExchangerFactory::~SubSystemExchangerFactory() {
  std::lock_guard<std::mutex> guard(pairingFactoriesLock);
  auto& all = pairingFactories();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

bool SubSystemExchangerFactory::isPairingFactory(const SyncExchangerAbstractFactory* factory) {
  if (!factory) return false;
  std::lock_guard<std::mutex> guard(pairingFactoriesLock);
  const auto& all = pairingFactories();
  return std::find(all.begin(), all.end(), factory) != all.end();
}

bool SubSystemExchangerFactory::isRequestId(const List<String>& id) {
  if (id.getCount() < 5) return false;
  String type, peerAddress, peerPrefix;
  Guid guid;
  ThreadModes mode = ThreadModes::UNKNOWN;
  return decodeExchangerId(id, type, peerAddress, peerPrefix, guid, mode) == STATUS_SUCCESS;
}

ObjectPtr SubSystemExchangerFactory::getRemoteManagerPtr(const String& peerAddress, const String& peerPrefix) {
  return getNearestPointer(Name(getRemoteManagerPath(peerAddress, peerPrefix)));
}

ObjectPtr SubSystemExchangerFactory::getNearestPointer(const Name& path) {
  // A peer of this node through shared memory before HTTP (ALL never asks MEMORY).
  for (ObjectPtrsManager::Protocol::Type protocol :
       {ObjectPtrsManager::Protocol::LOCAL, ObjectPtrsManager::Protocol::MEMORY, ObjectPtrsManager::Protocol::REMOTE}) {
    ObjectPtr found = ObjectPtrsManager::getPointer(path, protocol);
    if (found) return found;
  }
  return ObjectPtr();
}

List<String> SubSystemExchangerFactory::buildLocalExchangerId(SyncExchangerManager* manager, const String& type) {
  List<String> id;
  id.pushBackItem(type);
  id.pushBackItem(manager ? manager->getName().getOwnerName() : String());
  id.pushBackItem(manager ? manager->getNamePrefix() : String());
  return id;
}

Status SubSystemExchangerFactory::getRemoteThreadMode(const ObjectRef& peerManager, ThreadModes& mode) {
  ThreadModes answered = ThreadModes::UNKNOWN;
  if (peerManager.call(String("getCurrentThreadMode"), &answered) == STATUS_FAILURE) return STATUS_FAILURE;
  mode = answered;
  return STATUS_SUCCESS;
}

SubSystemExchanger* SubSystemExchangerFactory::createLocalMemoryExchanger(ThreadModes local, ThreadModes remote,
                                                                          const List<String>& id) {
  if (local == ThreadModes::VYN && remote == ThreadModes::VYN) return makeLocal<LocalMemoryExchangerVynToVyn>(id);
  if (local == ThreadModes::NON_VYN && remote == ThreadModes::NON_VYN)
    return makeLocal<LocalMemoryExchangerNonVynToNonVyn>(id);
  if (local == ThreadModes::NON_VYN && remote == ThreadModes::VYN)
    return makeLocal<LocalMemoryExchangerNonVynToVyn>(id);
  if (local == ThreadModes::VYN && remote == ThreadModes::NON_VYN)
    return makeLocal<LocalMemoryExchangerVynToNonVyn>(id);
  return nullptr;
}

SubSystemExchanger* SubSystemExchangerFactory::createSharedMemoryExchanger(ThreadModes local, ThreadModes remote,
                                                                           const List<String>& id) {
  VariantCreator creator = sharedMemoryCreator().load(std::memory_order_acquire);
  return creator ? creator(local, remote, id) : nullptr;
}

void SubSystemExchangerFactory::setSharedMemoryExchangerCreator(VariantCreator creator) {
  sharedMemoryCreator().store(creator, std::memory_order_release);
}

SyncExchangerAbstractFactory* SubSystemExchangerFactory::makeFactory() { return new SubSystemExchangerFactory(); }
