#include "blocks/sfun_async_blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "blocks/AsyncCtrl.h"
#include "blocks/AsyncShmLayout.h"
#include "blocks/BlockParams.h"
#include "blocks/genAsyncCtrl.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"
#include "rtbase/VexaUtils.h"
#include "system/threads/VexaMutex24.h"
#include "system/threads/VexaSem16.h"

using namespace asyncshm;

namespace {

enum class Kind { Send, Recv };

template <class T>
T* record(SimStruct* S) {
  return ssGetPWork(S) ? static_cast<T*>(ssGetPWork(S)[0]) : nullptr;
}

void commonSizes(SimStruct* S, int minParams, const char* tooFew) {
  if (ssGetSFcnParamsCount(S) < minParams) {
    ssSetNumSFcnParams(S, minParams);
    ssSetErrorStatus(S, tooFew);
    return;
  }
  ssSetNumSFcnParams(S, ssGetSFcnParamsCount(S));
  ssSetNumContStates(S, 0);
  ssSetNumDiscStates(S, 0);
}

void sampleTimes(SimStruct* S) {
  ssSetSampleTime(S, 0, INHERITED_SAMPLE_TIME);
  ssSetOffsetTime(S, 0, FIXED_IN_MINOR_STEP_OFFSET);
}

// Reals at first..first+4, texts after them, extras from minParams on.
bool readCommon(SimStruct* S, AsyncBlockCommon& c, int firstReal, int minParams) {
  c.ctrlId = blocks::idParam(S, 0);
  for (int i = 0; i < 5; ++i) c.reals[i] = blocks::param(S, firstReal + i);
  for (int i = 0; i < 5; ++i) rt_mxGetString(ssGetSFcnParam(S, firstReal + 5 + i), c.texts[i], sizeof c.texts[i]);
  c.extraCount = ssGetSFcnParamsCount(S) - minParams;
  if (c.extraCount > 0) {
    c.extras = static_cast<double*>(std::calloc(static_cast<size_t>(c.extraCount), sizeof(double)));
    if (!c.extras) return false;
    for (int i = 0; i < c.extraCount; ++i) c.extras[i] = blocks::param(S, minParams + i);
  }
  return true;
}

// Maps the controller's memory and finds this block's area and extra list from the in-process
// registry: the offsets in the memory's header are the other process's to scribble on.
bool setUpArea(AsyncBlockCommon& c, Kind kind, uint32_t& extraList) {
  int32_t size = 0;
  if (!c.registered || GetCtrlMemorySize(c.ctrlId, &size) != 0) return false;
  char name[260];
  const Layout l = AsyncCtrlLayout(c.ctrlId);
  if (!AsyncShmName(c.ctrlId, name) || !l.valid) {
    VEXA_ERROR("Cannot open shared memory");
    return false;
  }
  int fd = -1;
  void* base = VexaShMemInit(name, static_cast<size_t>(size), &fd, 0);
  if (base == MAP_FAILED) {
    VEXA_ERROR("Cannot open shared memory");
    return false;
  }
  if (fd >= 0) close(fd);  // the mapping stays
  VEXA_TRACE("Shared memory opened");
  c.shm = static_cast<unsigned char*>(base);
  c.shmSize = static_cast<uint32_t>(size);
  const auto& areas = kind == Kind::Send ? l.send : l.recv;
  const auto& lists = kind == Kind::Send ? l.sendExtra : l.recvExtra;
  c.area = c.shm + areas[c.index];
  extraList = lists[c.index];
  if (AsyncCtrlNode* node = AsyncCtrlFind(c.ctrlId)) c.peer = static_cast<AsyncPeer*>(node->peer);
  return true;
}

void writeParams(AsyncBlockCommon& c, uint32_t reals, uint32_t texts) {
  for (int i = 0; i < 5; ++i) put<double>(c.area, reals + 8 * i, c.reals[i]);
  for (int i = 0; i < 5; ++i) std::memcpy(c.area + texts + kTextSlot * i, c.texts[i], kTextSlot);
}

void writeExtras(AsyncBlockCommon& c, uint32_t list, bool withCount) {
  if (withCount) put<int32_t>(c.shm, list, c.extraCount > 0 ? c.extraCount : 0);
  for (int i = 0; i < c.extraCount; ++i) put<double>(c.shm, list + 4 + 8 * i, c.extras[i]);
}

// A wait that gave up: the exchange of this step is lost. A process that is gone is reported
// once and its later exchanges are skipped without waiting.
void lost(AsyncBlockCommon& c, const char* what) {
  ++c.lostExchanges;
  if (!c.peerLost && !AsyncPeerAlive(c.peer)) {
    c.peerLost = true;
    VEXA_ERROR("%s icon %u: the asynchronous process is gone; its exchanges are skipped", what, c.blockId);
  }
}

// record: the block's own record, which its registered callbacks were given.
void terminateCommon(AsyncBlockCommon* c, void* record) {
  if (!c) return;
  VexaIoUnregister(record);
  if (c->shm) munmap(c->shm, c->shmSize);
  std::free(c->extras);
}

// ---- send ----

void sendSizes(SimStruct* S) {
  commonSizes(S, 13, "Too few parameters provided, expects at least 13 parameters.");
  if (ssGetSFcnParamsCount(S) < 13) return;
  if (!ssSetNumInputPorts(S, 2)) return;
  ssSetInputPortWidth(S, 0, 1);
  ssSetInputPortWidth(S, 1, DYNAMICALLY_SIZED);
  ssSetInputPortDirectFeedThrough(S, 0, 1);
  ssSetInputPortDirectFeedThrough(S, 1, 1);
  if (!ssSetNumOutputPorts(S, 1)) return;
  ssSetOutputPortWidth(S, 0, 1);
  blocks::declareRecordWork(S, 18);
}

void sendConditions(SimStruct* S) {
  if (!tembrastruct || !ssGetPWork(S) || record<SendAsyncData>(S)) return;
  auto* d = static_cast<SendAsyncData*>(std::calloc(1, sizeof(SendAsyncData)));
  if (!d) return;
  ssGetPWork(S)[0] = d;
  d->c.width = ssGetInputPortWidth(S, 1);
  d->c.blockId = static_cast<uint32_t>(blocks::intParam(S, 1));
  d->waitMode = static_cast<uint8_t>(blocks::intParam(S, 2) - 1);
  d->dataIn = ssGetInputPortRealSignalPtrs(S, 1);
  d->triggerIn = ssGetInputPortRealSignalPtrs(S, 0);
  d->replyOut = ssGetOutputPortRealSignal(S, 0);
  d->data = static_cast<double*>(std::calloc(static_cast<size_t>(d->c.width > 0 ? d->c.width : 1), sizeof(double)));
  const bool ok = readCommon(S, d->c, 3, 13) && d->data && d->c.width > 0;
  d->c.initFailed = 0;
  if (!ok || VexaInit_sendAsync(d) == -1) {
    VEXA_ERROR("ZqSendAsync icon: Initialization ERROR");
    VexaSetErrorStatus(3, "sfun_send_async");
    d->c.initFailed = 1;
  }
}

bool envSet(const char* name) { return std::getenv(name) != nullptr; }

// Decimal integer of a whole text; false for junk.
bool parseInt(const char* text, long& value) {
  if (!text || !text[0]) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end && *end == '\0';
}

int32_t sendDecimation(SendAsyncData* d) {
  const char* decimation = std::getenv("MIL1553_RT_SEND_DECIMATION");
  const char* first = d->c.texts[0];
  if (!decimation || std::strncmp(first, "RT_SEND", std::strlen(first)) != 0) return 0;
  if (const char* skip = std::getenv("MIL1553_RT_SEND_SKIP_DECIMATION"); skip && skip[0]) {
    const char* p = skip;
    while (*p) {
      char* end = nullptr;
      const long v = std::strtol(p, &end, 10);
      if (end == p) break;
      if (static_cast<double>(v) == d->c.reals[0]) {
        VEXA_INFO_INIT("MIL1553_RT_SEND_DECIMATION declared: Skipping RT %ld", v);
        return 0;
      }
      p = *end == ',' ? end + 1 : end;
      if (*end != ',') break;
    }
  }
  long v = 0;
  if (!parseInt(decimation, v) || v < 1 || v > 0x7FFFFFFF) {
    VEXA_INFO_INIT("MIL1553_RT_SEND_DECIMATION declared: Value must be at least 1. No decimation will be used.");
    return 0;
  }
  VEXA_INFO_INIT("MIL1553_RT_SEND_DECIMATION declared: Send Async block using decimation of %ld", v);
  return static_cast<int32_t>(v - 1);
}

void sendOutputs(SimStruct* S, int_T) {
  SendAsyncData* d = record<SendAsyncData>(S);
  if (!d || !d->c.area || d->c.initFailed) return;
  const int w = d->c.width;
  for (int i = 0; i < w; ++i) d->data[i] = *d->dataIn[i];
  d->trigger = *d->triggerIn[0];
  unsigned char* a = d->c.area;
  const int32_t D = d->decimation;
  if (d->decimationCounter != D) {
    if (D != 0) put<int32_t>(a, kSendDecimationCounter, ++d->decimationCounter);
    return;
  }
  if (D != 0) put<int32_t>(a, kSendDecimationCounter, d->decimationCounter = 0);
  if (d->c.peerLost) {
    ++d->c.lostExchanges;
    return;
  }
  VexaSem16* posted = vx_sem_slot(d->c.shm + kPostedSem);
  VexaSem16* ready = vx_sem_slot(a + kSendReadySem);
  AsyncPeer* peer = d->c.peer;
  const bool send = d->trigger > 0.5;
  if (d->optimized) {
    if (send && d->waitMode == 1 && AsyncPeerWait(peer, ready) != 0) return lost(d->c, "SendAsync");
    if (AsyncPeerLock(peer, a + kSendMutex) != 0) return lost(d->c, "SendAsync");
    *d->replyOut = get<double>(a, kSendReply);
    if (send) std::memcpy(a + kSendData, d->data, 8 * static_cast<size_t>(w));
    vx_mutex24_unlock(a + kSendMutex);
    if (!send) return;
    put<uint32_t>(a, kSendWriteCounter, get<uint32_t>(a, kSendWriteCounter) + 1u);
    vx_sem_post(posted);
    if (d->waitMode == 2 && AsyncPeerWait(peer, ready) != 0) return lost(d->c, "SendAsync");
    return;
  }
  VexaSem16* lock = vx_sem_slot(a + kSendLockSem);
  if (send) {
    if (AsyncPeerWait(peer, lock) != 0) return lost(d->c, "SendAsync");
    std::memcpy(a + kSendData, d->data, 8 * static_cast<size_t>(w));
    vx_sem_post(lock);
    if (d->waitMode == 1 && AsyncPeerWait(peer, ready) != 0) return lost(d->c, "SendAsync");
    vx_sem_post(vx_sem_slot(a + kSendPostedSem));
    vx_sem_post(posted);
    if (d->waitMode == 2 && AsyncPeerWait(peer, ready) != 0) return lost(d->c, "SendAsync");
  }
  if (AsyncPeerWait(peer, lock) != 0) return lost(d->c, "SendAsync");
  *d->replyOut = get<double>(a, kSendReply);
  vx_sem_post(lock);
}

void sendTerminate(SimStruct* S) {
  SendAsyncData* d = record<SendAsyncData>(S);
  if (!d) return;
  if (!d->c.initFailed) VexaClose_sendAsync();
  terminateCommon(&d->c, d);
  std::free(d->data);
  std::free(d);
  ssGetPWork(S)[0] = nullptr;
}

// ---- receive ----

void recvSizes(SimStruct* S) {
  commonSizes(S, 12, "Too few parameters provided, expects at least 12 parameters.");
  if (ssGetSFcnParamsCount(S) < 12) return;
  if (!ssSetNumInputPorts(S, 1)) return;
  ssSetInputPortWidth(S, 0, 1);
  ssSetInputPortDirectFeedThrough(S, 0, 1);
  if (!ssSetNumOutputPorts(S, 3)) return;
  ssSetOutputPortWidth(S, 0, 1);
  ssSetOutputPortWidth(S, 1, 1);
  ssSetOutputPortWidth(S, 2, DYNAMICALLY_SIZED);
  blocks::declareRecordWork(S, 18);
}

void recvConditions(SimStruct* S) {
  if (!tembrastruct || !ssGetPWork(S) || record<RecvAsyncData>(S)) return;
  auto* d = static_cast<RecvAsyncData*>(std::calloc(1, sizeof(RecvAsyncData)));
  if (!d) return;
  ssGetPWork(S)[0] = d;
  d->c.width = ssGetOutputPortWidth(S, 2);
  d->c.blockId = blocks::u32Param(S, 1);
  d->inputIn = ssGetInputPortRealSignalPtrs(S, 0);
  for (int p = 0; p < 3; ++p) d->out[p] = ssGetOutputPortRealSignal(S, p);
  const bool ok = readCommon(S, d->c, 2, 12) && d->c.width > 0;
  d->c.initFailed = 0;
  if (!ok || VexaInit_recvAsync(d) == -1) {
    VEXA_ERROR("ZqRecvAsync icon: Initialization ERROR");
    VexaSetErrorStatus(3, "sfun_recv_async");
    d->c.initFailed = 1;
  }
}

void recvOutputs(SimStruct* S, int_T) {
  RecvAsyncData* d = record<RecvAsyncData>(S);
  if (!d || !d->c.area || d->c.initFailed) return;
  d->input = *d->inputIn[0];
  if (d->c.peerLost) {
    ++d->c.lostExchanges;
    return;
  }
  unsigned char* a = d->c.area;
  VexaSem16* lock = vx_sem_slot(a + kRecvLockSem);
  if (AsyncPeerWait(d->c.peer, lock) != 0) return lost(d->c, "RecvAsync");
  *d->out[0] = get<double>(a, kRecvStatus1);
  const double status2 = get<double>(a, kRecvStatus2);
  *d->out[1] = status2;
  if (status2 == 2.0) put<double>(a, kRecvStatus2, 0.0);
  put<double>(a, kRecvInput, d->input);
  std::memcpy(d->out[2], a + kRecvData, 8 * static_cast<size_t>(d->c.width));
  put<int32_t>(a, kRecvNewData, 0);
  vx_sem_post(lock);
}

void recvTerminate(SimStruct* S) {
  RecvAsyncData* d = record<RecvAsyncData>(S);
  if (!d) return;
  if (!d->c.initFailed) VexaClose_recvAsync();
  terminateCommon(&d->c, d);
  std::free(d);
  ssGetPWork(S)[0] = nullptr;
}

}  // namespace

extern "C" {

void sfun_send_async(SimStruct* S) {
  ssSetmdlInitializeSizes(S, sendSizes);
  ssSetmdlInitializeSampleTimes(S, sampleTimes);
  ssSetmdlInitializeConditions(S, sendConditions);
  ssSetmdlOutputs(S, sendOutputs);
  ssSetmdlTerminate(S, sendTerminate);
}

void sfun_recv_async(SimStruct* S) {
  ssSetmdlInitializeSizes(S, recvSizes);
  ssSetmdlInitializeSampleTimes(S, sampleTimes);
  ssSetmdlInitializeConditions(S, recvConditions);
  ssSetmdlOutputs(S, recvOutputs);
  ssSetmdlTerminate(S, recvTerminate);
}

int VexaInit_sendAsync(SendAsyncData* d) {
  Register_CB_Init(d, CB_AfterInit_SendRegisterIcon, 1, 0.0);
  Register_CB_Init(d, CB_AfterInit_SendAddData, 3, 0.0);
  return 0;
}

int VexaInit_recvAsync(RecvAsyncData* d) {
  Register_CB_Init(d, CB_AfterInit_RecvRegisterIcon, 1, 0.0);
  Register_CB_Init(d, CB_AfterInit_RecvAddData, 3, 0.0);
  return 0;
}

int VexaClose_sendAsync(void) { return 0; }
int VexaClose_recvAsync(void) { return 0; }

void CB_AfterInit_SendRegisterIcon(void* p) {
  auto* d = static_cast<SendAsyncData*>(p);
  const int r = AddAsyncSend2(d->c.ctrlId, d->c.width, &d->c.index, d->c.blockId, d->c.extraCount > 0 ? d->c.extraCount : 0);
  if (r == -1)
    VEXA_ERROR("SendAsync icon %d: No Asynchronous Controller found with ID %d", static_cast<int>(d->c.blockId), d->c.ctrlId);
  if (r == -2)
    VEXA_ERROR("SendAsync icon %d: A Send icon with ID %d already exist", static_cast<int>(d->c.blockId),
               static_cast<int>(d->c.blockId));
  if (r != 0) VexaSetErrorStatus(42, "SendRegisterIcon");
  d->c.registered = r == 0;
}

void CB_AfterInit_RecvRegisterIcon(void* p) {
  auto* d = static_cast<RecvAsyncData*>(p);
  const int r = AddAsyncRecv2(d->c.ctrlId, d->c.width, &d->c.index, d->c.blockId, d->c.extraCount > 0 ? d->c.extraCount : 0);
  if (r == -1)
    VEXA_ERROR("RecvAsync icon %d: No Asynchronous Controller found with ID %d", static_cast<int>(d->c.blockId), d->c.ctrlId);
  if (r == -2) VEXA_ERROR("RecvAsync icon %d: A Recv icon with ID 0x%x already exist", static_cast<int>(d->c.blockId), d->c.blockId);
  if (r != 0) VexaSetErrorStatus(42, "RecvRegisterIcon");
  d->c.registered = r == 0;
}

void CB_AfterInit_SendAddData(void* p) {
  auto* d = static_cast<SendAsyncData*>(p);
  uint32_t list = 0;
  if (!setUpArea(d->c, Kind::Send, list)) return;
  unsigned char* a = d->c.area;
  put<uint32_t>(a, kSendBlockId, d->c.blockId);
  put<double>(a, kSendReply, 0.0);
  a[kSendWaitMode] = d->waitMode;
  writeParams(d->c, kSendReals, kSendTexts);
  writeExtras(d->c, list, true);
  vx_sem_slot_init(a + kSendPostedSem, 0);
  vx_sem_slot_init(a + kSendLockSem, 1);
  const bool optimized = envSet("ASYNC_SEND_OPTIMIZE");
  d->optimized = optimized;
  put<int32_t>(a, kSendOptimized, optimized ? 1 : 0);
  if (optimized) VEXA_INFO_INIT("ASYNC_SEND_OPTIMIZE declared: Send Async block using optimizations");
  else VEXA_INFO_INIT("ASYNC_SEND_OPTIMIZE undeclared:Send Async block not using optimizations");
  const int32_t D = sendDecimation(d);
  d->decimation = D;
  d->decimationCounter = D;
  put<int32_t>(a, kSendDecimation, D);
  put<int32_t>(a, kSendDecimationCounter, D);
  put<int32_t>(a, kSendWriteCounter, 0);
  vx_mutex24_init(a + kSendMutex);
  if (d->waitMode == 1) vx_sem_slot_init(a + kSendReadySem, 1);
  if (d->waitMode == 2) vx_sem_slot_init(a + kSendReadySem, 0);
}

void CB_AfterInit_RecvAddData(void* p) {
  auto* d = static_cast<RecvAsyncData*>(p);
  uint32_t list = 0;
  if (!setUpArea(d->c, Kind::Recv, list)) return;
  unsigned char* a = d->c.area;
  put<uint32_t>(a, kRecvBlockId, d->c.blockId);
  put<double>(a, kRecvStatus1, 0.0);
  put<double>(a, kRecvStatus2, 0.0);
  put<int32_t>(a, kRecvNewData, 0);
  writeParams(d->c, kRecvReals, kRecvTexts);
  writeExtras(d->c, list, false);
  vx_sem_slot_init(a + kRecvLockSem, 1);
}

}  // extern "C"
