// The shared-memory medium: one region per connection holding one message and its
// handshake, either two polled flags (Vyn subsystems) or two process-shared semaphores.
//
// A peer killed in the middle of a run never signals again, and nothing else would end the
// wait but a stop request. Each side therefore holds a lock on one byte of the region's file
// (the creator byte 0, the other side byte 1), which the system drops when the holder dies;
// a waiting side tests the peer's byte about every 100 ms (each 50 ms slice of a semaphore
// wait), and once it has seen the peer there, a free byte means the peer is gone: the side
// reports the error and raises the stop flag, so that the subsystem ends in order.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "comm/CommRt.h"
#include "comm/ControlSocket.h"
#include "rtbase/Clock.h"
#include "rtbase/NodeMap.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"
#include "rtbase/VexaUtils.h"
#include "system/ipc/ByteLocks.h"
#include "system/threads/VexaSem16.h"

namespace {

// Region offsets.
constexpr size_t kLength = 0, kAvail = 8, kDone = 24, kReady = 40, kFree = 44, kMessage = 48, kOverhead = 56;

struct ShmemLink {
  int32_t peer = 0;
  int32_t busy = 0;
  unsigned char* region = nullptr;
  VexaSem16* avail = nullptr;
  VexaSem16* done = nullptr;
  int handle = -1;
  uint8_t monitored = 0;
  uint64_t* start = nullptr;
  uint64_t* end = nullptr;
  size_t mapped = 0;  // bytes mapped: every length read from the region is held against it
  char name[128] = "";
  bool creator = false;
  bool watched = false;    // this side holds its byte
  bool peerSeen = false;   // the peer held its byte, or signalled, at least once
  bool peerGone = false;   // reported once
  bool sentOnce = false;   // the first send finds the region free without the peer
  long long lastCheckMs = 0;
};

std::vector<ShmemLink> sendLinks, recvLinks;

std::atomic<int32_t>& flag(const ShmemLink* l, size_t at) {
  return *reinterpret_cast<std::atomic<int32_t>*>(l->region + at);
}
bool stopRequested() { return GBLbuf[0] != 0; }

// An open-file-description lock belongs to the handle: closing it, or the death of the
// process, frees the byte. Without it the link is not watched and waits as before.
void holdOwnByte(ShmemLink& l) { l.watched = ByteLocks::hold(l.handle, l.creator ? 0 : 1); }

// False once the peer, seen before, no longer holds its byte.
bool peerAlive(ShmemLink* l) {
  if (!l->watched || !VexaShmemLinkWatchesPeer) return true;
  const int held = ByteLocks::heldByOther(l->handle, l->creator ? 1 : 0);
  if (held < 0) return true;
  if (held) {
    l->peerSeen = true;
    return true;
  }
  return !l->peerSeen;
}

// The throttled test of a polling wait: the coarse clock on every 1024th round only.
bool peerGoneWhilePolling(ShmemLink* l, unsigned& rounds) {
  if ((++rounds & 1023u) != 0) return false;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const long long ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
  if (ms - l->lastCheckMs < 100) return false;
  l->lastCheckMs = ms;
  return !peerAlive(l);
}

// The peer died: its data will not come, and the subsystem cannot go on without it.
int peerLost(ShmemLink* l, bool send) {
  if (!l->peerGone) {
    l->peerGone = true;
    VEXA_ERROR("CommRt: logical node %d is gone (shared memory %s). Stopping!", static_cast<int>(l->peer), l->name);
    VexaSetErrorStatus(send ? 13 : 12, send ? "CommRtSendShmem" : "CommRtRecvShmem");
    GBLbuf[0] = 1;
  }
  return 4;
}

enum class Wait { Done, Stopped, PeerLost };
// A set-up wait ends on a stop request or a host gone (the peer will not come then).
bool setUpAbandoned() { return stopRequested() || VexaControlSocketGone(); }

void pauseMs(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

int interrupted(bool send) {
  VexaPrintClass(VEXA_PRINT_DEBUG_ALL, VEXA_PREFIX_WARNING, __FILE__, send ? "CommRtSendShmem returns EINTR"
                                                                           : "CommRtRecvShmem returns EINTR");
  return 4;
}

// Waits on a semaphore in short slices so that a stop request or a dead peer ends the wait;
// a wait that fails otherwise is retried, so the data is never touched before the peer
// signalled.
Wait semWait(ShmemLink* l, VexaSem16* s) {
  for (;;) {
    if (vx_sem_waitms(s, 50) == 0) return Wait::Done;
    if (stopRequested()) return Wait::Stopped;
    // One last look: what the peer posted before dying is still taken.
    if (!peerAlive(l)) return vx_sem_waitms(s, 0) == 0 ? Wait::Done : Wait::PeerLost;
  }
}
Wait pollFlag(ShmemLink* l, size_t at) {
  unsigned rounds = 0;
  while (flag(l, at).load(std::memory_order_acquire) == 0) {
    if (stopRequested()) return Wait::Stopped;
    if (peerGoneWhilePolling(l, rounds))
      return flag(l, at).load(std::memory_order_acquire) != 0 ? Wait::Done : Wait::PeerLost;
  }
  return Wait::Done;
}

void copyIn(const CommRtBlockList* b, unsigned char* msg) {
  for (uint16_t i = 0; i < b->count; ++i) {
    std::memcpy(msg, b->blocks[i].address, b->blocks[i].size);
    msg += b->blocks[i].size;
  }
}
void copyOut(const CommRtBlockList* b, const unsigned char* msg) {
  for (uint16_t i = 0; i < b->count; ++i) {
    std::memcpy(b->blocks[i].address, msg, b->blocks[i].size);
    msg += b->blocks[i].size;
  }
}

// Sends: the waiting half from this side's mode (poll the free flag, or wait on "done"),
// the signalling half from the peer's (set the ready flag, or post "avail").
template <bool pollWait, bool flagSignal>
int sendShmem(void* link, void* blocks, void* message) {
  auto* l = static_cast<ShmemLink*>(link);
  if (l->peerGone) return 4;
  const Wait w = pollWait ? pollFlag(l, kFree) : semWait(l, l->done);
  if (w == Wait::PeerLost) return peerLost(l, true);
  if (w == Wait::Stopped) return interrupted(true);
  if (pollWait) flag(l, kFree).store(0, std::memory_order_relaxed);
  // Only the region's initial state lets the first send through without the peer.
  if (l->sentOnce) l->peerSeen = true;
  l->sentOnce = true;
  copyIn(static_cast<CommRtBlockList*>(blocks), static_cast<unsigned char*>(message));
  if (flagSignal) flag(l, kReady).store(1, std::memory_order_release);
  else vx_sem_post(l->avail);
  return 0;
}

template <bool pollWait, bool flagSignal, bool monitored>
int recvShmem(void* link, void* blocks, void* message) {
  auto* l = static_cast<ShmemLink*>(link);
  if (l->peerGone) return 4;
  if (monitored && l->start) *l->start = ClockCycles();
  const Wait w = pollWait ? pollFlag(l, kReady) : semWait(l, l->avail);
  if (monitored && l->end) *l->end = ClockCycles();
  if (w == Wait::PeerLost) return peerLost(l, false);
  if (w == Wait::Stopped) return interrupted(false);
  l->peerSeen = true;
  if (pollWait) flag(l, kReady).store(0, std::memory_order_relaxed);
  copyOut(static_cast<CommRtBlockList*>(blocks), static_cast<const unsigned char*>(message));
  if (flagSignal) flag(l, kFree).store(1, std::memory_order_release);
  else vx_sem_post(l->done);
  return 0;
}

struct Named {
  CommRtXferFn fn;
  const char* name;
};
const Named kXfer[] = {
    {sendShmem<true, true>, "SendShmemVynToVyn"},
    {sendShmem<true, false>, "SendShmemVynToNonVyn"},
    {sendShmem<false, true>, "SendShmemNonVynToVyn"},
    {sendShmem<false, false>, "SendShmemNonVynToNonVyn"},
    {recvShmem<true, true, true>, "RecvVynFromVynWithMonitoring"},
    {recvShmem<true, true, false>, "RecvVynFromVynWithoutMonitoring"},
    {recvShmem<true, false, true>, "RecvVynFromNonVynWithMonitoring"},
    {recvShmem<true, false, false>, "RecvVynFromNonVynWithoutMonitoring"},
    {recvShmem<false, true, true>, "RecvNonVynFromVynWithMonitoring"},
    {recvShmem<false, true, false>, "RecvNonVynFromVynWithoutMonitoring"},
    {recvShmem<false, false, true>, "RecvNonVynFromNonVynWithMonitoring"},
    {recvShmem<false, false, false>, "RecvNonVynFromNonVynWithoutMonitoring"},
};

int reduced(int node) { return logNodeMax > 0 && node > logNodeMax ? node - logNodeMax : node; }

void regionName(bool send, int peer, char* out, size_t size) {
  const int own = VexaLogicalNode;
  int s = send ? own : peer, r = send ? peer : own;
  if (!send && logNodeMax > 0 && peer > logNodeMax) s = peer - logNodeMax, r = own + logNodeMax;
  std::snprintf(out, size, "S%d_R%d_%lu_%lu_mem", s, r, static_cast<unsigned long>(VexaFullModelId),
                static_cast<unsigned long>(VexaLoadId));
}

int fail(const char* format, const char* name, unsigned long a = 0, unsigned long b = 0) {
  VEXA_ERROR(format, name, a, b);
  VexaSetErrorStatus(1, "CommRtInitShmem");
  return 5;
}

// Opens a region made by the peer and maps all of it (its size from the object itself).
bool openRegion(ShmemLink& l, long waitMs) {
  int fd = -1;
  void* m = MAP_FAILED;
  for (long waited = 0;; waited += 200) {
    m = VexaShMemInit(l.name, kOverhead, &fd, 0);
    if (m != MAP_FAILED || waited >= waitMs || setUpAbandoned()) break;
    pauseMs(200);
  }
  if (m == MAP_FAILED) return false;
  munmap(m, kOverhead);
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kOverhead)) {
    close(fd);
    return false;
  }
  m = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) {
    close(fd);
    return false;
  }
  l.region = static_cast<unsigned char*>(m);
  l.mapped = static_cast<size_t>(st.st_size);
  l.handle = fd;
  return true;
}

uint32_t lengthWord(const ShmemLink& l) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(l.region + kLength)).load();
}

int setUp(CommRtXferList* list, bool send, std::vector<ShmemLink>& table, long waitMs) {
  table.clear();
  if (!list) return 0;
  table.resize(list->count);
  for (uint16_t i = 0; i < list->count; ++i) {
    CommRtConn* c = list->conns[i];
    ShmemLink& l = table[i];
    l.peer = c->node;
    l.monitored = c->monitored;
    l.start = &c->waitStart;
    l.end = &c->waitEnd;
    const int own = VexaLogicalNode, peer = c->node;
    regionName(send, peer, l.name, sizeof l.name);
    const uint32_t n = c->dataDescr ? c->dataDescr->totalSize : 0;
    const bool creator = own < reduced(peer);
    l.creator = creator;
    if (creator) {
      int fd = -1;
      void* m = VexaShMemInit(l.name, n + kOverhead, &fd, 1);
      if (m == MAP_FAILED)
        return fail("CommRtInitShmem : cannot create shared memory named %s, size %lu.", l.name, n + kOverhead);
      l.region = static_cast<unsigned char*>(m);
      l.mapped = n + kOverhead;
      l.handle = fd;
    } else if (!openRegion(l, waitMs)) {
      return fail("CommRtInitShmem : could not open shared memory %s", l.name);
    }
    // Before anything is signalled: a peer that saw a signal of this side knows it was there.
    holdOwnByte(l);
    l.busy = VexaCommrtPollingMode || (GetVynSettingForLogicalNode(own) && GetVynSettingForLogicalNode(reduced(peer)));
    VEXA_TRACE(send ? "useFlag %d to send to logical node %d" : "useFlag %d to recv from logical node %d", l.busy, peer);
    if (!l.busy) {
      l.avail = reinterpret_cast<VexaSem16*>(l.region + kAvail);
      l.done = reinterpret_cast<VexaSem16*>(l.region + kDone);
      if (creator) {
        vx_sem_init(l.avail, 1, 0);
        vx_sem_init(l.done, 1, 1);
      }
    }
    if (creator) {
      flag(&l, kReady).store(0);
      flag(&l, kFree).store(1);
      std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(l.region + kLength)).store(n);
    } else {
      // The creator writes the length last: it is there once the region is ready. A sender
      // waits for its own length; a receiver for any, and its binding judges it.
      long waited = 0;
      auto ready = [&] { return send ? lengthWord(l) == n : lengthWord(l) != 0; };
      while (!ready() && waited < waitMs && !setUpAbandoned()) {
        pauseMs(send ? 200 : 10);
        waited += send ? 200 : 10;
      }
      if (send && lengthWord(l) != n)
        return fail("CommRtInitShmem : opening shared memory %s initialized to length %lu, need %lu", l.name,
                    lengthWord(l), n);
    }
  }
  return 0;
}

ShmemLink* find(std::vector<ShmemLink>& table, int node) {
  for (auto& l : table)
    if (l.peer == node) return &l;
  return nullptr;
}

const char* nameOf(CommRtXferFn fn) {
  for (const Named& x : kXfer)
    if (x.fn == fn) return x.name;
  return "";
}
CommRtXferFn fnNamed(const char* name) {
  for (const Named& x : kXfer)
    if (std::strcmp(x.name, name) == 0) return x.fn;
  return nullptr;
}

}  // namespace

extern "C" {

int32_t VexaShmemLinkWaitMs = 0;
int32_t VexaShmemLinkWatchesPeer = 1;

int CommRtInitShmem(CommRtXferList* sends, CommRtXferList* recvs) {
  long waitMs = VexaShmemLinkWaitMs > 0 ? VexaShmemLinkWaitMs : 15000;
  if (const char* d = std::getenv("VEXA_DEBUG"); d && std::strcmp(d, "ON") == 0) waitMs = 600000;
  if (VexaCommrtPollingMode) VEXA_INFO_INIT("Using VYN mode for RT comm by shared memory");
  if (int rc = setUp(sends, true, sendLinks, waitMs)) return rc;
  return setUp(recvs, false, recvLinks, waitMs);
}

static int prep(bool send, int node, void** link, CommRtXferFn* xfer) {
  const char* who = send ? "CommRtSendPrepShmem" : "CommRtRecvPrepShmem";
  ShmemLink* l = find(send ? sendLinks : recvLinks, node);
  if (!l) {
    VEXA_ERROR("%s : cannot find logical node %d.", who, node);
    VexaSetErrorStatus(14, who);
    return 22;
  }
  const bool V = GetVynSettingForLogicalNode(VexaLogicalNode) != 0;
  const bool P = GetVynSettingForLogicalNode(reduced(node)) != 0;
  const char* form = l->busy ? "VynToVyn" : V && !P ? "VynToNonVyn" : !V && P ? "NonVynToVyn" : "NonVynToNonVyn";
  char name[64];
  if (send) {
    std::snprintf(name, sizeof name, "SendShmem%s", form);
  } else {
    static const char* const recvForms[][2] = {{"VynToVyn", "VynFromVyn"},
                                               {"VynToNonVyn", "VynFromNonVyn"},
                                               {"NonVynToVyn", "NonVynFromVyn"},
                                               {"NonVynToNonVyn", "NonVynFromNonVyn"}};
    const char* r = "";
    for (auto& f : recvForms)
      if (std::strcmp(f[0], form) == 0) r = f[1];
    std::snprintf(name, sizeof name, "Recv%s%s", r, l->monitored ? "WithMonitoring" : "WithoutMonitoring");
  }
  *link = l;
  *xfer = fnNamed(name);
  VEXA_TRACE(send ? "%s: using %s to send to logical node %d" : "%s: using %s to receive from logical node %d", who,
             name, node);
  return 0;
}

int CommRtRecvPrepShmem(int node, void** link, CommRtXferFn* xfer) { return prep(false, node, link, xfer); }
int CommRtSendPrepShmem(int node, void** link, CommRtXferFn* xfer) { return prep(true, node, link, xfer); }

int CommRtBufPrepShmem(void* link, CommRtBlockList* blocks, int, void** buffer1, void** buffer2) {
  auto* l = static_cast<ShmemLink*>(link);
  const unsigned long need = blocks ? blocks->totalSize : 0;
  unsigned long found = lengthWord(*l);
  // The region is written by another process: its length word counts only as far as the
  // mapping goes.
  if (found + kOverhead > l->mapped) found = l->mapped - kOverhead;
  if (found < need) {
    return CommRtBufferTooSmall("CommRtBufPrepShmem", need, found);
  }
  *buffer1 = blocks;
  *buffer2 = l->region + kMessage;
  return 0;
}

void CommRtCloseShmem(void) {
  for (auto* table : {&sendLinks, &recvLinks}) {
    for (auto& l : *table) {
      if (l.handle > 0) close(l.handle);
      if (l.region) munmap(l.region, l.mapped);
      if (l.name[0]) {
        VexaCloseMemoryEx(l.name, nullptr, 0, 1);
      }
      l = ShmemLink{};
    }
    table->clear();
  }
}

void CommRtShmemRemoveOwn(const CommRtXferList* sends, const CommRtXferList* recvs) {
  for (auto [list, send] : {std::pair{sends, true}, std::pair{recvs, false}}) {
    for (uint16_t i = 0; list && i < list->count; ++i) {
      const CommRtConn* c = list->conns[i];
      if (VexaLogicalNode >= reduced(c->node)) continue;
      char name[128];
      regionName(send, c->node, name, sizeof name);
      VexaCloseMemoryEx(name, nullptr, 0, 1);
    }
  }
}

const char* CommRtShmemXferName(CommRtXferFn fn) { return nameOf(fn); }

}  // extern "C"
