#include "framework/object/ObjectPtr.h"

#include <cstring>

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/Method.h"
#include "framework/reflection/ValueDescriptors.h"
#include "system/core/Global.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {
Global<ObjectPtrsManager>& manager() {
  static Global<ObjectPtrsManager> handle("ObjectPtrsManager");
  return handle;
}

void deleteArguments(List<const Argument*>& args) {
  for (const Argument* argument : args) delete argument;
  args.clear();
}

bool startsWith(const String& text, const char* prefix) {
  int n = int(std::strlen(prefix));
  return text.getCount() >= n && std::strncmp(text.get(), prefix, size_t(n)) == 0;
}
}  // namespace

// ---- ObjectPtr

ObjectPtr::ObjectPtr(const String& name) : ObjectPtr(ObjectPtrsManager::getPointer(Name(name), ObjectPtrsManager::Protocol::ALL)) {}

ObjectPtr::ObjectPtr(const Object* object) {
  if (object) ptrInterface = new ObjectPtrLocal(object);
}

ObjectPtr::operator bool() const { return ptrInterface && bool(*ptrInterface); }

const Name& ObjectPtr::getName() const { return ptrInterface ? ptrInterface->getName() : Name::getEmptyName(); }

Vexa::SharedPtr<ObjectPtr::Interface> operator*(const ObjectPtr& handle) { return handle.getInterface(); }

ObjectRef Object::getAsReference() const { return ObjectRef(*this); }

// ---- ObjectRef

Status ObjectRef::callMethod(const String& methodName, List<const Argument*>& args) const {
  Vexa::SharedPtr<Interface> target = **this;
  Status status = target ? target->callMethod(methodName, args) : STATUS_FAILURE;
  deleteArguments(args);
  return status;
}

Status ObjectRef::callMethodAsync(const String& methodName, List<const Argument*>& args) const {
  Vexa::SharedPtr<Interface> target = **this;
  Status status = target ? target->callMethodAsync(methodName, args) : STATUS_FAILURE;
  deleteArguments(args);
  return status;
}

void ObjectRef::cleanup(List<const Argument*>& args) const { deleteArguments(args); }

// ---- ObjectPtrLocal

ObjectPtrLocal::ObjectPtrLocal(const Object* target) : object(target) {}

const Name& ObjectPtrLocal::getName() const {
  const Object* target = object.get();
  return target ? target->getName() : Name::getEmptyName();
}

Status ObjectPtrLocal::getValue(const String& path, const Instance& data) {
  const Object* target = object.get();
  return target ? target->getFieldInstance(path, data) : STATUS_FAILURE;
}

Status ObjectPtrLocal::setValue(const String& path, const Instance& data) {
  Object* target = object.edit();
  return target ? target->setFieldInstance(path, data) : STATUS_FAILURE;
}

void ObjectPtrLocal::selectInterface(ObjectPtr::SelectorInterface* selector) {
  if (selector) selector->onLocal();
}

Status ObjectPtrLocal::callMethod(const String& methodName, const List<const Argument*>& args) {
  const Object* target = object.get();
  return target ? target->callMethod(methodName, args) : STATUS_FAILURE;
}

Status ObjectPtrLocal::callMethodAsync(const String& methodName, const List<const Argument*>& args) {
  return callMethod(methodName, args);
}

// ---- ObjectPtrsManager

namespace {
thread_local bool peerNames = false;
}  // namespace

ObjectPtrsManager::PeerNamesScope::PeerNamesScope() : previous(peerNames) { peerNames = true; }
ObjectPtrsManager::PeerNamesScope::~PeerNamesScope() { peerNames = previous; }
bool ObjectPtrsManager::isResolvingPeerNames() { return peerNames; }

ObjectPtrsManager::Callbacks& ObjectPtrsManager::getCallbacks() { return manager().get()->callbacks; }

bool ObjectPtrsManager::hasCallback(Protocol::Type protocol) { return getCallbacks().hasItem(protocol); }

void ObjectPtrsManager::registerSearchCallback(const SearchCallback& callback, Protocol::Type protocol) {
  getCallbacks().insertItem(protocol, callback);
}

ObjectPtr ObjectPtrsManager::getPointer(const Name& name, Protocol::Type mask) {
  Name prepared = prepareName(name);
  ObjectPtr result;
  // A registration made during the search is not seen by it.
  Callbacks snapshot = getCallbacks();
  for (const auto& entry : snapshot) {
    if (!(entry.index & mask)) continue;
    // Shared-memory handles are made only on explicit request.
    if (entry.index == Protocol::MEMORY && mask == Protocol::ALL) continue;
    if (entry.value.isValid() && entry.value(prepared, result)) break;
  }
  return result;
}

Name ObjectPtrsManager::prepareName(const Name& name) {
  Name prepared = name;
  String full = prepared.getFullName();
  if (startsWith(full, "http://")) {
    prepared = Name(full.getSubString(7));
    full = prepared.getFullName();
  }
  if (startsWith(full, "127.0.0.") || startsWith(full, "localhost")) {
    String ip = NetworkInterfaceManager::edit().getFirstPublicIp(false);
    prepared = Name(String::format("%0:%1%2", ip, prepared.getOwnerHostPort(), prepared.getObjectPath()));
  }
  return prepared;
}

// ---- descriptor and the text forms of call arguments

namespace {
// A handle is written as its target's name, never through the target's own text (which
// would write the whole object, and through links back to it without end). It is read
// from a name, bare or as a JSON string, resolved through every search except MEMORY.
class ObjectPtrDescriptor : public GenericDescriptor<ObjectPtr> {
 public:
  explicit ObjectPtrDescriptor(const String& name) : GenericDescriptor<ObjectPtr>(name, nullptr) {}
  bool isPointer() const override { return true; }

  Status get(const Instance& source, const Instance& destination) const override {
    if (!source.instance || !destination.instance || !destination.descriptor ||
        !destination.descriptor->isADescriptor(getStringDescriptor()))
      return STATUS_FAILURE;
    *destination.get<String>() = source.get<ObjectPtr>()->getName().getFullName();
    return STATUS_SUCCESS;
  }

  // Text that names nothing empties the handle and still succeeds, as a link set to an
  // unknown name does; empty text leaves it as it is.
  Status set(const Instance& destination, const Instance& source) const override {
    if (!source.instance || !destination.instance || !source.descriptor) return STATUS_FAILURE;
    if (source.descriptor->isADescriptor(this)) {
      *destination.get<ObjectPtr>() = *source.get<ObjectPtr>();
      return STATUS_SUCCESS;
    }
    if (!source.descriptor->isADescriptor(getStringDescriptor())) return STATUS_FAILURE;
    String text = *source.get<String>();
    if (text.getCount() >= 2 && text.get()[0] == '"' && text.get()[text.getCount() - 1] == '"')
      text = text.getSubString(1, text.getCount() - 2);
    if (!text.isEmpty()) *destination.get<ObjectPtr>() = ObjectPtr(text);
    return STATUS_SUCCESS;
  }
};

void pointerToText(const void* pointer, String& text) {
  text = static_cast<const ObjectPtr*>(pointer)->getName().getFullName();
}

Status pointerFromText(void* pointer, const String& text) {
  ObjectPtr found(text);
  if (!found.getInterface()) return STATUS_FAILURE;
  *static_cast<ObjectPtr*>(pointer) = found;
  return STATUS_SUCCESS;
}
}  // namespace

const Descriptor* ObjectPtr::getClassDescriptor() { return getUniqueDescriptor<ObjectPtrDescriptor>("ObjectPtr"); }

namespace {
bool installed = [] {
  Argument::installPointerForms(Argument::PointerForms{&pointerToText, &pointerFromText});
  return ObjectPtr::getClassDescriptor() != nullptr;
}();
}  // namespace
