// Plug-in "DataAcquisition": the service "DataAcquisition" that the executive finds at
// "DataAcquisition/DataAcquisition". It lays out the acquisition buffers from the live sources,
// supplies the free ones to the step, and on a thread of its own (never the step's) turns the
// full ones into samples of the sources, drains the stream sources and flushes every source
// once its batch has been watched.
//
// Buffers: 1024 per layout, each holding one value per periodic source at its natural width
// (the groups run from 8-byte down to 1-byte values, so every value is aligned): 8 KiB each
// for 1000 double signals. At a 75 us step that is 77 ms of steps the consumer may fall behind
// (a busy machine, a page fault, a descheduled thread) before a step finds no free buffer.
// Stream sources get 1024 queue nodes each when the consumer first sees them.
//
// The service feeds one stream source itself, "DataAcquisition/lostSteps" under
// "acquisitionSources": for every step's buffer it takes, a sample stamped with that step's
// time whose value is the count of steps lost so far, so that a display can watch the
// acquisition's own health beside the signals.
//
// Displays ask for a connection of a source with the reflected method "connectDisplay" (called
// by name over the object commands, like any method of the tree); each batch of the source is
// then made ready for every connection of it between its fill and its flush, and sent once the
// pass lets go of the sources' lock. A connection whose send fails asks for its disconnection:
// it is destroyed at the next pass, and its sink leaves the tree with it (a display that comes
// back asks for a connection of its own), so that displays that come and go leave nothing
// behind. Removed sinks are freed by the next call of "connectDisplay" (on the thread of the
// tree's commands, where a call of a sink's "configure" runs too): no more of them wait than
// the service serves connections at once.
//
// A change of the sources lays out new buffers; the older ones still circulate until the steps
// bring them back, and their values still reach the sources that remain. A step whose buffer
// lacks a source added since counts as lost.
//
// The step never waits for this thread: the consumer polls the full queue every 500 us, and a
// step that finds no free buffer is counted as lost by the service.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "acquisition/Acquisition.h"
#include "acquisition/Connection.h"
#include "acquisition/TypedSource.h"
#include "exchange/ExchangeReflection.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "infrastructure/Plugin.h"
#include "system/core/Log.h"
#include "system/threads/Thread.h"

namespace {

using Vexa::AcquisitionBuffer;
using Vexa::AcquisitionSource;
using Vexa::AcquisitionSourceInfos;
using Vexa::AcquisitionSourceType;
using Vexa::MementoData;
using Vexa::DataAcquisition::Connection;

constexpr int kBuffers = 1024;
constexpr int kStreamNodes = 1024;
// Display connections the service serves at once, over all sources: each costs the consumer a
// batch and a send per pass, so that without a bound a client asking for connections without
// end would take the consumer's time and the step's with it.
constexpr Integer kMaxConnections = 64;
constexpr auto kPoll = std::chrono::microseconds(500);
const char* const kLostStepsSource = "DataAcquisition/lostSteps";

// Gives a stream source its queue nodes; the source's class is told by its descriptor.
template <class T>
bool giveNodes(AcquisitionSource* source) {
  if (source->getDescriptor() != Vexa::StreamSource<T>::getClassDescriptor()) return false;
  static_cast<Vexa::StreamSource<T>*>(source)->buffer.setCapacity(kStreamNodes);
  return true;
}
void giveStreamNodes(AcquisitionSource* source) {
#define VX_GIVE(T) if (giveNodes<T>(source)) return;
  VX_ACQUISITION_ELEMENT_TYPES(VX_GIVE)
#undef VX_GIVE
}

// The type group of a periodic source, in the buffers' group order; 11 for everything after.
int groupOf(AcquisitionSourceType::ID id) {
  switch (id) {
    case AcquisitionSourceType::F64: return 0;
    case AcquisitionSourceType::U64: return 1;
    case AcquisitionSourceType::I64: return 2;
    case AcquisitionSourceType::F32: return 3;
    case AcquisitionSourceType::U32: return 4;
    case AcquisitionSourceType::I32: return 5;
    case AcquisitionSourceType::U16: return 6;
    case AcquisitionSourceType::I16: return 7;
    case AcquisitionSourceType::U8: return 8;
    case AcquisitionSourceType::I8: return 9;
    case AcquisitionSourceType::Char: return 10;
    default: return 11;
  }
}

class DataAcquisitionService : public Vexa::Acquisition {
 public:
  DataAcquisitionService() = default;
  // Every buffer lies in one of the service's queues once the consumer has stopped: the
  // service frees them.
  ~DataAcquisitionService() override {
    leaveTheStep();
    stop();
    for (AcquisitionBuffer* buffer : unreturned) delete buffer;
  }

  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<DataAcquisitionService, Vexa::Acquisition>::build(
        "DataAcquisitionService", [](auto& b) {
          b.template virtualField<MementoData>("memento")->setCustomGetter(&DataAcquisitionService::getServiceMemento);
          b.template virtualField<Integer>("bufferCount")->setCustomGetter(&DataAcquisitionService::getBufferCount);
          b.template virtualField<Integer>("bufferBytes")->setCustomGetter(&DataAcquisitionService::getBufferBytes);
          b.template virtualField<U64>("discardedBuffers")
              ->setCustomGetter(&DataAcquisitionService::getDiscardedBuffers);
          // Read only: holding the consumer is for the process's own demonstrations.
          b.template virtualField<bool>("consumerHeld")->setCustomGetter(&DataAcquisitionService::getConsumerHeld);
          b.template virtualField<bool>("consumerWaiting")->setCustomGetter(&DataAcquisitionService::getConsumerWaiting);
          b.template virtualField<bool>("layoutPending")->setCustomGetter(&DataAcquisitionService::getLayoutPending);
          Vexa::Reflection::addMethod(b, "getLastSourceValue", &DataAcquisitionService::getLastSourceValue);
          Vexa::Reflection::addMethod(b, "connectDisplay", &DataAcquisitionService::connectDisplay);
          b.template virtualField<Integer>("connectionCount")
              ->setCustomGetter(&DataAcquisitionService::getConnectionCount);
          b.template virtualField<Integer>("maxConnections")
              ->setCustomGetter(&DataAcquisitionService::getMaxConnections);
        });
  }

  Status initialize() override {
    if (consumer.joinable()) return STATUS_SUCCESS;
    makeLostStepsSource();
    consumer = std::thread([this] { run(); });
    return STATUS_SUCCESS;
  }
  // Spared by the services' teardown, but not by a write of false into its "activated", which
  // deletes it next: the model's step leaves it first. The thread ends with the service.
  Status uninitialize() override {
    leaveTheStep();
    return STATUS_SUCCESS;
  }
  // The tree tells every object before it deletes the first one, and deletes the newest first:
  // the sinks, made by connectDisplay long after the service, go before it. The consumer reads
  // them as it makes its connections' batches ready, so it ends here, while all of them live;
  // the model's step, which may still run, leaves the service before.
  void onUnload() override {
    leaveTheStep();
    stop();
  }

  // Real-time step thread: only counts the steps (one relaxed store).
  void preUpdate() override { steps.store(steps.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

  Status getLastSourceValue(const AcquisitionSource& source, double* value) {
    if (!value) return STATUS_FAILURE;
    return const_cast<AcquisitionSource&>(source).getLastSample(*value);
  }

  // A connection of the source at sourcePath (under "acquisitionSources") to the field member
  // of the display object display, pushed onto the receiving connection (receiver, pushId)
  // that the display opened for that field when it lives in another process. sinkPath
  // receives the object path of the connection's sink, whose "configure" the display calls.
  Status connectDisplay(const String& sourcePath, const Name& display, const String& member, const ObjectPtr& receiver,
                        const Natural& pushId, String* sinkPath) {
    freeRemovedSinks();
    AcquisitionSource* source = nullptr;
    Connection* connection = nullptr;
    bool full = false;
    {
      ScopedLock hold(Vexa::AcquisitionSourceRegistry::getLock());
      // Those being connected count: while one waits for its display, another call may run.
      full = Integer(connections.size()) + connecting >= maxConnections;
      source = full ? nullptr : getSource(sourcePath);
      if (source) connection = source->createConnection(display, member);
      if (connection) ++connecting;
    }
    if (full) {
      String why = String::format(
          "DataAcquisition: too many display connections (at most %0); the display %1 is refused", maxConnections,
          display.getFullName());
      Log::warning("%0", why);
      if (sinkPath) *sinkPath = why;
      return STATUS_FAILURE;
    }
    if (!source) {
      Log::warning("DataAcquisition: no source \"%0\" for the display %1", sourcePath, display.getFullName());
      return STATUS_FAILURE;
    }
    if (!connection) return STATUS_FAILURE;
    struct Connecting {
      Integer& count;
      ~Connecting() {
        ScopedLock hold(Vexa::AcquisitionSourceRegistry::getLock());
        --count;
      }
    } connected{connecting};
    // Outside the lock: reaching a display of another process takes a round trip.
    if (connection->connect(receiver, pushId) != STATUS_SUCCESS) {
      discard(connection);
      return STATUS_FAILURE;
    }
    if (sinkPath) *sinkPath = connection->getSink()->getName().getObjectPath();
    ScopedLock hold(Vexa::AcquisitionSourceRegistry::getLock());
    // The source may have gone while the display was reached.
    bool live = false;
    for (AcquisitionSource* s : Vexa::AcquisitionSourceRegistry::getSources()) live = live || s == source;
    if (!live) {
      discard(connection);
      return STATUS_FAILURE;
    }
    connections.push_back(connection);
    readersStale = true;
    Vexa::AcquisitionSink* sink = connection->getSink();
    sinkPlaces[connection] = SinkPlace{sink, sink->getName(), sink->getRoot()};
    connectionCount.store(Integer(connections.size()));
    return STATUS_SUCCESS;
  }

  // A connection refused before it was listed, with the sink it made: nobody has been told of
  // that sink, so nothing of the attempt stays in the tree.
  static void discard(Connection* connection) {
    Vexa::AcquisitionSink* sink = connection->getSink();
    delete connection;
    if (!sink) return;
    sink->unregisterFromRoot();
    delete sink;
  }

  // Any thread: the connection of sink is destroyed at the end of the consumer's next pass.
  Status requestDisconnection(Vexa::AcquisitionSink& sink) override {
    Log::warning("DataAcquisition: disconnecting the display of %0", sink.getName().getObjectPath());
    std::lock_guard<std::mutex> hold(disconnecting);
    disconnected.push_back(&sink);
    return STATUS_SUCCESS;
  }

  Status getConnectionCount(Integer& value) {
    value = connectionCount.load();
    return STATUS_SUCCESS;
  }
  Status getMaxConnections(Integer& value) {
    value = maxConnections;
    return STATUS_SUCCESS;
  }

  Status getServiceMemento(MementoData& memento) {
    memento.insertItem("type", "acquisition service");
    memento.insertItem("buffers", String::format("%0", Integer(kBuffers)));
    memento.insertItem("bufferBytes", String::format("%0", bufferBytes.load()));
    memento.insertItem("lostValues", String::format("%0", getLostValues()));
    return STATUS_SUCCESS;
  }
  Status getBufferCount(Integer& value) {
    value = kBuffers;
    return STATUS_SUCCESS;
  }
  Status getBufferBytes(Integer& value) {
    value = bufferBytes.load();
    return STATUS_SUCCESS;
  }
  Status getDiscardedBuffers(U64& value) {
    value = discarded.load();
    return STATUS_SUCCESS;
  }
  Status getConsumerHeld(bool& value) {
    value = held.load();
    return STATUS_SUCCESS;
  }
  // True: the consumer hands back every full buffer it finds, then waits until false.
  Status holdConsumer(bool value) override {
    {
      std::lock_guard<std::mutex> hold(wake);
      held.store(value);
    }
    woken.notify_all();
    return STATUS_SUCCESS;
  }
  // True from a change of the sources until their buffers are laid out.
  Status getLayoutPending(bool& value) {
    value = layoutPending.load();
    return STATUS_SUCCESS;
  }
  Status getConsumerWaiting(bool& value) {
    value = waiting.load();
    return STATUS_SUCCESS;
  }

 private:
  void stop() {
    {
      std::lock_guard<std::mutex> hold(wake);
      stopping = true;
    }
    woken.notify_all();
    if (consumer.joinable()) consumer.join();
    ScopedLock hold(Vexa::AcquisitionSourceRegistry::getLock());
    for (Connection* connection : connections) delete connection;
    connections.clear();
    sinkPlaces.clear();
    // The tree's commands no longer run: nothing calls a removed sink any more.
    freeRemovedSinks();
  }

  // The service's own stream source; one a service before it left under the path is taken
  // over. Fed only while the consumer finds it listed (feedLostSteps). Made without the
  // sources' lock: placing a source in the tree takes the tree's lock and then that one, as
  // every source creation does.
  void makeLostStepsSource() {
    AcquisitionSource* existing = getSource(kLostStepsSource);
    if (existing && existing->getDescriptor() == Vexa::StreamSource<double>::getClassDescriptor())
      lostSteps = static_cast<Vexa::StreamSource<double>*>(existing);
    else if (!existing)
      lostSteps = createSource<double>(kLostStepsSource);
  }

  // The address alone could be a later object's that the allocator put where the source was.
  bool isLostSteps(AcquisitionSource* source) const {
    return lostSteps && source == lostSteps &&
           source->getDescriptor() == Vexa::StreamSource<double>::getClassDescriptor() &&
           source->getName().getShortName() == Name(kLostStepsSource).getShortName();
  }

  // Under the registry's lock, consumer thread (the source's only feeder): one sample for the
  // step of time. A source removed from the tree is no longer listed, and never touched.
  void feedLostSteps(U64 time) {
    if (!lostStepsListed) return;
    lostSteps->sample.time = time;
    lostSteps->sample.value = double(getLostValues());
    lostSteps->refresh();
  }

  // Under the registry's lock: every connection of the source makes the source's batch ready
  // to send.
  void prepareConnections(AcquisitionSource* source) {
    for (Connection* connection : connections)
      if (connection->contains(*source)) {
        connection->prepare();
        prepared.push_back(connection);
      }
  }

  // Outside the registry's lock, so that a display slow to take its batch holds up neither the
  // creation nor the removal of sources: the prepared connections send. Only this thread
  // destroys connections, so each one lives through its send; its source and sink may not,
  // hence a failed send is reported under the lock, and only while the source is listed (a
  // connection whose source went is dropped at the next pass anyway).
  void sendPrepared() {
    failed.clear();
    for (Connection* connection : prepared)
      if (connection->send() == STATUS_FAILURE) failed.push_back(connection);
    prepared.clear();
    if (failed.empty()) return;
    ScopedLock hold(Vexa::AcquisitionSourceRegistry::getLock());
    const List<AcquisitionSource*>& live = Vexa::AcquisitionSourceRegistry::getSources();
    for (Connection* connection : failed) {
      bool listed = false;
      for (AcquisitionSource* s : live) listed = listed || connection->contains(*s);
      if (listed) connection->reportFailedSend();
    }
  }

  // Under the registry's lock: the connections whose disconnection was asked, and those whose
  // source is no longer listed, are destroyed. The sinks of the first leave the tree after the
  // pass (removeLeavingSinks); those of the second stay with their source's end, as the tree
  // decides.
  void dropConnections(bool sourcesChanged) {
    std::vector<Vexa::AcquisitionSink*> asked;
    {
      std::lock_guard<std::mutex> hold(disconnecting);
      asked.swap(disconnected);
    }
    if (asked.empty() && !sourcesChanged) return;
    const List<AcquisitionSource*>& live = Vexa::AcquisitionSourceRegistry::getSources();
    size_t kept = 0;
    for (Connection* connection : connections) {
      bool drop = false;
      for (Vexa::AcquisitionSink* sink : asked) drop = drop || connection->getSink() == sink;
      if (!drop && sourcesChanged) {
        bool listed = false;
        for (AcquisitionSource* s : live) listed = listed || connection->contains(*s);
        drop = !listed;
      }
      if (!drop) {
        connections[kept++] = connection;
        continue;
      }
      auto place = sinkPlaces.find(connection);
      if (place != sinkPlaces.end()) {
        bool listed = false;
        for (AcquisitionSource* s : live) listed = listed || connection->contains(*s);
        if (listed) leaving.push_back(place->second);
        sinkPlaces.erase(place);
      }
      delete connection;
    }
    if (kept != connections.size()) readersStale = true;
    connections.resize(kept);
    if (leaving.empty()) connectionCount.store(Integer(connections.size()));
  }

  // Consumer thread, outside the registry's lock (the tree's lock comes first): the sinks of
  // the connections dropped at the last pass leave the tree, each only while the tree still
  // lists it (its registration is what tells that it lives: the tree takes it out before it
  // deletes one). The count of connections follows once they are out.
  void removeLeavingSinks() {
    if (leaving.empty()) return;
    std::vector<Vexa::AcquisitionSink*> removed;
    for (const SinkPlace& place : leaving) {
      // A sink of a source outside any tree is no one else's to free.
      if (!place.root) {
        removed.push_back(place.sink);
        continue;
      }
      ScopedLock hold(place.root->getLock());
      const ObjectsInternal::ObjectLink* entry = place.root->getItems().findItem(place.name);
      if (!entry || entry->getTarget() != place.sink) continue;
      place.root->removeObject(place.sink);
      place.sink->resetLinksAndEntries();
      removed.push_back(place.sink);
    }
    leaving.clear();
    {
      std::lock_guard<std::mutex> hold(removing);
      removedSinks.insert(removedSinks.end(), removed.begin(), removed.end());
    }
    ScopedLock hold(Vexa::AcquisitionSourceRegistry::getLock());
    connectionCount.store(Integer(connections.size()));
  }

  // The sinks taken out of the tree, freed where no call of theirs can be running: on the
  // thread of the tree's commands (a display's "configure" may have found its sink just before
  // it left), or once those no longer run.
  void freeRemovedSinks() {
    std::vector<Vexa::AcquisitionSink*> freed;
    {
      std::lock_guard<std::mutex> hold(removing);
      freed.swap(removedSinks);
    }
    for (Vexa::AcquisitionSink* sink : freed) delete sink;
  }

  void run() {
    // Started by the step thread, whose CPU it would share.
    Thread::moveToHousekeepingCpus();
    std::unique_lock<std::mutex> lock(wake);
    while (!stopping) {
      lock.unlock();
      const bool worked = consume();
      lock.lock();
      if (held.load() && !worked) {
        // Everything queued has been handed back: wait until released.
        waiting.store(true);
        woken.wait(lock, [this] { return stopping || !held.load(); });
        waiting.store(false);
        continue;
      }
      if (!worked) woken.wait_for(lock, kPoll, [this] { return stopping || held.load(); });
    }
  }

  // One pass: the layout brought up to date, every full buffer handed to its sources, the
  // stream sources drained, then each source watched, its connections' batches made ready and
  // the source flushed; the batches are sent after. False when there was nothing.
  bool consume() {
    const bool worked = consumeSources();
    removeLeavingSinks();
    sendPrepared();
    return worked;
  }

  bool consumeSources() {
    ScopedLock hold(Vexa::AcquisitionSourceRegistry::getLock());
    const bool sourcesChanged = Vexa::AcquisitionSourceRegistry::getGeneration() != generation;
    if (sourcesChanged) relist();
    dropConnections(sourcesChanged);
    // New buffers only while steps run: buffers laid out between runs would pile up in the
    // free queue, where only the step can take them from.
    const U64 stepCount = steps.load(std::memory_order_relaxed);
    if (layoutPending.load() && stepCount != stepsAtRelist) relayout();
    bool worked = false;
    markSampled();
    giveBack(nullptr);
    AcquisitionBuffer* buffer = nullptr;
    while (fullBufferQueue.popItem(buffer)) {
      worked = true;
      feedLostSteps(buffer->timestamp);
      if (!current.count(buffer)) {
        // Laid out for an older list: its values reach the sources still listed, never one
        // that may be gone, and the buffer leaves circulation.
        retire(buffer);
        continue;
      }
      buffer->updateSources();
      giveBack(buffer);
    }
    for (AcquisitionSource* source : streams) source->fillUserBuffer(nullptr, 0);
    // The service's own source is fed only with buffers: without one it has nothing either.
    if (!worked && streams.size() == (lostStepsListed ? 1u : 0u)) return false;
    // Without an observer only the sources a connection sends from hold samples.
    for (AcquisitionSource* source : everySourceRead ? periodic : readSources) {
      notifyBatch(*source);
      prepareConnections(source);
      source->flushUserBuffer();
    }
    for (AcquisitionSource* source : streams) {
      notifyBatch(*source);
      prepareConnections(source);
      source->flushUserBuffer();
    }
    return worked;
  }

  // Under the registry's lock, before the pass takes buffers: only the sources a listed
  // connection sends from get their samples, or every one while a batch observer watches. A
  // connection listed later has its first samples at the next pass, as it would anyway: the
  // pass's samples are flushed at its end. Worked out again only when the list, the
  // connections or the observer changed: a pass per step over hundreds of sources was most of
  // this thread's work.
  void markSampled() {
    const bool observed = hasBatchObserver();
    if (!readersStale && observed == everySourceRead) return;
    readersStale = false;
    everySourceRead = observed;
    for (AcquisitionSource* source : periodic) source->sampled = observed;
    readSources.clear();
    if (observed) return;
    for (Connection* connection : connections) {
      AcquisitionSource* source = connection->getSource();
      // Only a listed source is touched: a connection may outlive its source until dropped.
      if (source && listed.count(source)) source->sampled = true;
    }
    for (AcquisitionSource* source : periodic)
      if (source->sampled) readSources.push_back(source);
  }

  // Hands a buffer (and those that could not be handed back before) to the step. A push can
  // find no node at that instant (the step is giving one back): the buffer then waits here
  // for the next pass instead of leaving circulation.
  void giveBack(AcquisitionBuffer* buffer) {
    if (buffer) unreturned.push_back(buffer);
    ActiveBuffersQueue* empty = getEmptyBufferQueue();
    size_t kept = 0;
    for (AcquisitionBuffer* b : unreturned)
      if (!empty || !empty->pushItem(b)) unreturned[kept++] = b;
    unreturned.resize(kept);
  }

  // Under the registry's lock: a full buffer of an older layout. Each entry whose source is
  // still listed, with the same input and type, gets its sample; the step counts as lost
  // when some listed periodic source has none from it (it came after the layout).
  void retire(AcquisitionBuffer* buffer) {
    const Vexa::AcquisitionLayout* layout = buffer->layout.get();
    auto known = complete.find(layout);
    if (known == complete.end()) {
      size_t matched = 0;
      for (const AcquisitionSourceInfos& entry : buffer->getEntries())
        matched += listedAlike(entry) ? 1 : 0;
      known = complete.emplace(layout, matched == periodic.size()).first;
    }
    const Byte* data = buffer->data.get();
    for (const AcquisitionSourceInfos& entry : buffer->getEntries())
      // A source nobody reads is not flushed either: its samples would pile up.
      if (listedAlike(entry) && entry.source->sampled)
        const_cast<AcquisitionSource*>(entry.source)->fillUserBuffer(const_cast<Byte*>(data) + entry.offsetOut,
                                                                     buffer->timestamp);
    if (!known->second) __atomic_fetch_add(&lostValues, 1, __ATOMIC_RELAXED);
    discarded.fetch_add(1);
    --circulating;
    delete buffer;
  }
  bool listedAlike(const AcquisitionSourceInfos& entry) const {
    auto it = listed.find(const_cast<AcquisitionSource*>(entry.source));
    return it != listed.end() && (*it)->getInput() == entry.input && (*it)->getTypeId() == entry.typeId &&
           (*it)->getDataSize() == entry.dataSize;
  }

  // Under the registry's lock: the live sources listed anew. Every buffer laid out before is
  // retired at once (it may name a source that is gone); new ones follow once steps run.
  void relist() {
    generation = Vexa::AcquisitionSourceRegistry::getGeneration();
    readersStale = true;
    stepsAtRelist = steps.load(std::memory_order_relaxed);
    layoutPending.store(true);
    refusalLogged = false;
    current.clear();
    complete.clear();
    listed.clear();
    periodic.clear();
    streams.clear();
    lostStepsListed = false;
    for (AcquisitionSource* source : Vexa::AcquisitionSourceRegistry::getSources()) {
      lostStepsListed = lostStepsListed || isLostSteps(source);
      if (source->isPeriodic()) {
        if (source->getInput() && source->getDataSize() > 0) {
          periodic.push_back(source);
          listed.insert(source);
        }
      } else {
        giveStreamNodes(source);
        streams.push_back(source);
      }
    }
    // Once gone it stays forgotten: its address may come back as another object's.
    if (!lostStepsListed) lostSteps = nullptr;
    std::stable_sort(periodic.begin(), periodic.end(), [](const AcquisitionSource* a, const AcquisitionSource* b) {
      return groupOf(a->getTypeId()) < groupOf(b->getTypeId());
    });
  }

  // Under the registry's lock: a fresh set of buffers for the listed sources. Refused while
  // the older buffers still circulate in number: it stays pending and is tried again at each
  // pass, as the steps bring the older buffers back.
  void relayout() {
    if (periodic.empty()) {
      layoutPending.store(false);
      return;
    }
    if (circulating + kBuffers > kFullQueueNodes) {
      if (!refusalLogged)
        Log::error("DataAcquisition: too many buffers still in circulation to lay out %0 sources anew",
                   Integer(periodic.size()));
      refusalLogged = true;
      return;
    }
    layoutPending.store(false);
    AcquisitionBuffer::TypesCount counts;
    U16* group[] = {&counts.countF64, &counts.countU64, &counts.countI64, &counts.countF32,
                    &counts.countU32, &counts.countI32, &counts.countU16, &counts.countI16,
                    &counts.countU8,  &counts.countI8,  &counts.countChar};
    List<AcquisitionSourceInfos> entries;
    Integer offset = 0;
    for (AcquisitionSource* source : periodic) {
      const int g = groupOf(source->getTypeId());
      if (g < 11) ++*group[g];
      AcquisitionSourceInfos entry;
      entry.input = source->getInput();
      entry.source = source;
      entry.offsetOut = offset;
      entry.typeId = source->getTypeId();
      entry.dataSize = source->getDataSize();
      entries.pushBackItem(entry);
      offset += Integer(entry.dataSize);
    }
    bufferBytes.store(offset);
    ++mapping;
    ActiveBuffersQueue* empty = getEmptyBufferQueue();
    if (!empty) empty = new ActiveBuffersQueue();
    // Twice the buffers in circulation: giving one back always finds a free node, never takes
    // a queued one.
    empty->setCapacity(2 * (circulating + kBuffers));
    // One entry table for the whole set: the step reads it from cache every step.
    auto layout = std::make_shared<const Vexa::AcquisitionLayout>(entries, counts);
    for (int i = 0; i < kBuffers; ++i) {
      AcquisitionBuffer* buffer = new AcquisitionBuffer(mapping, counts);
      buffer->setCapacity(offset);
      buffer->data.setCount(offset);
      buffer->layout = layout;
      current.insert(buffer);
      empty->pushItem(buffer);
    }
    circulating += kBuffers;
    if (!getEmptyBufferQueue()) supplyEmptyBufferQueue(empty);
  }

  std::thread consumer;
  std::mutex wake;
  std::condition_variable woken;
  bool stopping = false;
  std::atomic<bool> held{false};
  std::atomic<bool> waiting{false};
  std::atomic<U64> steps{0};
  std::atomic<Integer> bufferBytes{0};
  std::atomic<U64> discarded{0};
  // Written by the consumer, read by "layoutPending".
  std::atomic<bool> layoutPending{false};
  // Consumer thread only.
  U64 generation = ~U64(0);
  U64 stepsAtRelist = 0;
  bool refusalLogged = false;
  U8 mapping = 0;
  Integer circulating = 0;
  std::unordered_set<AcquisitionBuffer*> current;
  // The periodic sources listed, and whether an older layout holds every one of them.
  std::unordered_set<AcquisitionSource*> listed;
  // Under the registry's lock (markSampled): the listed periodic sources that a connection
  // sends from, in the list's order; whether every source is read (a batch observer watches);
  // and whether the connections or the list changed since they were worked out.
  std::vector<AcquisitionSource*> readSources;
  bool everySourceRead = false;
  bool readersStale = true;
  std::unordered_map<const Vexa::AcquisitionLayout*, bool> complete;
  std::vector<AcquisitionSource*> periodic;
  std::vector<AcquisitionSource*> streams;
  std::vector<AcquisitionBuffer*> unreturned;
  // Under the registry's lock: the service's own stream source, and whether it is listed.
  Vexa::StreamSource<double>* lostSteps = nullptr;
  bool lostStepsListed = false;
  // Under the registry's lock.
  std::vector<Connection*> connections;
  // Consumer thread only: the connections of this pass with a batch to send, and those whose
  // send failed.
  std::vector<Connection*> prepared;
  std::vector<Connection*> failed;
  std::atomic<Integer> connectionCount{0};
  const Integer maxConnections = kMaxConnections;
  // Calls of connectDisplay between their check of the bound and their listing; registry lock.
  Integer connecting = 0;
  std::mutex disconnecting;
  std::vector<Vexa::AcquisitionSink*> disconnected;
  // A listed connection's sink, with what tells whether the tree still holds it.
  struct SinkPlace {
    Vexa::AcquisitionSink* sink;
    Name name;
    Objects* root;
  };
  // Under the registry's lock.
  std::unordered_map<Connection*, SinkPlace> sinkPlaces;
  // Consumer thread only: the sinks of the connections dropped at this pass.
  std::vector<SinkPlace> leaving;
  std::mutex removing;
  std::vector<Vexa::AcquisitionSink*> removedSinks;
};

}  // namespace

extern "C" {

ApiStatus initialize(Plugin*) {
  return DataAcquisitionService::getClassDescriptor() ? STATUS_SUCCESS : STATUS_FAILURE;
}

ApiStatus getServicesInfos(Plugin* plugin) {
  ServiceInfo info;
  info.service = "DataAcquisition";
  info.category = "Acquisition";
  info.description = "Fills the acquisition sources from the step's buffers";
  info.className = "DataAcquisitionService";
  info.autorun = false;
  plugin->registerService(info);
  plugin->setVersion("1.0");
  return STATUS_SUCCESS;
}

ApiStatus createInstance(const String& serviceName, Service** instance) {
  if (!instance || serviceName != "DataAcquisition") return STATUS_FAILURE;
  *instance = new DataAcquisitionService();
  return STATUS_SUCCESS;
}
}
