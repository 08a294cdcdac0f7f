// The subsystem's real-time links in its RT memory: declaration of data links, status links
// between master and slaves, the start-up handshake, and the per-step status and data
// exchange. The link entries keep their byte layout in the RT memory; the connections
// themselves (with their pointers) live in a process-local shadow table.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "comm/CommRt.h"
#include "comm/ControlSocket.h"
#include "comm/HostLinkUtil.h"
#include "rt/Executive.h"
#include "rtbase/ByteFields.h"
#include "rt/RtMemory.h"
#include "rt/MultiRate.h"
#include "rtbase/NodeMap.h"
#include "rtbase/RunState.h"
#include "rt/RtLinks.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"
#include "rtbase/VexaSockets.h"
#include "system/threads/Atomic.h"

namespace {

constexpr int kNodes = 65;
constexpr int kRecvEntries = 0, kSendEntries = 4745, kEntry = 73;
constexpr int kUsed = 0, kSendFirst = 4, kSendSeq = 8, kStatusSend = 12, kStatusRecv = 16, kConnNode = 20,
              kConnMedium = 42, kConnDecimation = 44, kConnStepCount = 46, kConnPeriod = 48;
constexpr int kRecvPending = 9492, kNbDeferred = 9756, kSendOrder = 9792, kStatusOnlySends = 10052,
              kSlaveNodes = 10312, kMasterNodes = 10572, kStatusDests = 10580, kNbSendDecls = 11100,
              kNbRecvLinks = 11104;
constexpr int kListMax = 64;

CommRtConn recvConn[kNodes], sendConn[kNodes];
CommRtXferLists* recvLists = nullptr;
CommRtXferLists* statusRecvLists = nullptr;
double lastPreRecvStep = -1;

using vexa_bytes::get;
using vexa_bytes::put;
unsigned char* recvEntry(unsigned char* m, int k) { return m + kRecvEntries + kEntry * k; }
unsigned char* sendEntry(unsigned char* m, int k) { return m + kSendEntries + kEntry * k; }

// A list of the RT memory: count, then nodes at 1..count. The count is clamped to the room
// the list has, and nodes outside 0..64 are skipped by the readers.
int listCount(const unsigned char* m, int at) {
  int32_t n = get<int32_t>(m, at);
  return n < 0 ? 0 : n > kListMax ? kListMax : n;
}
int listNode(const unsigned char* m, int at, int i) { return get<int32_t>(m, at + 4 * i); }
void listAppend(unsigned char* m, int at, int node) {
  int n = listCount(m, at);
  if (n >= kListMax) return;
  put<int32_t>(m, at + 4 * (n + 1), node);
  put<int32_t>(m, at, n + 1);
}
bool listHas(const unsigned char* m, int at, int node) {
  for (int i = 1; i <= listCount(m, at); ++i)
    if (listNode(m, at, i) == node) return true;
  return false;
}
bool validNode(int node) { return node >= 0 && node < kNodes; }

void mirror(unsigned char* m) {
  for (int k = 0; k < kNodes; ++k) {
    for (auto [entry, c] : {std::pair{recvEntry(m, k), &recvConn[k]}, std::pair{sendEntry(m, k), &sendConn[k]}}) {
      put<uint16_t>(entry, kConnNode, c->node);
      put<uint16_t>(entry, kConnMedium, c->medium);
      put<uint16_t>(entry, kConnDecimation, c->decimation);
      put<uint16_t>(entry, kConnStepCount, c->stepCount);
    }
  }
}

// Merge of received status words (Part of the state rules): every time while paused, else
// when the decimation count is due.
void mergeStatus(int listAt) {
  if (statusCode(StatusLocal) != CODE_PAUSE) {
    if (VexaUpdateSkipCount <= VexaStatusDecimation) return;
    VexaUpdateSkipCount = 1;
  }
  if (nbSubSys <= 1) {
    UpdateStatusGlobal(&StatusLocal, nullptr);
    return;
  }
  unsigned list[kListMax + 1] = {};
  int n = 0;
  for (int i = 1; i <= listCount(memRT, listAt); ++i)
    if (int node = listNode(memRT, listAt, i); node >= 1 && node < kNodes) list[++n] = static_cast<unsigned>(node);
  list[0] = static_cast<unsigned>(n);
  UpdateStatusGlobal(RecvStatus, list);
}

void injectError() {
  if (VexaGetErrorStatus() != 0) setStatusCode(StatusRequest, CODE_STOP_ERROR);
}


// The step's exchange: deferred sends, status-only links, the receive of every link.
void stepExchange(unsigned char* m) {
  VexaMultiSend(m);
  if (NeedSendStatus) VexaSendStatus(m, kStatusOnlySends);
  VexaMultiReceive(m, 0);
}

void freeLists(CommRtXferLists* top) {
  if (!top) return;
  for (uint16_t i = 0; top->lists && i < top->count; ++i) {
    std::free(top->lists[i]->conns);
    std::free(top->lists[i]);
  }
  std::free(top->lists);
  std::free(top);
}

CommRtXferLists* buildLists(unsigned char* m, bool statusOnly) {
  int perMedium[kCommRtMedia] = {};
  for (int k = 0; k < kNodes; ++k) {
    const unsigned char* e = recvEntry(m, k);
    if (!get<int32_t>(e, kUsed) || (statusOnly && !get<int32_t>(e, kStatusRecv))) continue;
    if (recvConn[k].medium < 1 || recvConn[k].medium >= kCommRtMedia) return reinterpret_cast<CommRtXferLists*>(-1);
    ++perMedium[recvConn[k].medium];
  }
  auto* top = static_cast<CommRtXferLists*>(std::calloc(1, sizeof(CommRtXferLists)));
  if (!top) return nullptr;
  top->lists = static_cast<CommRtXferList**>(std::calloc(kCommRtMedia, sizeof(CommRtXferList*)));
  if (!top->lists) return nullptr;
  for (int med = 1; med < kCommRtMedia; ++med) {
    if (!perMedium[med]) continue;
    auto* l = static_cast<CommRtXferList*>(std::calloc(1, sizeof(CommRtXferList)));
    if (!l) return nullptr;
    l->conns = static_cast<CommRtConn**>(std::calloc(perMedium[med], sizeof(CommRtConn*)));
    if (!l->conns) return nullptr;
    for (int k = 0; k < kNodes; ++k) {
      const unsigned char* e = recvEntry(m, k);
      if (!get<int32_t>(e, kUsed) || (statusOnly && !get<int32_t>(e, kStatusRecv)) || recvConn[k].medium != med)
        continue;
      l->conns[l->count++] = &recvConn[k];
      l->totalSize += recvConn[k].dataDescr ? recvConn[k].dataDescr->totalSize : 0;
    }
    top->lists[top->count++] = l;
  }
  return top;
}

// ---- start-up handshake on the control socket ----

void put32le(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Reads exactly n bytes within the handshake's limit; false on error, end or time-out.
bool readExact(int s, unsigned char* p, size_t n, int limitMs) {
  size_t got = 0;
  while (got < n) {
    pollfd f{s, POLLIN, 0};
    int r = ::poll(&f, 1, limitMs);
    if (r <= 0) return false;
    ssize_t k = ::recv(s, p + got, n - got, 0);
    if (k <= 0) return false;
    got += static_cast<size_t>(k);
  }
  return true;
}

bool sendReport(int s, uint16_t udpPort, const void* address, const Union_Status& words) {
  unsigned char msg[41] = {};
  put32le(msg, 41);
  msg[4] = 25;
  uint16_t node = VexaLogicalNode;
  std::memcpy(msg + 7, &node, 2);
  std::memcpy(msg + 9, &udpPort, 2);
  if (address) std::memcpy(msg + 11, address, 6);
  std::memcpy(msg + 17, words.w, 24);
  for (size_t sent = 0; sent < sizeof msg;) {
    ssize_t k = ::send(s, msg + sent, sizeof msg - sent, MSG_NOSIGNAL);
    if (k <= 0) return false;
    sent += static_cast<size_t>(k);
  }
  return true;
}

bool handshakeError(int code, const char* text) {
  VEXA_ERROR("%s", text);
  VexaSetErrorStatus(code, "WaitAllNodeOk");
  return false;
}

// A node status (type 23) of 33 bytes: the node it belongs to, its words.
bool readNodeStatus(int s, int* node, Union_Status* words, int limitMs) {
  unsigned char msg[33];
  if (!readExact(s, msg, sizeof msg, limitMs)) return false;
  uint32_t len;
  std::memcpy(&len, msg, 4);
  if (len != 33 || msg[4] != 23) {
    *node = -1;
    return true;
  }
  uint16_t n;
  std::memcpy(&n, msg + 7, 2);
  *node = n;
  std::memcpy(words->w, msg + 9, 24);
  return true;
}

bool readAddresses(int s, int slaves, int limitMs) {
  const uint32_t want = 19u + 10u * static_cast<uint32_t>(slaves);
  unsigned char msg[19 + 10 * kListMax];
  uint32_t len = 0;
  uint16_t listed = 0;
  // The list's own count must stay within the entries that came (one per subsystem).
  if (!readExact(s, msg, want, limitMs) || (std::memcpy(&len, msg, 4), len != want) || msg[4] != 26 ||
      (std::memcpy(&listed, msg + 7, 2), listed > slaves + 1))
    return handshakeError(29, "Error receiving initialization data (UDP / cLan)");
  CommRtSetNodeAddresses(msg + 7);
  return true;
}

bool masterHandshake(int s, unsigned char* m, uint16_t udpPort, const void* address) {
  const int slaves = listCount(m, kSlaveNodes);
  const int limitMs = VexaNodeOkWaitS * 1000;
  // Said as the wait begins: the rendezvous before it wait for the host too, and whoever
  // watches the start-up tells this wait from them by it.
  if (slaves) VEXA_INFO_INIT("Waiting for the status of %d slave subsystem(s).", slaves);
  time_t begin = time(nullptr);
  for (int counted = 0; counted < slaves;) {
    if (VexaRecvAvailLenWait(s, 60) < 33) {
      if (time(nullptr) - begin > VexaNodeOkWaitS) {
        VEXA_ERROR("Timeout (%d sec) receiving initialization data", VexaNodeOkWaitS);
        VexaSetErrorStatus(8, "WaitAllNodeOk");
        return false;
      }
      pollfd f{s, POLLIN, 0};
      // A closed socket is readable with nothing to read: the host is gone. A stop of this
      // process ends the wait too: no status will be read.
      if ((::poll(&f, 1, 0) > 0 && VexaRecvAvailLen(s) <= 0) || vexa_link::startupAbandoned())
        return handshakeError(29, "Error receiving initialization data (0)");
      timespec t{0, 500000000};
      nanosleep(&t, nullptr);
      continue;
    }
    int node;
    Union_Status words;
    if (!readNodeStatus(s, &node, &words, limitMs)) return handshakeError(29, "Error receiving initialization data (0)");
    if (node < 0) return handshakeError(29, "Error receiving initialization data (invalid message)");
    if (!validNode(node) || !listHas(m, kSlaveNodes, node))
      return handshakeError(29, "Error receiving initialization data (not found)");
    RecvStatus[node] = words;
    if ((words.w[0] & 7u) == CODE_STOP_ERROR) {
      const char* name = GetSubSysNameFromLogNode(node);
      VEXA_ERROR("Initialisation error on subsystem '%s'. (logical node %d)", name ? name : "", node);
    }
    ++counted;
  }
  if (slaves) mergeStatus(kSlaveNodes);
  if (!sendReport(s, udpPort, address, StatusRequest)) return handshakeError(28, "Error sending initialization data");
  return readAddresses(s, slaves, limitMs);
}

bool slaveHandshake(int s, unsigned char* m, uint16_t udpPort, const void* address) {
  const int limitMs = VexaNodeOkWaitS * 1000;
  if (!sendReport(s, udpPort, address, StatusLocal)) return handshakeError(28, "Error sending initialization data");
  int node;
  Union_Status words;
  if (!readNodeStatus(s, &node, &words, limitMs))
    return handshakeError(29, "Error receiving initialization data (combined status)");
  const int master = get<int32_t>(m, kMasterNodes + 4);
  if (node < 0 || node != master || !validNode(node)) return handshakeError(14, "Error in initialization data ()");
  RecvStatus[node] = words;
  mergeStatus(kMasterNodes);
  return readAddresses(s, listCount(m, kSlaveNodes), limitMs);
}

}  // namespace

extern "C" {

Union_Status RecvStatus[65];
int32_t VexaNodeOkWaitS = 60;
int32_t PreMultiRecv_Index = 0;

CommRtConn* VexaRtRecvConn(int node) { return validNode(node) ? &recvConn[node] : nullptr; }
CommRtConn* VexaRtSendConn(int node) { return validNode(node) ? &sendConn[node] : nullptr; }

int VexaSendRtInit(unsigned char* m, int node, int orderCheck, double sampleTime, const CommRtBlockList* blocks) {
  if (!m || !validNode(node)) {
    VEXA_ERROR("Invalid logical node (%d)", node);
    return 22;
  }
  if (int rc = CommRtSendInit(&sendConn[node], node, blocks)) return rc;
  unsigned char* e = sendEntry(m, node);
  sendConn[node].period = sampleTime;
  put<double>(e, kConnPeriod, sampleTime);
  put<int32_t>(e, kUsed, 1);
  listAppend(m, kSendOrder, node);
  // Counted in memory other processes can write: no overflow on a rewritten count.
  int32_t seq = static_cast<int32_t>(static_cast<uint32_t>(get<int32_t>(m, kNbSendDecls)) + 1u);
  put<int32_t>(m, kNbSendDecls, seq);
  put<int32_t>(e, kSendSeq, seq);
  const int32_t first = get<int32_t>(m, kNbRecvLinks) == 0 ? 1 : 0;
  put<int32_t>(e, kSendFirst, first);
  if (!first && orderCheck) {
    const char* own = GetSubSysNameFromLogNode(VexaLogicalNode);
    const char* dest = GetSubSysNameFromLogNode(node);
    own = own ? own : "unknow";
    dest = dest ? dest : "unknow";
    LogicalNodeTable all = GetAllLogicalNodesOfModel();
    if (node != all.nodes[0]) {
      VEXA_WARNING(
          "Risk of Deadlock.\n          '%s' must currently wait for data from another subsystem before\n          it can "
          "send data to subsystem '%s'. To maximize parallel communication,\n          have '%s' send data to '%s' "
          "before receiving data from other subsystem.\n          Just adding an _s to the outport name does not "
          "create a state variable.\n          The model should be modified accordingly.",
          own, dest, own, dest);
      return 0;
    }
    VEXA_ERROR(
        "'%s' must send data to the Master before receiving its input.\n          '%s' must currently wait for data "
        "from another subsystem before it can send data to '%s'.\n          The model should be modified accordingly.",
        own, own, dest);
    VexaSetErrorStatus(42, "VexaSendRtInit");
    return 1;
  }
  return 0;
}

int VexaRecvRtInit(unsigned char* m, int node, double sampleTime, const CommRtBlockList* blocks) {
  if (!m || !validNode(node)) {
    VEXA_ERROR("Invalid logical node (%d)", node);
    return 22;
  }
  if (int rc = CommRtRecvInit(&recvConn[node], node, blocks)) return rc;
  unsigned char* e = recvEntry(m, node);
  recvConn[node].period = sampleTime;
  put<double>(e, kConnPeriod, sampleTime);
  put<int32_t>(e, kUsed, 1);
  put<int32_t>(m, kNbRecvLinks, static_cast<int32_t>(static_cast<uint32_t>(get<int32_t>(m, kNbRecvLinks)) + 1u));
  return 0;
}

int VexaInitMultiRecvLists(void) {
  if (!memRT) return 0;
  mirror(memRT);
  freeLists(recvLists);
  freeLists(statusRecvLists);
  recvLists = statusRecvLists = nullptr;
  CommRtXferLists* all = buildLists(memRT, false);
  if (all == reinterpret_cast<CommRtXferLists*>(-1)) return 22;
  CommRtXferLists* status = buildLists(memRT, true);
  if (!all || !status) {
    freeLists(all);
    freeLists(status);
    return 12;
  }
  recvLists = all;
  statusRecvLists = status;
  return 0;
}

int LienMasterSlave(unsigned char* m) {
  if (!m) return 0;
  if (const char* d = std::getenv("DISABLE_FORWARD_STATUS"); d && std::strcmp(d, "ON") == 0)
    VEXA_INFO_INIT("Forward status option Disabled.");
  // Regions this node creates are removed before anyone can open them: a region left by an
  // earlier run of the same load is never taken for this run's.
  CommRtShmemRemoveOwn(pSendsRt, pRecvsRt);
  if (nbSubSys > 1) {
    unsigned char rec[6 + 276] = {};
    uint16_t head[3] = {276, VexaLogicalNode, 0};
    std::memcpy(rec, head, 6);
    put<int32_t>(rec + 6, 0, NumSubsysAssignedToSamePhysNode(VexaLogicalNode));
    put<int32_t>(rec + 6, 4, VexaLogicalNode);
    for (int k = 0; k < kNodes; ++k) put<int32_t>(rec + 6, 16 + 4 * k, get<int32_t>(sendEntry(m, k), kSendFirst));
    if (SendCommrtExtraInfo(0, rec, nullptr) != 0) return 5;
  }
  const LogicalNodeTable& nodes = LogicalNodes;
  auto addStatusLinks = [&](int peer) -> int {
    if (!validNode(peer)) return 0;
    if (!listHas(m, kSendOrder, peer)) listAppend(m, kStatusOnlySends, peer);
    listAppend(m, kStatusDests, peer);
    CommRtBlock out{&StatusRequest, sizeof(Union_Status)};
    CommRtBlockList outList{1, sizeof(Union_Status), &out};
    if (CommRtSendInit(&sendConn[peer], peer, &outList)) goto memory;
    put<int32_t>(sendEntry(m, peer), kUsed, 1);
    put<int32_t>(sendEntry(m, peer), kStatusSend, 1);
    {
      CommRtBlock in{&RecvStatus[peer], sizeof(Union_Status)};
      CommRtBlockList inList{1, sizeof(Union_Status), &in};
      if (CommRtRecvInit(&recvConn[peer], peer, &inList)) goto memory;
    }
    put<int32_t>(recvEntry(m, peer), kUsed, 1);
    put<int32_t>(recvEntry(m, peer), kStatusRecv, 1);
    return 0;
  memory:
    VexaSetErrorStatus(23, "LienMasterSlave");
    return 12;
  };
  if (nodes.nodes[0] != 0 && nbSubSys > 1) {
    if (VexaMaster) {
      for (int i = 1; i < kMaxLogicalNodes && nodes.nodes[i] != 0; ++i)
        if (int rc = addStatusLinks(nodes.nodes[i])) return rc;
    } else if (int rc = addStatusLinks(nodes.nodes[0])) {
      return rc;
    }
  }
  put<int32_t>(m, kSlaveNodes, 0);
  for (int i = 1; i < kMaxLogicalNodes && nodes.nodes[i] != 0; ++i) listAppend(m, kSlaveNodes, nodes.nodes[i]);
  put<int32_t>(m, kMasterNodes, 1);
  put<int32_t>(m, kMasterNodes + 4, nodes.nodes[0]);
  return listCount(m, kStatusOnlySends) > 0 ? 1 : 0;
}

int WaitAllNodeOk(int controlSocket, unsigned char* m, uint16_t udpPort, void* address) {
  if (controlSocket > 0 && m) {
    if (VexaMaster) masterHandshake(controlSocket, m, udpPort, address);
    else slaveHandshake(controlSocket, m, udpPort, address);
  }
  VexaCloseControlSocket();
  VexaCleanup();
  if (VexaGetErrorStatus() != 0) setStatusCode(StatusLocal, CODE_STOP_ERROR);
  return 0;
}

int VexaSendStatus(unsigned char* m, int which) {
  if (!m) return 0;
  // 1 and 2 name the step's status-only sends and every status destination; an offset of
  // one of those lists is taken as it is.
  int at = which == 1 ? kStatusOnlySends : which == 2 ? kStatusDests : which;
  if (at != kStatusOnlySends && at != kStatusDests) return 0;
  VexaMonitoring_LogStart(kMonSendStatus);
  for (int i = 1; i <= listCount(m, at); ++i) {
    int node = listNode(m, at, i);
    if (!validNode(node)) continue;
    injectError();
    CommRtConn* c = &sendConn[node];
    if (VexaSwitchState != 1 && !CommRtCountDue(c)) continue;
    if (!c->xferFunc) continue;
    int rc = CommRtTransfer(c, 1);
    if (rc != 0 && VexaExecState != VEXA_STATE_RESET) {
      VEXA_ERROR("VexaSendStatus: Cannot send status to logical node %d (rc=%d)", node, rc);
      VexaSetErrorStatus(13, "VexaSendStatus");
    }
  }
  VexaMonitoring_LogStop(kMonSendStatus);
  return 0;
}

int VexaSendRt(unsigned char* m, int node) {
  if (!m || !validNode(node)) return 0;
  CommRtConn* c = &sendConn[node];
  if ((VexaExecState == VEXA_STATE_RUN || VexaExecState == VEXA_STATE_SINGLE_STEP) && !CommRtCountDue(c)) return 0;
  injectError();
  if (c->xferFunc) CommRtTransfer(c, 1);
  return 0;
}

void VexaMultiSend(unsigned char* m) {
  if (m) put<int32_t>(m, kNbDeferred, 0);
}

int VexaRecvRt(unsigned char* m, int node) {
  if (!m || !validNode(node)) return 0;
  if (get<int32_t>(m, kRecvPending)) {
    stepExchange(m);
    put<int32_t>(m, kRecvPending, 0);
  }
  return 0;
}

// One status exchange inside the acquisition's no-data-loss wait, so the other subsystems
// keep running.
void VexaExchangeStatusOnce(void) {
  if (VexaMaster && nbSubSys <= 1) {
    if (statusCode(StatusLocal) == CODE_PAUSE) {
      UpdateStatusGlobal(&StatusLocal, nullptr);
    } else if (VexaUpdateSkipCount > VexaStatusDecimation) {
      UpdateStatusGlobal(&StatusLocal, nullptr);
      VexaUpdateSkipCount = 1;
    }
  } else if (VexaMaster) {
    if (sendStateFirst) {
      VexaSendStatus(nullptr, 0);
      VexaMultiReceive(nullptr, 1);
    } else {
      VexaMultiReceive(nullptr, 1);
      VexaSendStatus(nullptr, 0);
    }
  } else {
    VexaSendStatus(nullptr, 0);
    VexaMultiReceive(nullptr, 2);
  }
}

int VexaUpdateSR(SimStruct*) {
  relaxedIncrement(VexaExecutiveStepCounts().updateSR);
  if (!memRT || get<int32_t>(memRT, kNbRecvLinks) != 0 || get<int32_t>(memRT, kNbSendDecls) == 0) return 0;
  stepExchange(memRT);
  return 0;
}

int VexaMultiReceive(unsigned char* m, int which) {
  if (!m) return 0;
  const uint32_t code = statusCode(StatusLocal);
  if (code == CODE_RESET) {
    VexaExecState = VEXA_STATE_RESET;
    return 0;
  }
  if (code == CODE_STOP_ERROR && !VexaMaster) {
    VexaExecState = VEXA_STATE_STOP;
    return 0;
  }
  CommRtXferLists* lists = which ? statusRecvLists : recvLists;
  const double step = VexaStepCount();
  if (PreMultiRecv && VexaExecState != VEXA_STATE_PAUSE) {
    if (step != 0 && std::abs(step - lastPreRecvStep) < 1e-9) {
      VEXA_ERROR(" [%f] Funct CB_VexaPreMultiRecv has been executed more than once per calc step.", step);
      return 0;
    }
    lastPreRecvStep = step;
    CB_VexaPreMultiRecv(0.0);
    CB_VexaPreMultiRecv(BaseSampleTime);
    long k = static_cast<long>(step + BaseSampleTime);
    for (int i = 0; i < nbSampleTime; ++i) {
      long ratio = static_cast<long>(sampleTimeInterval[i] / BaseSampleTime + 0.5);
      if (ratio > 0 && k % ratio == 1) {
        PreMultiRecv_Index = i;
        CB_VexaPreMultiRecv(sampleTimeInterval[i]);
      }
    }
    PreMultiRecv_Index = nbSampleTime;
  }
  VexaMonitoring_LogStart(kMonMultiReceive);
  int rc = CommRtMultiRecv(lists);
  VexaMonitoring_LogStop(kMonMultiReceive);
  if (rc != 0 && VexaExecState == VEXA_STATE_RESET)
    VEXA_INFO_INIT(" [%.f] Was blocked on MultiReceive during Reset command", step);
  if (!which && TrigIOAtReception) {
    CB_VexaExecuteIO(0.0);
    long stepInt = static_cast<long>(step);
    CB_VexaExecuteIO(VexaGetCalculationStep());
    for (int i = 0; i < nbSampleTime; ++i) {
      long ratio = static_cast<long>(sampleTimeInterval[i] / BaseSampleTime + 0.5);
      if (ratio > 0 && stepInt % ratio == 0) CB_VexaExecuteIO(sampleTimeInterval[i]);
    }
  }
  if (rc == 0) {
    for (int k = 0; k < kNodes; ++k) {
      if (!get<int32_t>(recvEntry(m, k), kUsed)) continue;
      int node = recvConn[k].node;
      if (node < 1 || node > 64) {
        VEXA_ERROR(" [%.f] VexaMultiReceive received from sourceNode %d", step, node);
        VexaSetErrorStatus(17, "VexaMultiReceive");
        rc = 17;
        break;
      }
    }
  }
  if (rc != 0) {
    if (VexaExecState != VEXA_STATE_RESET) {
      setStatusCode(StatusLocal, CODE_STOP_ERROR);
      if (VexaMaster) {
        VexaExecState = VEXA_STATE_STOP;
        setStatusCode(StatusRequest, CODE_STOP_ERROR);
      }
    }
    return 0;
  }
  mergeStatus(VexaMaster ? kSlaveNodes : kMasterNodes);
  return 0;
}

void VexaRtLinksReset(void) {
  CommRtReset();
  for (int k = 0; k < kNodes; ++k) recvConn[k] = sendConn[k] = CommRtConn{};
  freeLists(recvLists);
  freeLists(statusRecvLists);
  recvLists = statusRecvLists = nullptr;
  lastPreRecvStep = -1;
}

}  // extern "C"
