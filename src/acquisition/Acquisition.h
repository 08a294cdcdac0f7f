#pragma once
// The acquisition service: the meeting point of the real-time step, which copies every
// acquired value into a pooled buffer each step, and the consumer that turns full buffers into
// samples of the sources. The service object comes from the "DataAcquisition" plug-in, which
// supplies the free buffers and consumes the full ones.
#include <atomic>
#include <memory>
#include <thread>

#include "acquisition/AcquisitionSource.h"
#include "exchange/InOrOut.h"
#include "framework/object/ObjectPtr.h"
#include "framework/reflection/Instance.h"
#include "infrastructure/Service.h"
#include "system/containers/HashMap.h"
#include "system/threads/LockFreeQueueRT.h"

namespace Vexa {

// One entry of a buffer: where the step reads the value, where it puts it, and who turns it
// into a sample. dataSize is the width the step copies for entries after the eleven counted
// groups, so that the step never reads a source object.
struct AcquisitionSourceInfos {
  const void* input = nullptr;
  const AcquisitionSource* source = nullptr;
  Integer offsetOut = 0;
  AcquisitionSourceType::ID typeId = AcquisitionSourceType::INVALID;
  U32 dataSize = 0;
};

class AcquisitionLayout;
template <class T>
class MemorySource;
template <class T>
class StreamSource;

// One time-stamped image of the acquired values of one step.
class AcquisitionBuffer {
 public:
  // Entries per type group, in the order the entries lie in `sources`. No bool group: bool
  // entries come after the eleven groups.
  struct TypesCount {
    U16 countF64 = 0, countU64 = 0, countI64 = 0, countF32 = 0, countU32 = 0, countI32 = 0, countU16 = 0,
        countI16 = 0, countU8 = 0, countI8 = 0, countChar = 0;
  };

  AcquisitionBuffer(U8 mappingID, const TypesCount& counts) : typeCounts(counts), mappingID(mappingID) {}
  AcquisitionBuffer(const AcquisitionBuffer&) = delete;
  AcquisitionBuffer& operator=(const AcquisitionBuffer&) = delete;

  Status setCapacity(const Integer& n) {
    capacity = n;
    return STATUS_SUCCESS;
  }
  void setTime(const U64& time) { timestamp = time; }
  // Real-time step thread: copies every entry's value into data.
  void fill();
  // Consumer thread: hands every entry's captured value to its source.
  void updateSources();
  // The entries fill and updateSources go by: the layout's when the buffer has one, else its own.
  const List<AcquisitionSourceInfos>& getEntries() const;

  List<Byte> data;
  List<AcquisitionSourceInfos> sources;
  TypesCount typeCounts;
  U64 timestamp = 0;
  Integer capacity = 0;
  U8 mappingID = 0;
  // Set by a buffer owner that lays out many buffers alike: one entry table for all of them,
  // so that the step finds it in cache instead of reading each buffer's own copy. Its entries
  // and counts then stand in for sources and typeCounts.
  std::shared_ptr<const AcquisitionLayout> layout;
};

// The entries of every buffer of one layout and the runs the step copies them in: entries
// whose inputs follow each other in memory, and whose places in data follow each other too,
// make one run copied at once. The bytes copied are those of the entries one by one.
class AcquisitionLayout {
 public:
  AcquisitionLayout(const List<AcquisitionSourceInfos>& entries, const AcquisitionBuffer::TypesCount& counts);
  AcquisitionLayout(const AcquisitionLayout&) = delete;
  AcquisitionLayout& operator=(const AcquisitionLayout&) = delete;

  const List<AcquisitionSourceInfos>& getEntries() const { return entries; }
  Integer getRunCount() const { return runs.getCount(); }
  // Real-time step thread: every run into data.
  void copy(Byte* data) const;

 private:
  struct Run {
    const Byte* input;
    Natural offsetOut;
    Natural size;
  };
  // Consecutive runs of one fixed width (8, 4, 2 or 1 byte: lone values) copied by a loop
  // without a test per value; width 0 for runs of any other size.
  struct Stretch {
    Natural width;
    Natural first;
    Natural end;
  };
  List<AcquisitionSourceInfos> entries;
  List<Run> runs;
  List<Stretch> stretches;
};

class Acquisition : public Service {
 public:
  using ActiveBuffersQueue = LockFreeQueueRT<AcquisitionBuffer*, GrowButMissPool<AcquisitionBuffer*>>;
  // Nodes of the full-buffer queue: more buffers than this are never in circulation.
  static constexpr Integer kFullQueueNodes = 5000;

  Acquisition();
  // Lost-value count, container and active sources; the queues and their buffers stay.
  Acquisition& operator=(const Acquisition& other);
  ~Acquisition() override;

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor();

  // Hooks for the service's implementation.
  virtual void preUpdate() {}
  virtual Status requestDisconnection(AcquisitionSink& sink);
  // For demonstrations inside the process: true makes the consumer hand back every full
  // buffer and wait until false. No field or method offers it to clients, since a held
  // consumer loses the steps' values.
  virtual Status holdConsumer(bool) { return STATUS_FAILURE; }
  virtual Instance getDataPointInstance(const String& path, InOrOut::Type direction);
  virtual Status getMemento(ListMap<String, String>& memento);
  virtual Status restoreObject(ListMap<String, String>& memento, ObjectPtr* object);

  // Real-time step thread: one step stamped time (microseconds). 0 when a buffer was queued.
  Status update(const U64& time);
  // The source named path under the container, or null.
  AcquisitionSource* getSource(const String& path);
  // A new source named path under the container: a memory source reading the T at data each
  // step, or a stream source fed sample by sample. Null without a container, or when path
  // names an object there already (the twelve element types; AcquisitionSourceCreator.cpp).
  template <class T>
  MemorySource<T>* createSource(const String& path, const T*& data);
  template <class T>
  StreamSource<T>* createSource(const String& path);

  // The free-buffer queue, set once by the buffer owner (release) and read by the step (acquire).
  void supplyEmptyBufferQueue(ActiveBuffersQueue* queue) { __atomic_store_n(&emptyBufferQueue, queue, __ATOMIC_RELEASE); }
  ActiveBuffersQueue* getEmptyBufferQueue() const { return __atomic_load_n(&emptyBufferQueue, __ATOMIC_ACQUIRE); }
  // Any thread: the lost-value count.
  U64 getLostValues() const { return __atomic_load_n(&lostValues, __ATOMIC_RELAXED); }
  // Any thread but the step's, before the service goes (its tree unloads it, or it is
  // uninitialised): the executive's step no longer calls it, and a step inside it has left.
  void leaveTheStep();

  // Called by the consumer for each source of a batch, after its samples are in and before it
  // is flushed: whoever watches the samples of this process (a demo, a test) reads them here.
  class BatchObserver {
   public:
    virtual ~BatchObserver() = default;
    virtual void onBatch(AcquisitionSource& source) = 0;
  };
  // Once it returns, the observer it replaced is called no more and may be destroyed: it waits
  // for a call the consumer was making to end (unless called from within that call).
  void setBatchObserver(BatchObserver* observer) {
    batchObserver.store(observer);
    if (insideBatchCall()) return;
    while (batchCalls.load() != 0) std::this_thread::yield();
  }
  bool hasBatchObserver() const { return batchObserver.load() != nullptr; }
  void notifyBatch(AcquisitionSource& source) {
    // The count goes up before the observer is read: a replacement that then finds no call in
    // progress knows every later call reads the new observer.
    batchCalls.fetch_add(1);
    if (BatchObserver* o = batchObserver.load()) {
      insideBatchCall() = true;
      o->onBatch(source);
      insideBatchCall() = false;
    }
    batchCalls.fetch_sub(1);
  }

  U64 lostValues = 0;
  AcquisitionSourceContainer* container = nullptr;
  ActiveBuffersQueue* emptyBufferQueue = nullptr;
  ActiveBuffersQueue fullBufferQueue;
  HashMap<String, const AcquisitionSource*> activeSources;

 private:
  static void destroyAll(ActiveBuffersQueue& queue);
  // A filled buffer the full queue had no node for: the next step fills it again.
  AcquisitionBuffer* heldBuffer = nullptr;
  std::atomic<BatchObserver*> batchObserver{nullptr};
  std::atomic<int> batchCalls{0};
  static bool& insideBatchCall() {
    static thread_local bool inside = false;
    return inside;
  }
};

}  // namespace Vexa

// The executive's entry points.
extern "C" {
// The service of "DataAcquisition/DataAcquisition", or null; the first call registers the
// source creators.
void* getAcquisitionService(void);
// One step of that service; time points to the end-of-step time in microseconds.
int updateAcquisitionSources(void* service, U64* time);
// The executive's step: the same, while service is the one the latest lookup found and the
// tree still holds it; -1 otherwise (it may have been deleted since).
int updateAcquisitionStep(void* service, U64* time);
}
