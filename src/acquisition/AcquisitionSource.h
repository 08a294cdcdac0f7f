#pragma once
// What every acquired signal is in the object tree: a source under "acquisitionSources", the
// container itself, and the sink that stands for one display of a source.
#include "acquisition/AcquisitionSourceType.h"
#include "framework/object/Memento.h"
#include "framework/object/Object.h"
#include "system/containers/List.h"
#include "system/threads/Lock.h"

namespace Vexa {

namespace DataAcquisition {
class Connection;
}

class AcquisitionSource : public Object {
 public:
  AcquisitionSource() = default;
  // The Object part, the input address (not owned), sizes, type and texts; the copy is not
  // listed among the live sources.
  AcquisitionSource(const AcquisitionSource& other);
  AcquisitionSource& operator=(const AcquisitionSource& other);
  ~AcquisitionSource() override;

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor();

  // The acquisition interface; each kind overrides what it supports (-1: not supported).
  virtual bool isPeriodic() const { return false; }
  virtual DataAcquisition::Connection* createConnection(const Name& remoteHandle, const String& member);
  // Real-time step thread (stream sources): queues the current sample.
  virtual void refresh() {}
  // Consumer thread: turns the value at data, stamped time (microseconds), into a sample.
  virtual Status fillUserBuffer(void* data, const U64& time);
  virtual void flushUserBuffer() {}
  virtual Status getLastSample(double& value);

  U32 getDataSize() const { return _dataSize; }
  const void* getInput() const { return _input; }
  AcquisitionSourceType::ID getTypeId() const { return _typeId; }

  // The computed fields "memento", "handlerMemento" and "value".
  Status getMemento(MementoData& memento);
  Status getHandlerMemento(MementoData& memento);
  Status getLastValue(double& value);

  const void* _input = nullptr;
  U32 _dataSize = 0;
  AcquisitionSourceType::ID _typeId = AcquisitionSourceType::INVALID;
  String label;
  String simulinkId;
  // Consumer thread, under the registry's lock: whether anything takes this source's samples
  // (a connection, a batch observer). A consumer that knows it has no reader does not gather
  // them: hundreds of sources a step, thrown away at the end of each pass.
  bool sampled = true;

 protected:
  // Leaves the live sources before any member goes: every destructor calls it first, so that
  // no consumer is inside the source while it is being destroyed.
  void retire();

 private:
  friend class AcquisitionSourceRegistry;
  bool listed = false;
};

// The sources that consumers may hand samples to. Creation and destruction of listed sources
// and a consumer's work on them are serialised by one lock (never taken on the real-time
// thread), and every change of the list moves the generation on, so that a consumer can tell
// that buffers laid out for an older list name a source that may be gone.
class AcquisitionSourceRegistry {
 public:
  static Lock& getLock();
  // Under the lock.
  static U64 getGeneration();
  static const List<AcquisitionSource*>& getSources();
  // Lists a source made by a creator (takes the lock).
  static void add(AcquisitionSource* source);
  static void remove(AcquisitionSource* source);
};

class AcquisitionSourceContainer : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor();
};

class AcquisitionSink : public Object {
 public:
  AcquisitionSink() = default;
  AcquisitionSink(String id, Integer index, Integer length);

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor();

  // A display's duration (microseconds) and width (pixels).
  Status configure(const U64& duration, const U32& length);

  Integer getLength() const { return Integer(length); }
  F64 getTimePerPixel() const { return timePerPixel; }
  bool isDeltaTNeedToBeUpdated() const { return deltaTNeedToBeUpdated; }
  void setDeltaTNeedToBeUpdated() { deltaTNeedToBeUpdated = true; }
  void resetDeltaTNeedToBeUpdated() { deltaTNeedToBeUpdated = false; }
  void setDeltaT(const F64& value) { deltaT = value; }

  String id;
  Integer index = 0;
  U32 length = 1;
  F64 timePerPixel = 0.0;
  F64 deltaT = 0.0;
  bool deltaTNeedToBeUpdated = true;
};

}  // namespace Vexa
