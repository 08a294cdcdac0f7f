#include "framework/object/PushConnectionsManager.h"

#include "framework/object/Context.h"
#include "framework/object/Objects.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/MethodBinding.h"
#include "framework/reflection/ValueDescriptors.h"
#include "system/core/Log.h"
#include "system/io/Reader.h"

// ---- Connection

PushConnectionsManager::Connection::Connection(unsigned int id, const Descriptor* type)
    : opened(true), mId(id), mTargetDescriptor(type) {}

PushConnectionsManager::Connection::Connection(const Connection& other)
    : Object(other),
      opened(other.isOpened()),
      mId(other.mId),
      mTargetDescriptor(other.mTargetDescriptor),
      mTargetObject(other.mTargetObject) {}

PushConnectionsManager::Connection& PushConnectionsManager::Connection::operator=(const Connection& other) {
  if (&other == this) return *this;
  Object::operator=(other);
  opened.store(other.isOpened(), std::memory_order_release);
  mId = other.mId;
  mTargetDescriptor = other.mTargetDescriptor;
  mTargetObject = other.mTargetObject;
  return *this;
}

Status PushConnectionsManager::Connection::close() {
  opened.store(false, std::memory_order_release);
  return STATUS_SUCCESS;
}

bool PushConnectionsManager::Connection::targetGone() {
  if (mTargetObject.get()) return false;
  close();
  return true;
}

Status PushConnectionsManager::Connection::pushPayload(Reader* reader) {
  if (!reader || !isOpened()) return STATUS_FAILURE;
  while (reader->getRemaining() > 0) {
    const Integer before = reader->getPosition();
    if (push(reader) == STATUS_FAILURE) return STATUS_FAILURE;
    // A value that reads no byte would be read again for ever.
    if (reader->getPosition() == before) return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

// ---- ConnectionDirect

PushConnectionsManager::ConnectionDirect::ConnectionDirect(unsigned int id, const FieldInstance& field)
    : Connection(id, field.getInstance().descriptor), mTarget(field.getInstance()) {
  mTargetObject = field.getObject();
}

Status PushConnectionsManager::ConnectionDirect::pushData(Reader* reader) {
  if (!reader || !mTargetDescriptor || !mTarget.instance || targetGone()) return STATUS_FAILURE;
  return mTargetDescriptor->unbinarize(reader, mTarget);
}

Status PushConnectionsManager::ConnectionDirect::pushPayload(Reader* reader) {
  if (!reader || !isOpened()) return STATUS_FAILURE;
  if (reader->getRemaining() == 0) return STATUS_SUCCESS;
  if (!mTargetDescriptor || !mTarget.instance || targetGone()) return STATUS_FAILURE;
  return mTargetDescriptor->unbinarizeRun(reader, mTarget);
}

// ---- ConnectionSet

PushConnectionsManager::ConnectionSet::ConnectionSet(unsigned int id, const FieldInstance& field)
    : Connection(id, field.getInstance().descriptor),
      mTarget(field.getParent()),
      mSetter(field.getField() ? field.getField()->getSetCallback() : nullptr) {
  mTargetObject = field.getObject();
  makeScratch();
}

PushConnectionsManager::ConnectionSet::ConnectionSet(const ConnectionSet& other)
    : Connection(other), mTarget(other.mTarget), mSetter(other.mSetter) {
  makeScratch();
}

PushConnectionsManager::ConnectionSet& PushConnectionsManager::ConnectionSet::operator=(const ConnectionSet& other) {
  if (&other == this) return *this;
  const Descriptor* before = mTargetDescriptor;
  Connection::operator=(other);
  mTarget = other.mTarget;
  mSetter = other.mSetter;
  if (before != mTargetDescriptor || !hasScratch()) {
    releaseScratch();
    makeScratch();
  }
  return *this;
}

PushConnectionsManager::ConnectionSet::~ConnectionSet() { releaseScratch(); }

void PushConnectionsManager::ConnectionSet::makeScratch() {
  mDummyInstance = Instance();
  if (!mTargetDescriptor) return;
  if (void* made = mTargetDescriptor->createInstance()) {
    mDummyInstance.set(made, mTargetDescriptor);
    return;
  }
  // The inline buffer holds only what fits in it; a larger type gets no scratch value
  // and the connection is refused when it is opened.
  const MemSize size = mTargetDescriptor->getTypeSize();
  if (size > 0 && size <= MemSize(sizeof(mNativeBuffer))) mDummyInstance.set(mNativeBuffer, mTargetDescriptor);
}

void PushConnectionsManager::ConnectionSet::releaseScratch() {
  if (mDummyInstance.instance && mDummyInstance.instance != mNativeBuffer && mDummyInstance.descriptor)
    mDummyInstance.descriptor->deleteInstance(mDummyInstance.instance);
  mDummyInstance = Instance();
}

Status PushConnectionsManager::ConnectionSet::pushData(Reader* reader) {
  if (!reader || !mTargetDescriptor || !mSetter || !hasScratch() || targetGone()) return STATUS_FAILURE;
  // A value that does not decode would hand the setter the previous one again.
  if (mTargetDescriptor->unbinarize(reader, mDummyInstance) == STATUS_FAILURE) return STATUS_FAILURE;
  return mSetter->set(mTarget, mDummyInstance);
}

// ---- the manager

namespace {
// Peers name the value type of a connection: the sample pairs that the acquisition streams
// must be known by name before the first opening asks for them.
template <class... T>
bool makeSamplePairs() {
  return ((DescriptorHelper<Pair<unsigned long long, T>>::getDescriptor() != nullptr) && ...);
}
}  // namespace

PushConnectionsManager* PushConnectionsManager::create(Objects* objects) {
  Objects* root = objects ? objects->getRoot() : nullptr;
  if (!root) return nullptr;
  makeSamplePairs<double, float, long long, int, short, signed char, unsigned long long, unsigned int, unsigned short,
                  unsigned char, char, bool>();
  auto* manager = new (std::nothrow) PushConnectionsManager();
  if (!manager) return nullptr;
  manager->parent = root;
  manager->setName(Name("push_connections_manager"));
  return manager;
}

void PushConnectionsManager::sweepClosed() {
  List<Natural> gone;
  for (auto& entry : mConnections) {
    Connection* connection = entry.value.edit();
    if (connection && connection->isOpened()) continue;
    gone.pushBackItem(entry.index);
    // A connection deleted elsewhere has left only its reset link.
    if (!connection) continue;
    connection->onUnload();
    if (Objects* root = connection->getRoot()) {
      ScopedLock hold(root->getLock());
      root->getItems().removeItem(connection->getName(), connection);
    }
    connection->unregisterFromRoot();
    delete connection;
  }
  for (Natural id : gone) mConnections.removeValue(id);
}

Status PushConnectionsManager::openConnection(const Name& targetName, const String& fieldPath, Link<Descriptor> type,
                                              ObjectPtr* connection, unsigned int* id) {
  auto refuse = [&] {
    if (connection) *connection = ObjectPtr();
    return STATUS_FAILURE;
  };
  const Object* target = getObject(targetName);
  if (!target) return refuse();
  FieldInstance field(target);
  if (!field.moveToField(fieldPath)) return refuse();
  const Descriptor* wanted = type.get();
  if (!wanted || field.getInstance().descriptor != wanted) return refuse();
  // Values without a binary form cannot be received: a push would read nothing.
  if (!wanted->canBinarize()) return refuse();
  const Field* reached = field.getField();
  const bool throughSetter = reached && reached->hasSetter();
  // A virtual field without a setter has no storage to decode into.
  if (!throughSetter && reached && reached->isVirtualField()) return refuse();

  ScopedLock hold(mLock);
  sweepClosed();
  // The id is taken only once the connection exists: ids only grow and none is lost.
  const Natural newId = mNextId + 1;
  Connection* made = nullptr;
  if (!throughSetter) {
    made = new (std::nothrow) ConnectionDirect(newId, field);
  } else {
    auto* set = new (std::nothrow) ConnectionSet(newId, field);
    if (set && !set->hasScratch()) {
      delete set;
      set = nullptr;
    }
    made = set;
  }
  if (!made) return refuse();
  mNextId = newId;
  made->parent = this;
  made->setName(Name(AutoName::getTemporaryName()));
  mConnections.insertItem(newId, Link<Connection>(made));
  if (connection) *connection = ObjectPtr(static_cast<const Object*>(made));
  if (id) *id = newId;
  return STATUS_SUCCESS;
}

Status PushConnectionsManager::openAllConnections(const List<Name>& targetNames, const List<String>& fieldNames,
                                                  List<String> descriptors, List<Name>* names, List<unsigned int>* ids) {
  const Integer NbConnections = targetNames.getCount();
  const char* signature =
      "Status PushConnectionsManager::openAllConnections(const List<Name> &, const List<String> &, List<String>, "
      "List<Name> *, List<unsigned int> *)";
  if (fieldNames.getCount() != NbConnections)
    return Log::report(STATUS_FAILURE, "fieldNames.getCount() == NbConnections", signature, __FILE__, __LINE__);
  if (descriptors.getCount() != NbConnections)
    return Log::report(STATUS_FAILURE, "descriptors.getCount() == NbConnections", signature, __FILE__, __LINE__);
  if (!names || !ids) return STATUS_FAILURE;
  names->setCapacity(names->getCount() + NbConnections);
  ids->setCapacity(ids->getCount() + NbConnections);
  for (Integer i = 0; i < NbConnections; ++i) {
    if (descriptors[i].isEmpty()) {
      names->pushBackItem(Name());
      ids->pushBackItem(0);
      continue;
    }
    ObjectPtr connection;
    unsigned int id = 0;
    Link<Descriptor> type(Descriptors::get(descriptors[i]));
    if (openConnection(targetNames[i], fieldNames[i], type, &connection, &id) == STATUS_FAILURE)
      return Log::report(STATUS_FAILURE,
                         "openConnection(targetNames[i], fieldNames[i], Descriptors::get(descriptors[i]), &connection, &id)",
                         signature, __FILE__, __LINE__);
    names->pushBackItem(connection.getName());
    ids->pushBackItem(id);
  }
  return STATUS_SUCCESS;
}

PushConnectionsManager::Connection* PushConnectionsManager::findConnection(Natural id) {
  ScopedLock hold(mLock);
  auto found = mConnections.findItem(id);
  return found != mConnections.getEnd() ? found->value.edit() : nullptr;
}

Status PushConnectionsManager::receiveFrame(const PushHeader& header, Reader* payload) {
  if (!payload || payload->getRemaining() != Integer(header.size)) return STATUS_FAILURE;
  // Held while the frame is delivered: an opening meanwhile cannot delete the connection.
  ScopedLock hold(mLock);
  auto found = mConnections.findItem(header.pushId);
  Connection* connection = found != mConnections.getEnd() ? found->value.edit() : nullptr;
  if (!connection || !connection->isOpened()) return STATUS_FAILURE;
  switch (header.messageType) {
    case PushHeader::Message::RAW_DATA:
      return connection->pushPayload(payload);
    case PushHeader::Message::DELTAT_UPDATE:
      return STATUS_SUCCESS;
    default:
      return STATUS_FAILURE;
  }
}

Status PushConnectionsManager::applyPayload(Natural id, Reader* payload) {
  if (!payload) return STATUS_FAILURE;
  // Held while the payload is applied: an opening meanwhile cannot delete the connection.
  ScopedLock hold(mLock);
  auto found = mConnections.findItem(id);
  Connection* connection = found != mConnections.getEnd() ? found->value.edit() : nullptr;
  if (!connection || !connection->isOpened()) return STATUS_FAILURE;
  while (payload->getRemaining() > 0) {
    const Integer before = payload->getPosition();
    connection->push(payload);
    // Nothing read: the rest is no whole value of the connection's type.
    if (payload->getPosition() == before) return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

// ---- reflection

const Descriptor* PushConnectionsManager::getDescriptor() const { return getClassDescriptor(); }
const Descriptor* PushConnectionsManager::Connection::getDescriptor() const { return getClassDescriptor(); }
const Descriptor* PushConnectionsManager::ConnectionDirect::getDescriptor() const { return getClassDescriptor(); }
const Descriptor* PushConnectionsManager::ConnectionSet::getDescriptor() const { return getClassDescriptor(); }

namespace {
template <class D, class C, class... A>
void addMethod(D& builder, const char* name, Status (C::*member)(A...)) {
  MethodBuilder method;
  method.create(member);
  builder.descriptor().addMethod(name, method);
}
}  // namespace

const Descriptor* PushConnectionsManager::getClassDescriptor() {
  return ClassDescriptorBuilder<PushConnectionsManager, Object>::build("PushConnectionsManager", [](auto& b) {
    addMethod(b, "openConnection", &PushConnectionsManager::openConnection);
    addMethod(b, "openAllConnections", &PushConnectionsManager::openAllConnections);
  });
}

const Descriptor* PushConnectionsManager::Connection::getClassDescriptor() {
  return ClassDescriptorBuilder<Connection, Object, PushConnectionsManager>::build(
      "Connection", [](auto& b) { addMethod(b, "close", &Connection::close); });
}

const Descriptor* PushConnectionsManager::ConnectionDirect::getClassDescriptor() {
  return ClassDescriptorBuilder<ConnectionDirect, Connection, PushConnectionsManager>::build("ConnectionDirect",
                                                                                              [](auto&) {});
}

const Descriptor* PushConnectionsManager::ConnectionSet::getClassDescriptor() {
  return ClassDescriptorBuilder<ConnectionSet, Connection, PushConnectionsManager>::build("ConnectionSet", [](auto&) {});
}

namespace {
[[maybe_unused]] const bool registered = [] {
  return PushConnectionsManager::ConnectionSet::getClassDescriptor() != nullptr &&
         PushConnectionsManager::ConnectionDirect::getClassDescriptor() != nullptr;
}();
}  // namespace

namespace {
std::atomic<PushConnectionsManager::MessageListener> gMessageListener{nullptr};
std::atomic<void*> gMessageContext{nullptr};
}  // namespace

void PushConnectionsManager::setMessageListener(MessageListener listener, void* context) {
  gMessageContext.store(context);
  gMessageListener.store(listener);
}

void PushConnectionsManager::notifyMessage(const PushHeader& header) {
  if (MessageListener listener = gMessageListener.load()) listener(gMessageContext.load(), header.pushId, header.messageType);
}
