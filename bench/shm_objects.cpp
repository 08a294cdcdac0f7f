// Object pointers to another process of this machine, through its shared-memory server (MEMORY)
// next to the same operations through its HTTP server (REMOTE), on the object-server demo run
// with both:
// - getValue of the pump's gain, one round trip per iteration, the value checked at the end;
// - setValue of the same gain: each iteration sets 64 values, then reads the last one back and
//   checks it. A set over shared memory awaits no reply, so the read is what makes the peer's
//   work count in the time, on both sides alike;
// - pushing doubles into the recorder's value field through a push connection opened by each
//   kind of pointer, in batches of 1, 64 and 4096: each iteration streams 16,384 values and
//   waits until the recorder has counted all of them. Both sides wait and check through the
//   same reader (an HTTP pointer to the recorder), and at the end of each run the count must
//   have grown by exactly what was sent, in order, the last value last.
// The ratio lines after the table compare shared memory with HTTP. The server child ends with
// the program; the rings' names are gone from /dev/shm once both ends hold them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ObjServerChild.h"
#include "PeerRatio.h"
#include "framework/object/DeferredDelegates.h"
#include "framework/object/ObjectPtr.h"
#include "framework/object/PushConnection.h"
#include "network/RemoteObjectsManager.h"
#include "network/shm/SharedMemoryObjectsManager.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {

using Protocol = ObjectPtrsManager::Protocol;

// The pump's gain as the demo starts; the set runs put it back.
constexpr F64 kGain = 1.5;
constexpr int kSetsPerCheck = 64;
constexpr int kPushValues = 16384;
// How long the recorder may take to count what was pushed before the run fails.
constexpr auto kDrainLimit = std::chrono::seconds(60);

struct Peer {
  ObjServerChild server{std::vector<std::string>{"--shm"}};
  // The queue a search hands to the communications it makes; nothing here runs it, since no
  // caller waits on its thread.
  DeferredDelegates delegates;
  std::string error;

  Peer() : error(server.error) {
    // The names of loop-back stay on it.
    ::setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
    NetworkInterfaceManager::edit().initialize();
    RemoteObjectsManager::registerSearch();
    // This process publishes no tree of its own; a root here would be named by loop-back too.
    SharedMemoryObjectsManager::registerSearch(String("127.0.0.1"), &delegates);
  }
  ObjectRef pointer(const char* object, Protocol::Type kind) const {
    const std::string name = "127.0.0.1:" + std::to_string(server.port) + "/resources/root/" + object;
    return ObjectRef(ObjectPtrsManager::getPointer(Name(String(name.c_str())), kind));
  }
};

Peer& peer() {
  static Peer running;
  return running;
}

// The transport behind a pointer, as its interface tells it.
class Transport : public ObjectPtr::SelectorInterface {
 public:
  const char* name = "none";
  void onLocal() override { name = "local"; }
  void onSharedMemory() override { name = "shared-memory"; }
  void onHttp() override { name = "http"; }
};

// The pointer to object by the transport asked for, with the transport as the row's label;
// empty (and the run skipped) when the search found nothing or another kind.
ObjectRef open(benchmark::State& state, const char* object, Protocol::Type kind) {
  if (!peer().error.empty()) {
    state.SkipWithError(peer().error.c_str());
    return ObjectRef();
  }
  ObjectRef handle = peer().pointer(object, kind);
  Vexa::SharedPtr<ObjectPtr::Interface> target = *handle;
  Transport transport;
  if (target) target->selectInterface(&transport);
  const char* expected = kind == Protocol::MEMORY ? "shared-memory" : "http";
  if (!handle || std::string(transport.name) != expected) {
    state.SkipWithError(kind == Protocol::MEMORY ? "no shared-memory pointer" : "no http pointer");
    return ObjectRef();
  }
  state.SetLabel(transport.name);
  return handle;
}

void getValue(benchmark::State& state, Protocol::Type kind) {
  ObjectRef pump = open(state, "pump", kind);
  if (!pump) return;
  F64 gain = 0;
  for (auto _ : state) {
    if (pump.get("gain", gain) != STATUS_SUCCESS) return state.SkipWithError("getValue failed");
    benchmark::DoNotOptimize(gain);
  }
  if (gain != kGain) state.SkipWithError("the gain read is not the pump's");
}

void setValue(benchmark::State& state, Protocol::Type kind) {
  ObjectRef pump = open(state, "pump", kind);
  if (!pump) return;
  Vexa::SharedPtr<ObjectPtr::Interface> target = *pump;
  const Descriptor* f64 = DescriptorHelper<F64>::getDescriptor();
  // Whole steps above the gain: every value's text is exact, so the read-back compares equal.
  F64 value = kGain;
  F64 read = 0;
  for (auto _ : state) {
    for (int k = 0; k < kSetsPerCheck; ++k) {
      value += 1;
      if (target->setValue("gain", Instance(&value, f64)) != STATUS_SUCCESS) return state.SkipWithError("setValue failed");
    }
    if (pump.get("gain", read) != STATUS_SUCCESS || read != value)
      return state.SkipWithError("the last value set is not the one read back");
  }
  // The reads expect the pump's own gain.
  F64 gain = kGain;
  if (target->setValue("gain", Instance(&gain, f64)) != STATUS_SUCCESS || pump.get("gain", read) != STATUS_SUCCESS ||
      read != kGain)
    return state.SkipWithError("the gain was not put back");
  state.SetItemsProcessed(state.iterations() * kSetsPerCheck);
}

// What the recorder has counted so far, read through the HTTP pointer both sides share.
struct Tally {
  U64 count = 0;
  U64 outOfOrder = 0;
  F64 last = 0;

  bool read(ObjectRef& recorder) {
    return recorder.get("count", count) == STATUS_SUCCESS && recorder.get("outOfOrder", outOfOrder) == STATUS_SUCCESS &&
           recorder.get("last", last) == STATUS_SUCCESS;
  }
};

// Polls the recorder's count until it reaches target; false when a read fails, the count
// passes target, or it stalls beyond the limit.
bool waitForCount(ObjectRef& recorder, U64 target) {
  const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
  for (U64 count = 0;;) {
    if (recorder.get("count", count) != STATUS_SUCCESS || count > target) return false;
    if (count == target) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
}

void push(benchmark::State& state, Protocol::Type kind) {
  const int batch = int(state.range(0));
  ObjectRef recorder = open(state, "recorder", kind);
  if (!recorder) return;
  ObjectRef reader = peer().pointer("recorder", Protocol::REMOTE);
  Tally before;
  if (!reader || !before.read(reader)) return state.SkipWithError("the recorder cannot be read");
  const Descriptor* f64 = DescriptorHelper<F64>::getDescriptor();
  Vexa::SharedPtr<PushConnection> pusher((*recorder)->openPushConnection("value", f64));
  if (!pusher) return state.SkipWithError("no push connection to the recorder");
  std::vector<F64> values(static_cast<size_t>(batch));
  // The values go on from the recorder's last one, so that none of them counts as out of order.
  F64 next = before.last;
  U64 sent = 0;
  for (auto _ : state) {
    for (int v = 0; v < kPushValues; v += batch) {
      for (F64& value : values) value = ++next;
      if (pusher->pushData(InstanceList(values.data(), Integer(sizeof(F64)), Integer(batch), f64)) != STATUS_SUCCESS)
        return state.SkipWithError("pushData failed");
    }
    sent += kPushValues;
    if (!waitForCount(reader, before.count + sent)) return state.SkipWithError("the recorder did not count every value");
  }
  pusher = Vexa::SharedPtr<PushConnection>();
  Tally after;
  if (!after.read(reader) || after.count != before.count + sent || after.outOfOrder != before.outOfOrder ||
      after.last != next)
    return state.SkipWithError("the values the recorder counted are not the ones pushed");
  state.SetItemsProcessed(state.iterations() * kPushValues);
  state.SetBytesProcessed(state.iterations() * int64_t(kPushValues) * int64_t(sizeof(F64)));
}

void BM_MemoryGetValue(benchmark::State& state) { getValue(state, Protocol::MEMORY); }
void BM_RemoteGetValue(benchmark::State& state) { getValue(state, Protocol::REMOTE); }
void BM_MemorySetValue(benchmark::State& state) { setValue(state, Protocol::MEMORY); }
void BM_RemoteSetValue(benchmark::State& state) { setValue(state, Protocol::REMOTE); }
void BM_MemoryPush(benchmark::State& state) { push(state, Protocol::MEMORY); }
void BM_RemotePush(benchmark::State& state) { push(state, Protocol::REMOTE); }

}  // namespace

BENCHMARK(BM_RemoteGetValue)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryGetValue)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemoteSetValue)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemorySetValue)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RemotePush)->Arg(1)->Arg(64)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPush)->Arg(1)->Arg(64)->Arg(4096)->UseRealTime()->Unit(benchmark::kMillisecond);
VX_PEER("BM_MemoryGetValue", "BM_RemoteGetValue");
VX_PEER("BM_MemorySetValue", "BM_RemoteSetValue");
VX_PEER("BM_MemoryPush", "BM_RemotePush");
