// The real-time link framework: declaration, medium choice, set-up exchanges, binding and
// the per-step transfer calls.
#include "comm/CommRt.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/CommRtDolphin.h"
#include "comm/ControlSocket.h"
#include "comm/VexaMonitoring.h"
#include "rtbase/NodeMap.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

extern "C" {
CommRtXferList* pSendsRt = nullptr;
CommRtXferList* pRecvsRt = nullptr;
CommRtXferList* pSendLists[kCommRtMedia] = {};
CommRtXferList* pRecvLists[kCommRtMedia] = {};
}

namespace {
CommRtUserLayer* pUserCommRtLayer = nullptr;
constexpr double kNoBase = 999999.99;

int outOfMemory() {
  VEXA_ERROR("Insufficient memory");
  return 12;
}

// The peer's own number when it stands for a node in a second role.
int reducedNode(int node) { return logNodeMax > 0 && node > logNodeMax ? node - logNodeMax : node; }

// Calls per transfer: a period over the base period, rounded; 1 when either is unusable.
uint16_t ratioOf(double period, double base) {
  double r = base > 0 && period > 0 ? period / base + 0.5 : 1;
  return r >= 1 && r < 65536 ? static_cast<uint16_t>(r) : 1;
}

bool sameHost(int peer) {
  const char* own = GetHostNameFromLogNode(VexaLogicalNode);
  std::string mine = own ? own : "";
  const char* other = GetHostNameFromLogNode(reducedNode(peer));
  return !mine.empty() && other && mine == other;
}

int declare(CommRtXferList** list, CommRtConn* conn, int node, const CommRtBlockList* blocks) {
  uint32_t before = conn->dataDescr ? conn->dataDescr->totalSize : 0;
  if (int rc = CommRtBlkListAppendList(blocks, &conn->dataDescr)) return rc;
  conn->decimation = conn->stepCount = 0;
  conn->node = static_cast<uint16_t>(node);
  uint32_t added = conn->dataDescr->totalSize - before;
  CommRtXferList* l = *list;
  if (!l) {
    l = static_cast<CommRtXferList*>(std::calloc(1, sizeof *l));
    if (!l) return outOfMemory();
    *list = l;
  }
  for (uint16_t i = 0; i < l->count; ++i)
    if ((node == 0 && l->conns[i] == conn) || (node != 0 && l->conns[i]->node == node)) {
      l->totalSize += added;
      return 0;
    }
  auto* grown = static_cast<CommRtConn**>(std::realloc(l->conns, (l->count + 1u) * sizeof(CommRtConn*)));
  if (!grown) return outOfMemory();
  l->conns = grown;
  l->conns[l->count++] = conn;
  l->totalSize += added;
  return 0;
}

// Splits a list by medium into lists[1..10].
int split(const CommRtXferList* all, CommRtXferList** lists) {
  for (int m = 0; m < kCommRtMedia; ++m) lists[m] = nullptr;
  if (!all) return 0;
  for (uint16_t i = 0; i < all->count; ++i) {
    CommRtConn* c = all->conns[i];
    if (c->medium < 1 || c->medium >= kCommRtMedia) continue;
    CommRtXferList*& l = lists[c->medium];
    if (!l) {
      l = static_cast<CommRtXferList*>(std::calloc(1, sizeof *l));
      if (l) l->conns = static_cast<CommRtConn**>(std::calloc(all->count, sizeof(CommRtConn*)));
      if (!l || !l->conns) return outOfMemory();
    }
    l->conns[l->count++] = c;
    l->totalSize += c->dataDescr ? c->dataDescr->totalSize : 0;
  }
  return 0;
}

uint8_t monitoredFlag() {
  const mon_logger* m = VexaMonitoring_GetLogger();
  return m ? m->enabled : 0;
}

bool decimationDue(CommRtConn* c) {
  if (VexaExecState != VEXA_STATE_RUN && VexaExecState != VEXA_STATE_SINGLE_STEP) return true;
  return CommRtCountDue(c);
}

}  // namespace

extern "C" bool CommRtCountDue(CommRtConn* c) {
  uint16_t next = static_cast<uint16_t>(c->stepCount + 1);
  if (next < c->decimation) {
    c->stepCount = next;
    return false;
  }
  c->stepCount = 0;
  return true;
}

namespace {

int bind(CommRtXferList* list, int direction) {
  if (!list) return 0;
  for (uint16_t i = 0; i < list->count; ++i) {
    CommRtConn* c = list->conns[i];
    int rc;
    if (c->medium == 4) {
      rc = direction ? CommRtSendPrepShmem(c->node, &c->linkContext, &c->xferFunc)
                     : CommRtRecvPrepShmem(c->node, &c->linkContext, &c->xferFunc);
      if (rc == 0) rc = CommRtBufPrepShmem(c->linkContext, c->dataDescr, direction, &c->buffer1, &c->buffer2);
    } else if (c->medium == 5) {
      rc = direction ? CommRtSendPrepUdp(c->node, &c->linkContext, &c->xferFunc)
                     : CommRtRecvPrepUdp(c->node, &c->linkContext, &c->xferFunc);
      if (rc == 0) rc = CommRtBufPrepUdp(c->linkContext, c->dataDescr, direction, &c->buffer1, &c->buffer2);
    } else if (c->medium == 10) {
      rc = direction ? CommRtSendPrepDolphin(c->node, &c->linkContext, &c->xferFunc)
                     : CommRtRecvPrepDolphin(c->node, &c->linkContext, &c->xferFunc);
      if (rc == 0) rc = CommRtBufPrepDolphin(c->linkContext, c->dataDescr, direction, &c->buffer1, &c->buffer2);
    } else if (c->medium == 6 && pUserCommRtLayer) {
      rc = direction ? pUserCommRtLayer->sendPrep(c->node, &c->linkContext, &c->xferFunc)
                     : pUserCommRtLayer->recvPrep(c->node, &c->linkContext, &c->xferFunc);
      if (rc == 0) rc = pUserCommRtLayer->bufPrep(c->linkContext, c->dataDescr, direction, &c->buffer1, &c->buffer2);
    } else {
      VEXA_ERROR("System error: unsupported RT comm media (%d)", c->medium);
      rc = 22;
    }
    if (rc) return rc;
  }
  return 0;
}

}  // namespace

extern "C" {

int CommRtBlkListAppendList(const CommRtBlockList* source, CommRtBlockList** where) {
  if (!where) return 22;
  CommRtBlockList* l = *where;
  if (!l) {
    l = static_cast<CommRtBlockList*>(std::calloc(1, sizeof *l));
    if (!l) return outOfMemory();
    *where = l;
  }
  uint16_t add = source ? source->count : 0;
  if (add) {
    auto* grown = static_cast<CommRtBlock*>(std::realloc(l->blocks, (l->count + add) * sizeof(CommRtBlock)));
    if (!grown) return outOfMemory();
    l->blocks = grown;
    std::memcpy(l->blocks + l->count, source->blocks, add * sizeof(CommRtBlock));
    l->count = static_cast<uint16_t>(l->count + add);
  }
  // Neighbouring blocks become one, so that a transfer copies as few pieces as possible.
  for (uint16_t i = 0; i + 1 < l->count;) {
    CommRtBlock& a = l->blocks[i];
    if (static_cast<char*>(a.address) + a.size == l->blocks[i + 1].address) {
      a.size += l->blocks[i + 1].size;
      std::memmove(l->blocks + i + 1, l->blocks + i + 2, (l->count - i - 2) * sizeof(CommRtBlock));
      --l->count;
    } else {
      ++i;
    }
  }
  l->totalSize = 0;
  for (uint16_t i = 0; i < l->count; ++i) l->totalSize += l->blocks[i].size;
  return 0;
}

int CommRtSendInit(CommRtConn* conn, int node, const CommRtBlockList* blocks) {
  return declare(&pSendsRt, conn, node, blocks);
}
int CommRtRecvInit(CommRtConn* conn, int node, const CommRtBlockList* blocks) {
  return declare(&pRecvsRt, conn, node, blocks);
}

int CommRtInit(uint16_t medium, uint16_t* udpPort, void*) {
  if (udpPort) *udpPort = 0;
  if (pUserCommRtLayer) medium = 6;
  double base = kNoBase;
  if (pRecvsRt) {
    for (uint16_t i = 0; i < pRecvsRt->count; ++i) {
      CommRtConn* c = pRecvsRt->conns[i];
      if (c->medium != 0) continue;
      c->medium = sameHost(c->node) ? 4 : medium;
      if (c->period >= 1e-6 && c->period < base) base = c->period;
    }
    if (std::fabs(base - kNoBase) < 1e-7)
      base = subSysSampleTime * (VexaMultiTaskingMode ? VexaStatusDecimation : 1);
    for (uint16_t i = 0; i < pRecvsRt->count; ++i) {
      CommRtConn* c = pRecvsRt->conns[i];
      double p = c->period >= 1e-6 ? c->period : VexaStatusDecimation * subSysSampleTime;
      c->decimation = c->stepCount = ratioOf(p, base);
      c->monitored = monitoredFlag();
    }
  }
  if (pSendsRt) {
    for (uint16_t i = 0; i < pSendsRt->count; ++i) {
      CommRtConn* c = pSendsRt->conns[i];
      if (c->medium != 0) continue;
      c->medium = sameHost(c->node) ? 4 : medium;
      c->decimation = c->stepCount = c->period >= 1e-6 ? 1 : ratioOf(VexaStatusDecimation * subSysSampleTime, base);
      c->monitored = monitoredFlag();
    }
  }
  if (split(pRecvsRt, pRecvLists) || split(pSendsRt, pSendLists)) return 12;
  void* record = nullptr;  // the Dolphin medium's set-up record and pairing step
  CommRtExtraInitFn extraInit = nullptr;
  for (int m = 1; m < kCommRtMedia; ++m) {
    if (!pSendLists[m] && !pRecvLists[m]) continue;
    int rc = 0;
    if (m == 4) rc = CommRtInitShmem(pSendLists[m], pRecvLists[m]);
    else if (m == 5) rc = CommRtInitUdp(pSendLists[m], pRecvLists[m], udpPort);
    else if (m == 10) rc = CommRtInitDolphin(pSendLists[m], pRecvLists[m], &record, &extraInit);
    else if (m == 6 && pUserCommRtLayer) rc = pUserCommRtLayer->init(pSendLists[m], pRecvLists[m]);
    if (rc) {
      std::free(record);
      return 5;
    }
  }
  bool ok = true;
  if (!VexaAutoRunMode && nbSubSys > 1) {
    // Every node runs the same exchanges in the same order: the set-up records and the
    // pairing with them, the second exchange, and the closing one.
    void* combined = nullptr;
    uint32_t length = 0;
    ok = SendCommrtExtraInfoEx(0, record, &combined, &length) == 0;
    if (ok && extraInit) ok = extraInit(combined, length) == 0;
    ok = ok && SendCommrtExtraInfo(0, nullptr, nullptr) == 0;
    std::free(combined);
    ok = SendCommrtExtraInfo(1, nullptr, nullptr) == 0 && ok;
  }
  std::free(record);
  if (!ok) return 5;
  if (int rc = bind(pRecvsRt, 0)) return rc;
  if (int rc = bind(pSendsRt, 1)) return rc;
  return 0;
}

int CommRtTransfer(CommRtConn* conn, int send) {
  if (!conn->xferFunc) return 22;
  const uint16_t probe = VexaMonitoring_LinkProbe(conn->node, send);
  if (probe) VexaMonitoring_LogStart(probe);
  int r = conn->xferFunc(conn->linkContext, conn->buffer1, conn->buffer2);
  if (probe) VexaMonitoring_LogStop(probe);
  return r;
}

int CommRtSend(CommRtConn* conn) { return decimationDue(conn) ? CommRtTransfer(conn, 1) : 0; }
int CommRtRecv(CommRtConn* conn) { return decimationDue(conn) ? CommRtTransfer(conn, 0) : 0; }

int CommRtMultiRecv(CommRtXferLists* lists) {
  int r = 0;
  if (!lists) return 0;
  // The receives' own wait stamps: from the first monitored transfer's start to the last one's end.
  bool waited = false;
  uint64_t waitStart = 0, waitEnd = 0;
  for (uint16_t i = 0; i < lists->count && r == 0; ++i) {
    CommRtXferList* l = lists->lists[i];
    for (uint16_t j = 0; l && j < l->count && r == 0; ++j) {
      CommRtConn* c = l->conns[j];
      r = CommRtRecv(c);
      if (!c->monitored || c->stepCount != 0) continue;
      if (!waited) waitStart = c->waitStart;
      waitEnd = c->waitEnd;
      waited = true;
    }
  }
  const mon_logger* m = VexaMonitoring_GetLogger();
  if (waited && m && m->enabled && m->times) VexaMonitoring_SetStamps(kMonIdleComm, waitStart, waitEnd);
  return r;
}

int CommRtSetNodeAddresses(const void* addresses) { return CommRtUdpSetNodeAddresses(addresses); }

int ZqCommRtRegister(const CommRtUserLayer* t) {
  if (!t || !t->init || !t->close || !t->recvPrep || !t->sendPrep || !t->bufPrep) {
    VEXA_ERROR("ZqCommRtRegister: invalid function pointer specified for user-supplied RT comm library");
    return 22;
  }
  auto* copy = static_cast<CommRtUserLayer*>(std::malloc(sizeof(CommRtUserLayer)));
  if (!copy) return 12;
  *copy = *t;
  std::free(pUserCommRtLayer);
  pUserCommRtLayer = copy;
  VEXA_NOTICE("User supplied RT communications library has been registered.");
  return 0;
}

int CommRtBufferTooSmall(const char* who, unsigned long need, unsigned long found) {
  VEXA_ERROR("%s : need buffer of %lu, but %lu were allocated.", who, need, found);
  VEXA_ERROR("This error is possibly caused by an ambiguous construction of the signals connecting the top-level subsystems.");
  VEXA_ERROR("Simulink may resolve the dimensions correctly in the complete model, but once Tembra creates seperate models");
  VEXA_ERROR("for each main subsystem, Simulink migth not decide on same the dimensions within each of the separated models.");
  VEXA_ERROR("Common causes are, among others, using FROM blocks for which no GOTO is defined or connected, unconnected mux");
  VEXA_ERROR("or bus creator inports.");
  VexaSetErrorStatus(2, who);
  return 7;
}

void CommRtClose(void) {
  CommRtCloseShmem();
  CommRtCloseUdp();
  CommRtCloseDolphin();
  if (pUserCommRtLayer) pUserCommRtLayer->close();
}

void CommRtReset(void) {
  CommRtCloseUdp();
  for (CommRtXferList* l : {pSendsRt, pRecvsRt}) {
    for (uint16_t i = 0; l && i < l->count; ++i) {
      CommRtConn* c = l->conns[i];
      if (c->dataDescr) std::free(c->dataDescr->blocks);
      std::free(c->dataDescr);
      c->dataDescr = nullptr;
    }
  }
  for (CommRtXferList* l : {pSendsRt, pRecvsRt}) {
    if (l) std::free(l->conns);
    std::free(l);
  }
  pSendsRt = pRecvsRt = nullptr;
  for (int m = 0; m < kCommRtMedia; ++m) {
    for (CommRtXferList* l : {pSendLists[m], pRecvLists[m]}) {
      if (l) std::free(l->conns);
      std::free(l);
    }
    pSendLists[m] = pRecvLists[m] = nullptr;
  }
  std::free(pUserCommRtLayer);
  pUserCommRtLayer = nullptr;
}

}  // extern "C"
