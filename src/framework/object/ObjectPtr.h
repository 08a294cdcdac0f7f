#pragma once
// Handles on objects of the tree wherever they live: in this process, in another process
// reached over HTTP or through shared memory. A handle shares one interface object among its
// copies; the process-wide ObjectPtrsManager turns a name into a handle by asking the search
// registered for each protocol (the root registers LOCAL, the transports REMOTE and MEMORY).
#include <new>
#include <type_traits>

#include "framework/object/Object.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/TypedArguments.h"
#include "system/containers/Delegate.h"
#include "system/containers/ListMap.h"
#include "system/containers/SharedPtr.h"

class PushConnection;
class ObjectRef;

class ObjectPtr {
 public:
  // Tells the kinds of interface apart: each kind calls exactly one member.
  class SelectorInterface {
   public:
    virtual void onLocal() = 0;
    virtual void onSharedMemory() = 0;
    virtual void onHttp() = 0;
    virtual ~SelectorInterface() = default;
  };

  class Interface : public Vexa::RefCounted {
   public:
    ~Interface() override = default;
    virtual const Object* getLocalReference() const { return nullptr; }
    virtual explicit operator bool() const { return true; }
    virtual const Name& getName() const = 0;
    virtual Status getCopyFromRemote(ObjectPtr*) { return STATUS_FAILURE; }
    virtual Status getValue(const String& path, const Instance& data) = 0;
    virtual Status setValue(const String& path, const Instance& data) = 0;
    virtual Status insertItem(const String& path, const Instance& data) = 0;
    virtual Status removeItem(const String& path) = 0;
    virtual PushConnection* openPushConnection(const String& path, const Descriptor* type) = 0;
    virtual PushConnection* openPushConnection(ObjectPtr receiver, unsigned int id, const Descriptor* type) = 0;
    virtual void selectInterface(SelectorInterface* selector) = 0;
    virtual Status callMethod(const String& methodName, const List<const Argument*>& args) = 0;
    virtual Status callMethodAsync(const String& methodName, const List<const Argument*>& args) = 0;
    virtual void setAskForRemoteToClose() {}
    virtual void askRemoteToClose() {}
  };

  ObjectPtr() = default;
  // Resolves the name through every search except MEMORY; empty when none finds it.
  explicit ObjectPtr(const String& name);
  // A local handle; empty for null. The object need not be registered.
  explicit ObjectPtr(const Object* object);
  // Takes a share of an interface a search made.
  explicit ObjectPtr(Interface* made) : ptrInterface(made) {}

  // True when there is an interface and it answers true.
  explicit operator bool() const;
  // The target's full name, or the empty name for an empty handle.
  const Name& getName() const;
  const Vexa::SharedPtr<Interface>& getInterface() const { return ptrInterface; }

  static const Descriptor* getClassDescriptor();

 protected:
  Vexa::SharedPtr<Interface> ptrInterface;
};

// A new share of the held interface; empty for an empty handle or one being destroyed.
Vexa::SharedPtr<ObjectPtr::Interface> operator*(const ObjectPtr& handle);

// A handle with operations: calls by method name, typed reads.
class ObjectRef : public ObjectPtr {
 public:
  ObjectRef() = default;
  ObjectRef(const ObjectPtr& other) : ObjectPtr(other) {}
  explicit ObjectRef(const Object& object) : ObjectPtr(&object) {}

  // The interface's result; the arguments belong to the call and are deleted afterwards,
  // whatever the result (-1 through an empty handle).
  Status callMethod(const String& methodName, List<const Argument*>& args) const;
  // As callMethod; an asynchronous kind takes what it needs before it returns.
  Status callMethodAsync(const String& methodName, List<const Argument*>& args) const;
  // Deletes every argument and empties the list without calling anything.
  void cleanup(List<const Argument*>& args) const;

  // A sending connection of Pair<U64,T> values over the receiving connection (handle, id)
  // opened on the referenced process; empty when the interface makes none (a local one
  // never does). Defined in PushConnection.h.
  template <class T>
  Vexa::SharedPtr<PushConnection> openPushConnection(ObjectPtr receiver, unsigned int id) const;

  // Calls the method with the arguments as typed: a pointer is an output that the call fills
  // (in place locally, from the reply remotely), anything else an input. Nothing is copied,
  // so every value and variable must outlive the call. The method's status, or -1 when it
  // is missing or unreachable, or when an argument cannot be made (then nothing is called).
  template <class... A>
  Status call(const String& methodName, const A&... args) const {
    List<const Argument*> list;
    if (!(appendArgument(list, args) && ...)) {
      cleanup(list);
      return STATUS_FAILURE;
    }
    return callMethod(methodName, list);
  }

  // The field at path read into value; -1 through an empty handle.
  template <class T>
  Status get(const String& path, T& value) {
    Vexa::SharedPtr<Interface> target = **this;
    if (!target) return STATUS_FAILURE;
    return target->getValue(path, Instance(&value, DescriptorHelper<T>::getDescriptor()));
  }

 private:
  template <class T>
  static bool appendArgument(List<const Argument*>& list, const T& value) {
    // A literal would be taken for an array input that no descriptor describes.
    static_assert(!std::is_array_v<T>, "pass text as String");
    const Argument* made;
    if constexpr (std::is_pointer_v<T>)
      made = new (std::nothrow) TypedArgumentPointer<std::remove_pointer_t<T>>(value);
    else
      made = new (std::nothrow) TypedArgumentValue<T>(value);
    if (!made) return false;
    list.pushBackItem(made);
    return true;
  }
};

// The handle on an object of this process: a link that turns null when the object goes
// (or is a placeholder), after which every operation answers -1, null or the empty name.
class ObjectPtrLocal : public ObjectPtr::Interface {
 public:
  explicit ObjectPtrLocal(const Object* target);
  const Object* getLocalReference() const override { return object.get(); }
  explicit operator bool() const override { return object.get() != nullptr; }
  const Name& getName() const override;
  Status getValue(const String& path, const Instance& data) override;
  Status setValue(const String& path, const Instance& data) override;
  Status insertItem(const String&, const Instance&) override { return STATUS_FAILURE; }
  Status removeItem(const String&) override { return STATUS_FAILURE; }
  PushConnection* openPushConnection(const String& path, const Descriptor* type) override;
  PushConnection* openPushConnection(ObjectPtr, unsigned int, const Descriptor*) override { return nullptr; }
  void selectInterface(ObjectPtr::SelectorInterface* selector) override;
  // Does not take the arguments: the caller keeps them.
  Status callMethod(const String& methodName, const List<const Argument*>& args) override;
  Status callMethodAsync(const String& methodName, const List<const Argument*>& args) override;

  Link<Object> object;
};

class ObjectPtrsManager {
 public:
  struct Protocol {
    enum Type { LOCAL = 1, REMOTE = 2, MEMORY = 4, ALL = 255 };
  };
  using SearchCallback = Delegate<bool(const Name&, ObjectPtr&)>;
  using Callbacks = ListMap<Protocol::Type, SearchCallback>;

  // Asks the searches of the mask in the order LOCAL, REMOTE, MEMORY until one finds the
  // prepared name; MEMORY only when asked for explicitly (never for ALL).
  static ObjectPtr getPointer(const Name& name, Protocol::Type mask);
  // Drops "http://"; a loop-back host becomes the first public address with the port kept.
  static Name prepareName(const Name& name);
  // The first registration for a protocol stays until the map is cleared.
  static void registerSearchCallback(const SearchCallback& callback, Protocol::Type protocol);
  static bool hasCallback(Protocol::Type protocol);
  static Callbacks& getCallbacks();

  // While one lives, the names the calling thread resolves came from a peer (a network
  // request): a search that would connect to the host a name gives checks that host first.
  class PeerNamesScope {
   public:
    PeerNamesScope();
    ~PeerNamesScope();
    PeerNamesScope(const PeerNamesScope&) = delete;
    PeerNamesScope& operator=(const PeerNamesScope&) = delete;

   private:
    bool previous;
  };
  static bool isResolvingPeerNames();

  // A copy of the remote object added under parent as name; result is left alone on -1.
  template <class T>
  static Status getCopyFromRemoteAs(const Name& remote, Object* parent, const String& name, T*& result);

  Callbacks callbacks;
};

template <class T>
Status ObjectPtrsManager::getCopyFromRemoteAs(const Name& remote, Object* parent, const String& name, T*& result) {
  ObjectPtr handle = getPointer(remote, Protocol::REMOTE);
  Vexa::SharedPtr<ObjectPtr::Interface> source = *handle;
  if (!handle || !source) return STATUS_FAILURE;
  ObjectPtr copy;
  if (source->getCopyFromRemote(&copy) == STATUS_FAILURE) return STATUS_FAILURE;
  Vexa::SharedPtr<ObjectPtr::Interface> made = *copy;
  const Object* local = made ? made->getLocalReference() : nullptr;
  if (local) local->edit()->addToRoot(parent, Name(name));
  result = local ? static_cast<T*>(local->edit()->editAsObject(T::getClassDescriptor())) : nullptr;
  return STATUS_SUCCESS;
}

template <>
struct DescriptorHelper<ObjectPtr> {
  static const Descriptor* getDescriptor() { return ObjectPtr::getClassDescriptor(); }
};
template <>
struct DescriptorHelper<ObjectRef> {
  static const Descriptor* getDescriptor() { return ObjectPtr::getClassDescriptor(); }
};
