#pragma once
// Streams of values into one field of one object without a request per value. The sending
// side is a PushConnection: local kinds write straight into a field of this process, the
// network kinds frame runs of values behind a PushHeader. The receiving side, for values
// that arrive in frames, is the PushConnectionsManager.
#include <cstddef>

#include "framework/object/ObjectPtr.h"
#include "framework/reflection/FieldInstance.h"
#include "framework/reflection/InstanceList.h"
#include "framework/reflection/PairDescriptor.h"
#include "system/containers/List.h"
#include "system/containers/SharedPtr.h"

class Reader;
class Writer;

// The 12 bytes before every message of a push stream: three U32, little-endian.
struct PushHeader {
  struct Message {
    enum Type : Natural { RAW_DATA = 1, DELTAT_UPDATE = 2, CLOSE_PUSH_MODE = 3 };
  };
  static constexpr Integer SIZE = 12;

  Natural messageType = 0;
  // The receiving connection's id, as openConnection gave it.
  Natural pushId = 0;
  // Payload bytes after the header.
  Natural size = 0;

  void write(Writer& writer) const;
  // -1 and nothing consumed when fewer than 12 bytes are left.
  Status read(Reader& reader);
};

class PushConnection : public Vexa::RefCounted {
 public:
  ~PushConnection() override = default;
  virtual void close() {}
  // A message without payload; the base sends nothing (-1).
  virtual Status pushMessage(PushHeader::Message::Type) { return STATUS_FAILURE; }
  // Every value of the run, in order.
  virtual Status pushData(const InstanceList& values) = 0;

  // The list's storage as one run.
  template <class T>
  Status pushList(const List<T>& items) {
    const Integer n = items.getCount();
    // Through the storage: a const list of numbers hands out copies, not references.
    void* first = n > 0 ? const_cast<T*>(items.getBegin()) : nullptr;
    return pushData(InstanceList(first, Integer(sizeof(T)), n, DescriptorHelper<T>::getDescriptor()));
  }
};

// Writes each value into the field itself. The field's object is held by a link: once it
// is gone, every run is refused instead of written into freed memory.
class PushConnectionLocalDirect : public PushConnection {
 public:
  explicit PushConnectionLocalDirect(const FieldInstance& field);
  ~PushConnectionLocalDirect() override = default;
  Status pushData(const InstanceList& values) override;
  // Tracked allocation, labelled "Local connection"; null when it fails.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;

  Instance mTarget;
  Link<Object> mTargetObject;
};

// Hands each value to the field's set callback, which the field owns.
class PushConnectionLocalSet : public PushConnection {
 public:
  explicit PushConnectionLocalSet(const FieldInstance& field);
  ~PushConnectionLocalSet() override = default;
  Status pushData(const InstanceList& values) override;
  // Tracked allocation, labelled "Local connection"; null when it fails.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;

  // The object or structure holding the field.
  Instance mTarget;
  const Setter* mSetter = nullptr;
  Link<Object> mTargetObject;
};

// The sample pairs travel as Pair<U64,T>; the pair's descriptor is made once per T.
template <class T>
Vexa::SharedPtr<PushConnection> ObjectRef::openPushConnection(ObjectPtr receiver, unsigned int id) const {
  ObjectPtr handle = receiver;
  const Descriptor* type = DescriptorHelper<Pair<unsigned long long, T>>::getDescriptor();
  Vexa::SharedPtr<Interface> target = **this;
  if (!target || !type) return Vexa::SharedPtr<PushConnection>();
  return Vexa::SharedPtr<PushConnection>(target->openPushConnection(handle, id, type));
}
