// The Dolphin medium over the stand-in adapter library: one slot write through the library
// next to a plain memcpy of the same whole lines, and the one-way latency of a message
// between two processes (half a round trip, node 1 -> node 2 -> node 1) next to the same
// ping-pong done with one polled counter in a shared mapping and no library.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BinDir.h"
#include "PeerRatio.h"
#include "comm/CommRtDolphin.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

namespace {

// The build tree this program runs from (<build>/bin/..): its lib/ holds the stand-in.
std::string buildTree() {
  const std::string bin = benchBinDir();
  return bin.substr(0, bin.rfind('/'));
}

template <class F>
F sci(void* lib, const char* name) {
  void* p = dlsym(lib, (std::string(VX_SISCI_FUNC_PREFIX) + name).c_str());
  return reinterpret_cast<F>(p);
}

// One slot of n data bytes and the synchro counter, written into a segment of this node
// through the library, slot after slot as the link does.
void SlotWrite(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0)), slot = dolphin::slotLength(n), size = dolphin::segmentLength(n);
  setenv("FAKESCI_NODE", "60", 1);
  void* lib = dlopen((buildTree() + "/lib/libsisci.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!lib) return state.SkipWithError("no stand-in library");
  sci_error_t e = 0;
  sci<SCIInitialize_fn>(lib, "SCIInitialize")(0, &e);
  sci_desc_t sd;
  sci_local_segment_t seg;
  sci_remote_segment_t remote;
  sci_map_t local, map;
  const unsigned id = static_cast<unsigned>(getpid());
  sci<SCIOpen_fn>(lib, "SCIOpen")(&sd, 0, &e);
  sci<SCICreateSegment_fn>(lib, "SCICreateSegment")(sd, &seg, id, size, nullptr, nullptr, 0, &e);
  sci<SCIMapLocalSegment_fn>(lib, "SCIMapLocalSegment")(seg, &local, 0, size, nullptr, 0, &e);
  sci<SCISetSegmentAvailable_fn>(lib, "SCISetSegmentAvailable")(seg, 0, 0, &e);
  sci<SCIConnectSegment_fn>(lib, "SCIConnectSegment")(sd, &remote, 60, id, 0, nullptr, nullptr, 0xFFFFFFFFu, 0, &e);
  sci<SCIMapRemoteSegment_fn>(lib, "SCIMapRemoteSegment")(remote, &map, 0, size, nullptr, 0, &e);
  auto copy = sci<SCIMemCpy_fn>(lib, "SCIMemCpy");
  std::vector<unsigned char> staging(size, 0x5a);
  uint32_t k = 0, counter = 0;
  for (auto _ : state) {
    dolphin::advance(k, counter);
    std::memcpy(&staging[k * slot + n], &counter, 4);
    copy(nullptr, &staging[k * slot], map, k * slot, slot, 0, &e);
  }
  if (e) state.SkipWithError("copy failed");
  sci<SCIUnmapSegment_fn>(lib, "SCIUnmapSegment")(map, 0, &e);
  sci<SCIDisconnectSegment_fn>(lib, "SCIDisconnectSegment")(remote, 0, &e);
  sci<SCIUnmapSegment_fn>(lib, "SCIUnmapSegment")(local, 0, &e);
  sci<SCIRemoveSegment_fn>(lib, "SCIRemoveSegment")(seg, 0, &e);
  sci<SCIClose_fn>(lib, "SCIClose")(sd, 0, &e);
  dlclose(lib);
}

// The same whole lines copied with memcpy into a shared mapping of the segment's size.
void MemcpySlot(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0)), slot = dolphin::slotLength(n), size = dolphin::segmentLength(n);
  void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  auto* seg = static_cast<unsigned char*>(m);
  std::vector<unsigned char> staging(size, 0x5a);
  uint32_t k = 0, counter = 0;
  for (auto _ : state) {
    dolphin::advance(k, counter);
    std::memcpy(&staging[k * slot + n], &counter, 4);
    std::memcpy(seg + k * slot, &staging[k * slot], slot);
    benchmark::ClobberMemory();
  }
  munmap(m, size);
}

// The combined set-up records of nodes 1 (adapter node 60) and 2 (adapter node 64).
std::vector<uint8_t> bothRecords() {
  std::vector<uint8_t> v = {2, 0};
  for (uint32_t node : {1u, 2u}) {
    const uint32_t words[] = {1, node, node == 1 ? 60u : 64u, node == 1 ? 64u : 60u};
    v.insert(v.end(), {16, 0, static_cast<uint8_t>(node), 0, 0, 0});
    for (uint32_t w : words)
      for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return v;
}

// One node of the latency pair: a connection each way to the other, n bytes each.
struct Node {
  std::vector<unsigned char> out, in;
  CommRtBlock ob{}, ib{};
  CommRtConn send{}, recv{};
  CommRtConn* s1[1] = {&send};
  CommRtConn* r1[1] = {&recv};
  CommRtXferList sends{}, recvs{};
  bool ready = false;

  Node(int own, uint32_t n) : out(n), in(n) {
    const int peer = own == 1 ? 2 : 1;
    VexaLogicalNode = static_cast<uint16_t>(own);
    VexaCalculationStep = 100;  // a waiting node waits as long as the other side takes
    setenv("SCIHOME", buildTree().c_str(), 1);
    setenv("FAKESCI_NODE", own == 1 ? "60" : "64", 1);
    setenv("FAKESCI_PEERS", own == 1 ? "64" : "60", 1);
    ob = {out.data(), n};
    ib = {in.data(), n};
    CommRtBlockList ol{1, n, &ob}, il{1, n, &ib};
    CommRtBlkListAppendList(&ol, &send.dataDescr);
    CommRtBlkListAppendList(&il, &recv.dataDescr);
    send.node = recv.node = static_cast<uint16_t>(peer);
    sends = {1, n, s1};
    recvs = {1, n, r1};
    void* record = nullptr;
    CommRtExtraInitFn extra = nullptr;
    if (CommRtInitDolphin(&sends, &recvs, &record, &extra) != 0) return;
    std::free(record);
    auto all = bothRecords();
    ready = extra(all.data(), static_cast<uint32_t>(all.size())) == 0 &&
            CommRtSendPrepDolphin(peer, &send.linkContext, &send.xferFunc) == 0 &&
            CommRtBufPrepDolphin(send.linkContext, send.dataDescr, 1, &send.buffer1, &send.buffer2) == 0 &&
            CommRtRecvPrepDolphin(peer, &recv.linkContext, &recv.xferFunc) == 0 &&
            CommRtBufPrepDolphin(recv.linkContext, recv.dataDescr, 0, &recv.buffer1, &recv.buffer2) == 0;
  }
  ~Node() {
    CommRtCloseDolphin();
    for (CommRtConn* c : {&send, &recv}) {
      std::free(c->dataDescr->blocks);
      std::free(c->dataDescr);
    }
  }
  int put() { return send.xferFunc(send.linkContext, send.buffer1, send.buffer2); }
  int get() { return recv.xferFunc(recv.linkContext, recv.buffer1, recv.buffer2); }
};

// Node 2 echoes every message until one starts with 0xff.
void echo(uint32_t n) {
  Node node(2, n);
  while (node.ready && node.get() == 0) {
    std::memcpy(node.out.data(), node.in.data(), n);
    node.put();
    if (node.in[0] == 0xff) break;
  }
}

void OneWayLink(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  global_print_level = VEXA_PRINT_ALWAYS;
  pid_t child = fork();
  if (child == 0) {
    echo(n);
    _exit(0);
  }
  {
    Node node(1, n);
    if (!node.ready) state.SkipWithError("link set-up failed");
    uint8_t tag = 0;
    for (auto _ : state) {
      if (!node.ready) break;
      node.out[0] = tag = static_cast<uint8_t>(tag % 200 + 1);
      auto t0 = std::chrono::steady_clock::now();
      node.put();
      if (node.get() != 0 || node.in[0] != tag) state.SkipWithError("echo lost");
      state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 2);
    }
    node.out[0] = 0xff;
    if (node.ready) node.put(), node.get();
  }
  waitpid(child, nullptr, 0);
}

// Two processes turning one polled counter in a shared mapping, n bytes copied each way.
void OneWayCacheLine(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0)), slot = dolphin::slotLength(n);
  void* m = mmap(nullptr, 2 * slot, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  auto* base = static_cast<unsigned char*>(m);
  auto word = [&](int side) { return reinterpret_cast<std::atomic<uint32_t>*>(base + side * slot + ((n + 3) & ~3u)); };
  std::vector<unsigned char> mine(n), theirs(n);
  pid_t child = fork();
  if (child == 0) {
    for (uint32_t seen = 0;;) {
      uint32_t c;
      while ((c = word(0)->load(std::memory_order_acquire)) == seen) {
      }
      seen = c;
      std::memcpy(theirs.data(), base, n);
      std::memcpy(base + slot, theirs.data(), n);
      word(1)->store(c, std::memory_order_release);
      if (c == 0xffffffffu) _exit(0);
    }
  }
  uint32_t counter = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::memcpy(base, mine.data(), n);
    word(0)->store(++counter, std::memory_order_release);
    while (word(1)->load(std::memory_order_acquire) != counter) {
    }
    std::memcpy(mine.data(), base + slot, n);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 2);
  }
  word(0)->store(0xffffffffu, std::memory_order_release);
  waitpid(child, nullptr, 0);
  munmap(m, 2 * slot);
}

[[maybe_unused]] const bool registered = [] {
  for (auto* b : {benchmark::RegisterBenchmark("sisci-fake:write", SlotWrite),
                  benchmark::RegisterBenchmark("memcpy-slot", MemcpySlot)})
    b->Arg(24)->Arg(512)->Arg(4096);
  for (auto* b : {benchmark::RegisterBenchmark("sisci-fake:one-way", OneWayLink),
                  benchmark::RegisterBenchmark("cacheline-pingpong:one-way", OneWayCacheLine)})
    b->Arg(24)->Arg(512)->Iterations(20000)->UseManualTime();
  return true;
}();

VX_FLOOR("sisci-fake:write", "memcpy-slot");
VX_FLOOR("sisci-fake:one-way", "cacheline-pingpong:one-way");

}  // namespace
