#include "comm/TargetRequest.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "comm/HostSend.h"
#include "comm/SystemSlots.h"
#include "comm/HostLinkUtil.h"
#include "rtbase/VexaPrint.h"

namespace {

using namespace vexa_link;

using namespace vexa_sys;

constexpr int kEmptyEntry = -2;  // a queue entry not (yet) written by its producer
constexpr int kMaxTries = 10;
const int kClientLimits[6] = {2005, 5, 2, 5, 5, 1};

template <class T>
std::atomic_ref<T> field(uint8_t* base, size_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

// One of the two priority queues of the system-control memory. Several producers (threads
// and other processes) reserve an entry by advancing the written counter, write it, and
// publish its client number last; the one consumer marks a taken entry empty again.
struct PriorityQueue {
  uint8_t* base = nullptr;
  std::atomic_ref<int32_t> client(uint32_t i) const { return field<int32_t>(base, 8u * i); }
  bool push(int32_t c, int32_t buffer) const {
    auto written = field<uint32_t>(base, kQWritten);
    auto taken = field<uint32_t>(base, kQReadCount);
    uint32_t w = written.load(std::memory_order_acquire);
    do {
      if (w - taken.load(std::memory_order_acquire) >= kQueueEntries) {
        std::printf("*** Please report request buffer FULL\n");
        return false;
      }
    } while (!written.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel));
    uint32_t i = w % kQueueEntries;
    field<int32_t>(base, 8u * i + 4).store(buffer, std::memory_order_relaxed);
    client(i).store(c, std::memory_order_release);
    field<uint32_t>(base, kQWrite).store((w + 1) % kQueueEntries, std::memory_order_relaxed);
    return true;
  }
  // False when empty, or when the next entry is not written yet (it is left for later).
  bool pop(int32_t& c, int32_t& buffer) const {
    if (!base) return false;
    auto written = field<uint32_t>(base, kQWritten);
    auto taken = field<uint32_t>(base, kQReadCount);
    uint32_t r = taken.load(std::memory_order_relaxed);
    if (r == written.load(std::memory_order_acquire)) return false;
    uint32_t i = r % kQueueEntries;
    c = client(i).load(std::memory_order_acquire);
    if (c < 0) return false;
    buffer = field<int32_t>(base, 8u * i + 4).load(std::memory_order_relaxed);
    client(i).store(kEmptyEntry, std::memory_order_relaxed);
    field<uint32_t>(base, kQRead).store((r + 1) % kQueueEntries, std::memory_order_relaxed);
    taken.store(r + 1, std::memory_order_release);
    return true;
  }
};

// A client's frame places and the state of the frame being cut into chunks.
struct ClientRecord {
  int number = 0;
  bool active = false;
  int buffers = 1;
  int priority = 1;
  uint32_t limit = 1;        // frame places per buffer
  uint32_t placeBytes = 0;
  uint8_t* memory = nullptr;  // control area then the places of every buffer
  int32_t typeWord[2] = {0, 0};
  // A two-buffer client: buffer 0 holds a file image of `fileBytes` (command 4), the frame
  // places follow it. `framesAt` is where the places start after the control area.
  uint32_t fileBytes = 0;
  uint32_t framesAt = 0;
  // Command 4 in progress: 0 open next, 1 writing, 2 close next.
  int fileStage = 0;
  uint32_t fileDone = 0;
  std::atomic<uint32_t> filesWritten{0};  // closed by the file output (the completion count)
  std::atomic<uint32_t> filesFailed{0};   // of those, the ones whose open, write or close failed
  uint32_t writeIndex = 0;           // the producer's
  uint32_t readIndex = 0;            // the handler's: the place of the next frame to start
  uint32_t startedFrames = 0;        // the handler's
  std::atomic<uint32_t> queuedFrames{0};   // counted by the producer once a frame is in place
  std::atomic<uint32_t> pendingFrames{0};  // queued and not yet released by the output
  // Chunking of the current frame.
  bool chunking = false;
  uint32_t place = 0, dataLength = 0, chunkIndex = 0, done = 0;
  uint8_t* placeAt(uint32_t p) const { return memory + kVexaClientArea + framesAt + static_cast<size_t>(placeBytes) * p; }
  // The queue entry of a frame: its place, or buffer 1 for a two-buffer client, whose
  // buffer 0 entries mean the file command.
  int32_t frameEntry(uint32_t p) const { return buffers == 2 ? 1 : static_cast<int32_t>(p); }
  bool isFileEntry(int32_t buffer) const { return buffers == 2 && buffer == 0; }
};

struct ReqQueue {
  uint32_t capacity = 0;
  TargetReq* requests = nullptr;
  std::atomic<uint32_t> read{0}, write{0};
};

struct Output {
  bool inUse = false;
  bool mainThread = true;
  std::atomic<uint32_t> wake{0};
  ReqQueue queue[2];
};

struct MainMemory {
  ClientRecord clients[kVexaClients];
};

struct State {
  uint8_t* sys = nullptr;
  int location[2] = {-1, -1};  // host, file
  bool timeoutExt = false;
  bool alreadyConnected = false;
  Output outputs[2];  // main thread, send thread
  MainMemory* main = nullptr;
  PriorityQueue queue[2];
  std::atomic<bool> closing{false};
  int countdown = 5;
  int filesResent = 0;
  std::atomic_flag handling = ATOMIC_FLAG_INIT;
};

State* state = nullptr;

// Main-memory registry: 253 model indexes, dense ids.
constexpr int kModels = 253;
struct Registry {
  bool initialised = false;
  int row[kModels];
  int ids[kModels];
  void* records[kModels][4];
} registry;

void freeOutputs(State* s) {
  for (auto& o : s->outputs)
    for (auto& q : o.queue) {
      delete[] q.requests;
      q.requests = nullptr;
    }
}

int sendSysEntry() { return TR_SendSysData(0); }

constexpr int kFirstAcqClient = 6;
std::atomic<vexa_tr::AcqProcessFn> acqProcess{nullptr};
std::atomic<vexa_tr::AcqReleaseFn> acqRelease{nullptr};
std::atomic<vexa_tr::AcqFinishFn> acqFinish{nullptr};

int processClient(int client, int buffer);

}  // namespace

namespace vexa_tr {

int hostLocation() { return state ? state->location[0] : -1; }
int fileLocation() { return state ? state->location[1] : -1; }

TargetReq* freeRequest(int location, int priority) {
  if (!state || location < 0 || location > 1) return nullptr;
  ReqQueue& q = state->outputs[location].queue[priority ? 1 : 0];
  if (!q.requests) return nullptr;
  TargetReq* r = &q.requests[q.write.load(std::memory_order_relaxed) % q.capacity];
  if (r->pending.load(std::memory_order_acquire)) return nullptr;
  r->segments = 0;
  r->hasFrame = 0;
  r->frame = nullptr;
  r->release = 0;
  r->failed = 0;
  return r;
}

int submit(int location, int priority, TargetReq* request) {
  Output& o = state->outputs[location];
  ReqQueue& q = o.queue[priority ? 1 : 0];
  request->pending.store(1, std::memory_order_release);
  if (o.mainThread) return execute(location, request);
  q.write.fetch_add(1, std::memory_order_release);
  o.wake.fetch_add(1, std::memory_order_release);
  return 0;
}

bool anyPending(int location, int priority) {
  if (!state || location < 0 || location > 1) return false;
  ReqQueue& q = state->outputs[location].queue[priority ? 1 : 0];
  for (uint32_t i = 0; q.requests && i < q.capacity; ++i)
    if (q.requests[i].pending.load(std::memory_order_acquire)) return true;
  return false;
}

std::atomic<uint32_t>* wakeCounter() { return state ? &state->outputs[1].wake : nullptr; }

bool runOneQueued() {
  if (!state) return false;
  for (int p = 1; p >= 0; --p) {
    ReqQueue& q = state->outputs[1].queue[p];
    if (!q.requests) continue;
    uint32_t r = q.read.load(std::memory_order_relaxed);
    if (r == q.write.load(std::memory_order_acquire)) continue;
    TargetReq* req = &q.requests[r % q.capacity];
    execute(1, req);
    q.read.store(r + 1, std::memory_order_release);
    return true;
  }
  return false;
}

void releaseFrame(int client, int buffer, bool failed) {
  if (!state) return;
  if (client == 0) {
    if (!state->sys) return;
    // A slot stays ready while its frame is sent (the host gets it with ready 1); once it is
    // released, a reader that reaches it before its next writer must not take it as ready.
    if (buffer >= 0 && static_cast<uint32_t>(buffer) < VexaSysMem_Limit(state->sys))
      field<uint8_t>(state->sys, kSlots + static_cast<size_t>(kSlotBytes) * static_cast<uint32_t>(buffer) + kFReady)
          .store(0, std::memory_order_release);
    field<uint32_t>(state->sys, kReleased).fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  if (!state->main || client >= kVexaClients) return;
  if (client >= kFirstAcqClient) {
    if (AcqReleaseFn release = acqRelease.load(std::memory_order_acquire)) release(client, buffer, failed);
    return;
  }
  ClientRecord& c = state->main->clients[client];
  if (c.isFileEntry(buffer)) {
    // The failure is counted first: whoever sees the completion also sees its outcome.
    if (failed) c.filesFailed.fetch_add(1, std::memory_order_acq_rel);
    c.filesWritten.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  c.pendingFrames.fetch_sub(1, std::memory_order_acq_rel);
}

void setAcquisitionHandlers(AcqProcessFn process, AcqReleaseFn release, AcqFinishFn finish) {
  acqProcess.store(process, std::memory_order_release);
  acqRelease.store(release, std::memory_order_release);
  acqFinish.store(finish, std::memory_order_release);
}

bool queueEntry(int client, int buffer) {
  return state && client >= 0 && client < kVexaClients && state->queue[TR_GetClientPriority(client)].push(client, buffer);
}

void startClosingNotification() {
  if (state) state->closing.store(true, std::memory_order_release);
}

}  // namespace vexa_tr

namespace {

// One chunk of the client's current frame to the host output.
int sendClientChunk(ClientRecord& c, int priority) {
  int loc = vexa_tr::hostLocation();
  TargetReq* req = vexa_tr::freeRequest(loc, priority);
  if (!req) return 16;
  uint8_t* frame = c.placeAt(c.place);
  uint32_t remaining = c.dataLength - c.done;
  uint32_t chunk = remaining < kVexaChunk ? remaining : kVexaChunk;
  bool more = chunk == kVexaChunk && remaining > kVexaChunk;
  req->destination = 0;
  req->client = static_cast<uint16_t>(c.number);
  req->buffer = static_cast<uint16_t>(c.place);
  req->hasFrame = 1;
  req->frame = frame;
  req->headerLength = kVexaClientHeader;
  req->segments = 1;
  req->segment[0] = {frame + kVexaClientHeader + c.done, chunk};
  req->chunkIndex = c.chunkIndex;
  req->last = more ? 0 : 1;
  req->length = kVexaClientHeader + chunk;
  req->release = more ? 0 : 1;
  c.done += chunk;
  c.chunkIndex++;
  if (!more) c.chunking = false;
  int r = vexa_tr::submit(loc, priority, req);
  // While chunks remain the entry goes back to the end of its queue: a big frame never
  // holds up the others for long.
  if (more) state->queue[priority].push(c.number, c.frameEntry(c.place));
  return r;
}

// Command 4: buffer 0's image into the file named in the control area, one file request
// per handling (open, chunks of at most 1400 bytes, close), so that a big image never holds
// up the other clients for long. The close carries the release flag: the file output counts
// the file written (and whether it failed) once it is closed.
int writeClientFile(ClientRecord& c) {
  int loc = vexa_tr::fileLocation();
  TargetReq* req = vexa_tr::freeRequest(loc, c.priority);
  if (!req) {
    state->queue[c.priority].push(c.number, 0);
    return 16;
  }
  req->destination = 1;
  req->client = static_cast<uint16_t>(c.number);
  req->buffer = 0;
  req->printLevel = 3;
  if (c.fileStage == 0) {
    req->fileOperation = 0;
    req->openMode = 0;
    req->segments = 2;
    req->segment[0] = {c.memory + kVexaClientPath, kVexaClientPathBytes};
    req->segment[1] = {c.memory + kVexaClientFileValue, 4};
    c.fileDone = 0;
    c.fileStage = c.fileBytes ? 1 : 2;
  } else if (c.fileStage == 1) {
    uint32_t remaining = c.fileBytes - c.fileDone;
    uint32_t chunk = remaining < kVexaChunk ? remaining : kVexaChunk;
    req->fileOperation = 1;
    req->segments = 1;
    req->segment[0] = {c.memory + kVexaClientArea + c.fileDone, chunk};
    c.fileDone += chunk;
    if (c.fileDone == c.fileBytes) c.fileStage = 2;
  } else {
    req->fileOperation = 4;
    req->release = 1;
    c.fileStage = 0;
  }
  const bool more = c.fileStage != 0;
  int r = vexa_tr::submit(loc, c.priority, req);
  if (more) state->queue[c.priority].push(c.number, 0);
  return r;
}

int processClient(int client, int buffer) {
  if (!state->main) return 14;
  ClientRecord& c = state->main->clients[client];
  if (!c.active || !c.memory) return 0;
  // Acquisition groups lay out their buffers themselves: frames, file open, blocks, close.
  if (client >= kFirstAcqClient) {
    vexa_tr::AcqProcessFn process = acqProcess.load(std::memory_order_acquire);
    return process ? process(client, buffer) : 0;
  }
  if (c.isFileEntry(buffer)) {
    if (c.typeWord[0] == 4) return writeClientFile(c);
    std::printf("Internal error: invalid target command %d.\n", c.typeWord[0]);
    return 0;
  }
  if (!c.chunking) {
    // An entry sends the next chunk of the client's current frame, or starts its oldest
    // queued frame: the frames of a client leave in the order they were queued. What was
    // started is counted here, not at the release: with the host output in the send thread
    // the previous frame may still be on its way, and must not be started twice.
    if (c.queuedFrames.load(std::memory_order_acquire) == c.startedFrames) return 0;
    uint32_t place = c.readIndex % c.limit;
    c.readIndex = (place + 1) % c.limit;
    ++c.startedFrames;
    uint8_t* frame = c.placeAt(place);
    uint32_t length;
    std::memcpy(&length, frame + 35, 4);
    if (length < kVexaClientHeader || length > c.placeBytes) length = kVexaClientHeader;
    c.place = place;
    c.dataLength = length - kVexaClientHeader;
    c.chunkIndex = 0;
    c.done = 0;
    c.chunking = true;
  }
  int type = c.typeWord[c.buffers == 2 ? 1 : 0];
  if (type != 0) {
    std::printf("Internal error: invalid target command %d.\n", type);
    c.chunking = false;
    vexa_tr::releaseFrame(client, buffer);
    return 0;
  }
  int r = sendClientChunk(c, c.priority);
  if (r == 16) state->queue[c.priority].push(client, c.frameEntry(c.place));
  return r;
}

}  // namespace

extern "C" {

int TR_GetClientPriority(int client) { return client >= 0 && client <= 5 ? 1 : 0; }

int VexaTargetRequest_Init(const TR_Init_Struct* init) {
  if (state) VexaTargetRequest_Close();
  if (!init) return 22;
  State* s = new (std::nothrow) State();
  if (!s) {
    VEXA_ERROR("VexaTargetRequest_Init: error allocating %d bytes of memory", static_cast<int>(sizeof(State)));
    return 12;
  }
  if (init->hostInThread > 1 || init->fileInThread > 1 || init->hostInThread < 0 || init->fileInThread < 0) {
    VEXA_ERROR("VexaTargetRequest_Init: invalid thread location");
    delete s;
    return 22;
  }
  s->sys = static_cast<uint8_t*>(init->sysMem);
  s->location[0] = init->hostInThread;
  s->location[1] = init->fileInThread;
  s->timeoutExt = init->timeoutExt != 0;
  s->alreadyConnected = init->alreadyConnected != 0;
  if (s->sys) {
    s->queue[0].base = s->sys + kQueue0;
    s->queue[1].base = s->sys + kQueue1;
  }
  for (int loc : s->location) {
    Output& o = s->outputs[loc];
    if (o.inUse) continue;
    o.inUse = true;
    o.mainThread = loc == 0;
    for (auto& q : o.queue) {
      q.capacity = loc == 0 ? 1 : kQueueEntries;
      q.requests = new (std::nothrow) TargetReq[q.capacity];
      if (!q.requests) {
        VEXA_ERROR("Error allocating %d bytes of memory", static_cast<int>(q.capacity * sizeof(TargetReq)));
        freeOutputs(s);
        delete s;
        return 12;
      }
    }
  }
  state = s;
  const void* outputs[2] = {&s->outputs[0], &s->outputs[1]};
  HSI_Init_Struct hsi{s->location, init->sendType, init->dataPort, static_cast<uint8_t>(init->timeoutExt != 0),
                      const_cast<void* const*>(outputs)};
  if (VexaHostSend_Init(&hsi) != 1) {
    VEXA_ERROR("VexaTargetRequest_Init: error initializing send interface");
    VexaTargetRequest_Close();
    return 32;
  }
  s->main = new (std::nothrow) MainMemory();
  if (!s->main) {
    VEXA_ERROR("VexaTargetRequest_Init: cannot allocate %d bytes for main memory", static_cast<int>(sizeof(MainMemory)));
    VexaTargetRequest_Close();
    return 12;
  }
  for (int i = 0; i < kVexaClients; ++i) {
    s->main->clients[i].number = i;
    s->main->clients[i].priority = TR_GetClientPriority(i);
    s->main->clients[i].limit = i < 6 ? static_cast<uint32_t>(kClientLimits[i]) : 1;
  }
  if (CS_SetMainMemory(0, 0, s->main) != 0) {
    VEXA_ERROR("VexaTargetRequest_Init: Main memory has already been initialized");
    VexaTargetRequest_Close();
    return 12;
  }
  VEXA_INFO_INIT("Requests to host will be sent from %s", s->location[0] ? "thread" : "main");
  VEXA_INFO_INIT("Requests to file will be sent from %s", s->location[1] ? "thread" : "main");
  if (s->outputs[1].inUse && SendThread_Start(init->priority) == -1) {
    VEXA_ERROR("Error starting Send Thread");
    VexaTargetRequest_Close();
    return 10;
  }
  // The system log file: opened for appending, announced to the host.
  if (s->sys) {
    TargetReq* req = vexa_tr::freeRequest(s->location[1], 1);
    if (req) {
      req->destination = 1;
      req->client = 0;
      req->fileOperation = 0;
      req->openMode = 1;
      req->printLevel = 0;
      vexa_tr::submit(s->location[1], 1, req);
    }
  }
  return 0;
}

int VexaTargetRequest_FinishInit(void) {
  if (!state) return 0;
  int connected = state->alreadyConnected ? 1 : VexaToHost_Connect();
  if (state->sys) field<uint8_t>(state->sys, kImmediate).store(1, std::memory_order_release);
  if (!connected) return 0;
  if (state->sys) {
    auto early = field<uint32_t>(state->sys, kEarlyWritten);
    auto taken = field<uint32_t>(state->sys, kEarlyTaken);
    int64_t end = nowMs() + VexaHostLink_Limits().drainMs;
    while (early.load(std::memory_order_acquire) != taken.load(std::memory_order_acquire) && nowMs() < end) {
      taken.fetch_add(1, std::memory_order_acq_rel);
      int r = TR_SendSysData(1);
      if (r == 16 || r == 11) sleepMs(10);
    }
  }
  if (state->outputs[1].inUse) {
    int64_t end = nowMs() + (state->timeoutExt ? 300000 : 30000);
    while (vexa_tr::anyPending(1, 1)) {
      if (nowMs() >= end) {
        VEXA_ERROR("VexaTargetRequest_FinishInit: timed out waiting for send to finish");
        return 0;
      }
      sleepMs(100);
    }
  }
  return 1;
}

int VexaTargetRequest_Handle(long count, long*) {
  if (!state) return 14;
  if (count == 0 || (count < 0 && count != -1)) return 0;
  // One handler at a time: the step loop and a printing thread may both flush.
  if (state->handling.test_and_set(std::memory_order_acquire)) return 16;
  int result = 11;
  for (int n = 0; n < 10; ++n) {
    if (state->closing.load(std::memory_order_acquire)) {
      if (state->countdown == 0) {
        state->countdown = 5;
        VexaSendSysAsyncFeedback(21);
      } else {
        --state->countdown;
      }
    }
    int32_t client = 0, buffer = 0;
    if (!state->queue[1].pop(client, buffer) && !state->queue[0].pop(client, buffer)) {
      result = 3;
      break;
    }
    int r = client == 0 ? sendSysEntry() : (client < kVexaClients ? processClient(client, buffer) : 0);
    if (r != 0) {
      result = r;
      break;
    }
  }
  state->handling.clear(std::memory_order_release);
  return result;
}

int VexaSendSysAsyncFeedback(int code) {
  VexaSysRecord rec{static_cast<uint16_t>(code), -1, 0, 1, 0, 0, 0, 0};
  return CS_RequestSysSendData(&rec, nullptr, 0);
}

void VexaTargetRequest_Close(void) {
  State* s = state;
  if (!s) return;
  const int64_t budget = s->timeoutExt ? 300000 : VexaHostLink_Limits().drainMs;
  int64_t end = nowMs() + budget;
  auto drain = [&](long sleepAfterBusy) {
    for (;;) {
      int r = VexaTargetRequest_Handle(-1, nullptr);
      if (r == 16) sleepMs(sleepAfterBusy);
      else if (r == 3 && s->filesResent < vexa_tr::recordedFileCount()) vexa_tr::resendRecordedFile(s->filesResent++);
      else if (r != 0 && r != 11) break;
      if (nowMs() >= end) break;
    }
  };
  if (s->main) {
    // Acquisition files still open get their final header and are closed by this drain.
    if (vexa_tr::AcqFinishFn finish = acqFinish.load(std::memory_order_acquire)) finish();
    drain(10);
    if (s->outputs[1].inUse && !s->outputs[0].inUse) {
      for (int p = 0; p < 2; ++p) {
        VEXA_INFO_RUN("Purging target requests priority %d ...", p);
        for (int polls = 1; vexa_tr::anyPending(1, p) && nowMs() < end; ++polls) {
          sleepMs(10);
          if (polls % 6 == 0) {
            VexaSendSysAsyncFeedback(21);
            VexaTargetRequest_Handle(-1, nullptr);
          }
        }
        VEXA_INFO_RUN("Done purging target requests priority %d.", p);
      }
    }
    VEXA_NOTICE("Reset done");
    VexaSendSysAsyncFeedback(22);
    s->closing.store(false, std::memory_order_release);
    drain(100);
    if (s->outputs[1].inUse) {
      while (vexa_tr::anyPending(1, 1)) {
        if (nowMs() >= end) {
          std::printf("Timed out waiting for send to finish.\n");
          break;
        }
        sleepMs(10);
      }
    }
  }
  const bool threadGone = !s->outputs[1].inUse || SendThread_Stop(s->timeoutExt ? 300 : 10) == 1;
  VexaHostSend_Close();
  if (s->main) {
    for (auto& c : s->main->clients) std::free(c.memory);
    CS_SetMainMemory(0, 0, nullptr);
  }
  state = nullptr;
  // A send thread that did not stop still reads the queues: they stay allocated.
  if (!threadGone) return;
  delete s->main;
  freeOutputs(s);
  delete s;
}

int VexaTargetRequest_SetClientBuf(int location, unsigned client) {
  if (client >= static_cast<unsigned>(kVexaClients) || location < 0 || location > 1) return 22;
  if (!state || !state->outputs[location].inUse) return 2;
  return 0;
}

// ---- client registry ----

int CS_SetMainMemory(int modelIndex, int id, void* record) {
  if (modelIndex < 0 || modelIndex >= kModels || id < 0 || id >= 4) return -1;
  if (!registry.initialised) {
    for (int i = 0; i < kModels; ++i) registry.row[i] = -1, registry.ids[i] = 1;
    registry.initialised = true;
  }
  if (!record) {  // forget (our close)
    registry.records[modelIndex][id] = nullptr;
    return 0;
  }
  registry.row[modelIndex] = modelIndex;
  if (registry.records[modelIndex][id] && registry.records[modelIndex][id] != record) {
    std::printf("CS_SetMainMemory: overlaying pointer (was %p, new is %p  oldState = %d), freeing old\n",
                registry.records[modelIndex][id], record, 1);
  }
  registry.records[modelIndex][id] = record;
  return 0;
}

void* CS_GetMainMemory(int modelIndex, int id) {
  if (!registry.initialised || modelIndex < 0 || modelIndex >= kModels || id < 0 || id >= 4 ||
      !registry.records[modelIndex][id])
    return reinterpret_cast<void*>(-1);
  return registry.records[modelIndex][id];
}

void* CS_GetClientMainMemory(int modelIndex, int id) {
  void* m = CS_GetMainMemory(modelIndex, id);
  return m == reinterpret_cast<void*>(-1) ? nullptr : m;
}

int CS_Register(int modelIndex, int id, CS_Connection* c, int allocate) {
  void* m = CS_GetClientMainMemory(modelIndex, id);
  if (!c || !m || c->client < 1 || c->client >= kVexaClients) return -1;
  auto* main = static_cast<MainMemory*>(m);
  ClientRecord& rec = main->clients[c->client];
  c->mainMemory = m;
  c->clientRecord = &rec;
  c->queue = nullptr;
  rec.active = true;
  rec.buffers = c->buffersCount == 2 ? 2 : 1;
  c->registered = 1;
  if (allocate && CS_SetBufferSize(c, m) != 0) return -12;
  return 0;
}

int CS_SetBufferSize(CS_Connection* c, void* m) {
  if (!m) {
    VEXA_ERROR("Internal error: Main memory must be set before call of CS_SetBufferSize.");
    return -8;
  }
  if (!c || !c->clientRecord) {
    VEXA_WARNING("SetBufferSize: Nothing to do! (NONE ACTIVE CONNECTION)");
    return 0;
  }
  ClientRecord& rec = *static_cast<ClientRecord*>(c->clientRecord);
  if (c->bufferSize <= 0) return -8;
  uint32_t placeBytes = static_cast<uint32_t>(c->bufferSize) / rec.limit;
  if (rec.memory && placeBytes == rec.placeBytes) {
    VEXA_WARNING("Same memory size (%d) requested!", c->bufferSize);
    return 0;
  }
  std::free(rec.memory);
  size_t bytes = static_cast<size_t>(c->bufferSize) * static_cast<size_t>(rec.buffers) + 554;
  rec.memory = static_cast<uint8_t*>(std::calloc(1, bytes));
  if (!rec.memory) {
    VEXA_ERROR("Unable to allocate %d bytes of memory for client #%d", static_cast<int>(bytes), rec.number);
    rec.placeBytes = 0;
    return -8;
  }
  VEXA_INFO_INIT("DATA MEM allocated: %d bytes for client %d", static_cast<int>(bytes), rec.number);
  rec.placeBytes = placeBytes;
  rec.fileBytes = rec.framesAt = 0;
  rec.fileStage = 0;
  rec.writeIndex = rec.readIndex = rec.startedFrames = 0;
  rec.pendingFrames = 0;
  rec.queuedFrames = 0;
  for (int b = 0; b < rec.buffers; ++b) c->buffers[b] = rec.memory + kVexaClientArea + static_cast<size_t>(b) * c->bufferSize;
  return 0;
}

int CS_RequestSendData(uint8_t* frame, CS_Connection* c) {
  if (!c || !c->clientRecord || !state) {
    VEXA_ERROR("Client %d: not connected to shared memory.", c ? c->client : -1);
    return -8;
  }
  ClientRecord& rec = *static_cast<ClientRecord*>(c->clientRecord);
  uint32_t pending = rec.pendingFrames.load(std::memory_order_acquire);
  if (pending >= rec.limit) {
    VEXA_ERROR("Client %d: buffer full. %d request waiting (max request queue=%d)", rec.number,
               static_cast<int>(pending), static_cast<int>(rec.limit));
    return -7;
  }
  uint32_t length;
  std::memcpy(&length, frame + 35, 4);
  if (length < kVexaClientHeader || length > rec.placeBytes) {
    VEXA_ERROR("Client %d: frame of %u bytes does not fit its place of %u bytes", rec.number, length, rec.placeBytes);
    return -7;
  }
  VEXA_INFO_INIT("Send data request for client %d (Queue=%d)", rec.number, rec.priority);
  uint16_t hdr = 39, client = static_cast<uint16_t>(rec.number);
  std::memcpy(frame, &hdr, 2);
  std::memcpy(frame + 2, &client, 2);
  uint32_t step = static_cast<uint32_t>(VexaStepCount());
  std::memcpy(frame + 31, &step, 4);
  uint32_t place = rec.writeIndex;
  std::memcpy(rec.placeAt(place), frame, length);
  rec.writeIndex = (rec.writeIndex + 1) % rec.limit;
  rec.pendingFrames.fetch_add(1, std::memory_order_acq_rel);
  rec.queuedFrames.fetch_add(1, std::memory_order_release);
  if (!state->queue[rec.priority].push(rec.number, rec.frameEntry(place))) return -7;
  return 0;
}

bool CS_ClientQueueFull(const CS_Connection* c) {
  if (!c || !c->clientRecord || !state) return false;
  const ClientRecord& rec = *static_cast<const ClientRecord*>(c->clientRecord);
  return rec.pendingFrames.load(std::memory_order_acquire) >= rec.limit;
}

int CS_SetFileBuffer(CS_Connection* c, uint32_t fileBytes) {
  if (!c || !c->clientRecord) return -8;
  ClientRecord& rec = *static_cast<ClientRecord*>(c->clientRecord);
  if (rec.buffers != 2 || !rec.memory || c->bufferSize <= 0 || fileBytes > static_cast<uint32_t>(c->bufferSize)) return -8;
  rec.fileBytes = fileBytes;
  rec.framesAt = fileBytes;
  rec.placeBytes = (static_cast<uint32_t>(c->bufferSize) - fileBytes) / rec.limit;
  rec.typeWord[0] = 4;
  rec.typeWord[1] = 0;
  c->buffers[0] = rec.memory + kVexaClientArea;
  c->buffers[1] = rec.memory + kVexaClientArea + fileBytes;
  return 0;
}

uint8_t* CS_ClientControlArea(CS_Connection* c) {
  if (!c || !c->clientRecord) return nullptr;
  return static_cast<ClientRecord*>(c->clientRecord)->memory;
}

int CS_RequestWriteFile(CS_Connection* c) {
  if (!c || !c->clientRecord || !state) {
    VEXA_ERROR("Client %d: not connected to shared memory.", c ? c->client : -1);
    return -8;
  }
  ClientRecord& rec = *static_cast<ClientRecord*>(c->clientRecord);
  if (rec.buffers != 2 || rec.typeWord[0] != 4) return -8;
  if (!state->queue[rec.priority].push(rec.number, 0)) return -7;
  return 0;
}

void CS_FileCounts(CS_Connection* c, uint32_t* written, uint32_t* failed) {
  uint32_t w = 0, f = 0;
  if (c && c->clientRecord) {
    const ClientRecord& rec = *static_cast<const ClientRecord*>(c->clientRecord);
    w = rec.filesWritten.load(std::memory_order_acquire);
    f = rec.filesFailed.load(std::memory_order_acquire);
  }
  if (written) *written = w;
  if (failed) *failed = f;
}

void VexaWaitForRequestDone(ZQ_FLAG* flag) {
  if (!flag) return;
  while (flag->queued.load(std::memory_order_acquire) == flag->done.load(std::memory_order_acquire)) {
    VexaTargetRequest_Handle(-1, nullptr);
    sleepMs(1);
  }
  flag->done.fetch_add(1, std::memory_order_acq_rel);
}

}  // extern "C"
