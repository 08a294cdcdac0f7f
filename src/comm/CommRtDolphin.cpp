// The Dolphin medium: set-up through the adapter library loaded at run time, pairing through
// the host's set-up exchange, then one slot write per step and connection.
#include "comm/CommRtDolphin.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "comm/ControlSocket.h"
#include "rtbase/Clock.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"
#include "rtbase/VexaUtils.h"


namespace dolphin {

const char* familyOf(unsigned t) {
  if (t == 0x670 || (t >= 0x810 && t <= 0x81f) || t == 0x820 || t == 0x822 || t == 0x830 || t == 0x832 ||
      (t >= 0x840 && t <= 0x84f))
    return "PX";
  if (t >= 0x600 && t <= 0x6ff) return "IX";
  return "NA";
}

int probeIds(const char* family, unsigned* ids) {
  int n = 0;
  if (std::strcmp(family, "IX") == 0 || std::strcmp(family, "PX") == 0) {
    const unsigned last = family[0] == 'I' ? 80 : 240;
    for (unsigned id = 4; id <= last; id += 4) ids[n++] = id;
  } else {
    for (unsigned x = 0; x < 16; ++x)
      for (unsigned y = 0; y < 16; ++y) ids[n++] = 64 * x + 4 * y + 4;
  }
  return n;
}

std::string libraryPath(const char* home) {
  if (!home) return "libsisci.so";
  std::string p = home;
  if (p.empty() || p.back() != '/') p += '/';
  return p + "lib/libsisci.so";
}

double timeLimitUs(double step, uint64_t hz, int pauseSleepMs) {
  if (hz < 1000000) return 0;
  double period = step > 0 ? step : 0;
  if (pauseSleepMs > 0 && pauseSleepMs / 1000.0 > period) period = pauseSleepMs / 1000.0;
  return 6 * period * 1e6;
}

}  // namespace dolphin

namespace {

using namespace dolphin;

constexpr int kMaxCards = 5, kMaxLinks = 255, kLogSlots = 100;

// COMMRT_DOLPHIN_CONN: one connection and its two segments.
struct DolphinConn {
  int direction = 0;  // 1 send, 0 receive
  sci_local_segment_t ownSegment = nullptr;
  uint32_t ownId = 0;
  sci_map_t ownMap = nullptr;
  volatile unsigned char* ownAddr = nullptr;
  sci_desc_t sd = nullptr;
  sci_remote_segment_t peerSegment = nullptr;
  uint32_t peerId = 0;
  sci_map_t peerMap = nullptr;
  volatile unsigned char* peerAddr = nullptr;
  sci_sequence_t sequence = nullptr;
  int sequenceStatus = 0;
  unsigned peerSciNode = 0;
  int ownNode = 0, peerNode = 0;
  unsigned adapter = 0;
  uint32_t segmentLength = 0, lines = 0;
  uint32_t slot = 0, counter = 0, lastSlot = 0;
  unsigned char* staging = nullptr;
  CommRtBlockList* dataDescr = nullptr;
  uint8_t monitored = 0;
  uint64_t* start = nullptr;
  uint64_t* end = nullptr;
};

struct DolphinCard {
  int linkCount = 0;
  int logicalNode = 0;
  unsigned localId = 0;
  unsigned adapter = 0;
  unsigned remote[kMaxLinks] = {};
};

// The library's entry points and constants, resolved by name.
struct Sci {
  SCIQuery_fn Query;
  SCIInitialize_fn Initialize;
  SCITerminate_fn Terminate;
  SCIOpen_fn Open;
  SCIClose_fn Close;
  SCIConnectSegment_fn ConnectSegment;
  SCIDisconnectSegment_fn DisconnectSegment;
  SCIMapRemoteSegment_fn MapRemoteSegment;
  SCIMapLocalSegment_fn MapLocalSegment;
  SCIUnmapSegment_fn UnmapSegment;
  SCICreateSegment_fn CreateSegment;
  SCIPrepareSegment_fn PrepareSegment;
  SCIRemoveSegment_fn RemoveSegment;
  SCISetSegmentAvailable_fn SetSegmentAvailable;
  SCISetSegmentUnavailable_fn SetSegmentUnavailable;
  SCICreateMapSequence_fn CreateMapSequence;
  SCIRemoveSequence_fn RemoveSequence;
  SCIStartSequence_fn StartSequence;
  SCICheckSequence_fn CheckSequence;
  SCIProbeNode_fn ProbeNode;
  SCIGetLocalNodeId_fn GetLocalNodeId;
  SCIMemCpy_fn MemCpy;
  SCIGetAdapterFamilyString_fn GetAdapterFamilyString;
  SCIGetAdapterTypeString_fn GetAdapterTypeString;
  unsigned Q_API, Q_ADAPTER, Q_ADAPTER_CARD_TYPE, INFINITE_TIMEOUT, FLAG_ERROR_CHECK, FLAG_USE_CALLBACK;
};

struct RecvLogEntry {
  uint32_t value = 0;
  int polls = 0;
  double step = 0, waitUs = 0;
};

struct State {
  void* library = nullptr;
  Sci sci{};
  bool done = false;
  bool debugLogs = false, errorCheck = false, verboseInit = false, verboseRecv = false, verboseSend = false;
  FILE* sendLog = nullptr;
  FILE* recvLog = nullptr;
  bool recvLogging = false, lostOne = false;
  RecvLogEntry recvLogTable[kLogSlots];
  uint64_t hz = 0;
  uint32_t mhz = 0;
  double limitUs = 0;
  int boardNb = -1;  // DOLPHIN_USE_BOARD_NB, -1 when unset
  std::vector<DolphinCard> cards;
  std::vector<DolphinConn> sends, recvs;
};
State S;

bool isOn(const char* name) {
  const char* v = std::getenv(name);
  return v && strcasecmp(v, "ON") == 0;
}

double actualStep() { return VexaStepCount(); }

#define DERR(...) VexaPrintClass(VEXA_PRINT_ALWAYS, VEXA_PREFIX_ERROR, __FILE__, __VA_ARGS__)
#define DALWAYS(...) VexaPrintClass(VEXA_PRINT_ALWAYS, VEXA_PREFIX_NONE, __FILE__, __VA_ARGS__)
#define DINIT(...) VexaPrintClass(VEXA_PRINT_DEBUG_INIT, VEXA_PREFIX_NONE, __FILE__, __VA_ARGS__)
#define DINIT_ERR(...) VexaPrintClass(VEXA_PRINT_DEBUG_INIT, VEXA_PREFIX_ERROR, __FILE__, __VA_ARGS__)

int initFailure(int result) {
  VexaSetErrorStatus(48, "CommRtInitDolphin");
  return result;
}

void* symbol(const char* prefix, const char* name, bool required, int* rc) {
  std::string full = std::string(prefix) + name;
  dlerror();
  void* p = dlsym(S.library, full.c_str());
  if (!p && required && *rc == 0) {
    const char* why = dlerror();
    DERR("CommRtInitDolphin: couldn't resolve %s in SISCI library, %s", full.c_str(), why ? why : "");
    *rc = initFailure(5);
  }
  return p;
}

template <class F>
void resolve(F& where, const char* name, int* rc) {
  void* p = symbol(VX_SISCI_FUNC_PREFIX, name, true, rc);
  std::memcpy(&where, &p, sizeof p);
}
void constant(unsigned& where, const char* name, int* rc) {
  void* p = symbol(VX_SISCI_CONST_PREFIX, name, true, rc);
  if (p) where = *static_cast<const unsigned*>(p);
}

// Every function and constant in the order the link lists them; the first missing one fails.
int resolveAll() {
  int rc = 0;
  Sci& s = S.sci;
  resolve(s.Query, "SCIQuery", &rc);
  resolve(s.Initialize, "SCIInitialize", &rc);
  resolve(s.Terminate, "SCITerminate", &rc);
  resolve(s.Open, "SCIOpen", &rc);
  resolve(s.Close, "SCIClose", &rc);
  resolve(s.ConnectSegment, "SCIConnectSegment", &rc);
  resolve(s.DisconnectSegment, "SCIDisconnectSegment", &rc);
  resolve(s.MapRemoteSegment, "SCIMapRemoteSegment", &rc);
  resolve(s.MapLocalSegment, "SCIMapLocalSegment", &rc);
  resolve(s.UnmapSegment, "SCIUnmapSegment", &rc);
  resolve(s.CreateSegment, "SCICreateSegment", &rc);
  resolve(s.PrepareSegment, "SCIPrepareSegment", &rc);
  resolve(s.RemoveSegment, "SCIRemoveSegment", &rc);
  resolve(s.SetSegmentAvailable, "SCISetSegmentAvailable", &rc);
  resolve(s.SetSegmentUnavailable, "SCISetSegmentUnavailable", &rc);
  resolve(s.CreateMapSequence, "SCICreateMapSequence", &rc);
  resolve(s.RemoveSequence, "SCIRemoveSequence", &rc);
  resolve(s.StartSequence, "SCIStartSequence", &rc);
  resolve(s.CheckSequence, "SCICheckSequence", &rc);
  resolve(s.ProbeNode, "SCIProbeNode", &rc);
  resolve(s.GetLocalNodeId, "SCIGetLocalNodeId", &rc);
  resolve(s.MemCpy, "SCIMemCpy", &rc);
  constant(s.Q_API, "SCI_Q_API", &rc);
  constant(s.Q_ADAPTER, "SCI_Q_ADAPTER", &rc);
  constant(s.Q_ADAPTER_CARD_TYPE, "SCI_Q_ADAPTER_CARD_TYPE", &rc);
  constant(s.INFINITE_TIMEOUT, "SCI_INFINITE_TIMEOUT", &rc);
  constant(s.FLAG_ERROR_CHECK, "SCI_FLAG_ERROR_CHECK", &rc);
  constant(s.FLAG_USE_CALLBACK, "SCI_FLAG_USE_CALLBACK", &rc);
  if (rc) return rc;
  int none = 0;
  void* f = symbol(VX_SISCI_FUNC_PREFIX, "SCIGetAdapterFamilyString", false, &none);
  std::memcpy(&s.GetAdapterFamilyString, &f, sizeof f);
  void* t = symbol(VX_SISCI_FUNC_PREFIX, "SCIGetAdapterTypeString", false, &none);
  std::memcpy(&s.GetAdapterTypeString, &t, sizeof t);
  return 0;
}

// The adapter of the segments: the one named by DOLPHIN_USE_BOARD_NB, else 0.
unsigned segmentAdapter() { return S.boardNb >= 0 ? static_cast<unsigned>(S.boardNb) : 0; }

void settings() {
  S.debugLogs = false;
  if (isOn("DOLPHIN_DEBUG_SEND_RECEIVE")) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) std::strcpy(cwd, ".");
    DALWAYS("DOLPHIN_DEBUG_SEND_RECEIVE is enabled.");
    DALWAYS("The log files send_log.txt and recv_log.txt will be created in %s.", cwd);
    S.sendLog = std::fopen("send_log.txt", "w");
    S.recvLog = std::fopen("recv_log.txt", "w");
    if (!S.sendLog || !S.recvLog) {
      DALWAYS("Cannot open the log file for send/receive DEBUG; continue without ...");
      if (S.sendLog) std::fclose(S.sendLog);
      if (S.recvLog) std::fclose(S.recvLog);
      S.sendLog = S.recvLog = nullptr;
    } else {
      std::fputs("Start a new load!!!!!!\n", S.sendLog);
      std::fputs("Start a new load!!!!!!\n", S.recvLog);
      S.debugLogs = true;
    }
  }
  S.errorCheck = isOn("ENABLE_ERROR_CHECK");
  if (S.errorCheck) {
    DALWAYS("ENABLE_ERROR_CHECK is enabled.");
    DALWAYS("The mechanism is expensive in term of ressources; use with care!");
  }
  S.cards.clear();
  S.verboseInit = isOn("DOLPHIN_VERBOSE_INIT");
  S.verboseRecv = isOn("DOLPHIN_VERBOSE_RECV");
  S.recvLogging = S.verboseRecv;
  S.lostOne = false;
  if (S.verboseRecv) {
    DALWAYS("DOLPHIN_VERBOSE_RECV is enabled.");
    DALWAYS("Info about the latest %d packets received will be displayed during model reset!", kLogSlots);
    for (auto& e : S.recvLogTable) e = RecvLogEntry{};
  }
  S.verboseSend = isOn("DOLPHIN_VERBOSE_SEND");
}

int FindConnectedDolphinCards(int only) {
  sci_desc_t sd = nullptr;
  sci_error_t err = 0;
  S.sci.Open(&sd, 0, &err);
  if (err) {
    DERR("SCIOpen failed - Error code 0x%x", err);
    return 22;
  }
  for (unsigned a = 0; a < kMaxCards; ++a) {
    if (only >= 0 && a != static_cast<unsigned>(only)) continue;
    unsigned localId = 0;
    S.sci.GetLocalNodeId(a, &localId, 0, &err);
    if (err) {
      DINIT("Could not find the local adapter %d", a);
      continue;
    }
    DolphinCard card;
    card.adapter = a;
    card.logicalNode = VexaLogicalNode;
    card.localId = localId;
    uint32_t type = 0;
    sci_query_adapter q{S.sci.Q_ADAPTER_CARD_TYPE, a, &type};
    S.sci.Query(S.sci.Q_ADAPTER, &q, 0, &err);
    if (err) {
      DINIT_ERR("SCIQuery failed - Error code 0x%x", err);
      S.sci.Close(sd, 0, &err);
      return 22;
    }
    const char* family = familyOf(type);
    if (S.sci.GetAdapterFamilyString && S.sci.GetAdapterTypeString) {
      const char* f = S.sci.GetAdapterFamilyString(type);
      const char* t = S.sci.GetAdapterTypeString(type);
      if (f) family = f;
      DALWAYS("adapter %d: type %s family %s", a, t ? t : "", family);
    }
    unsigned ids[256];
    const int n = probeIds(family, ids);
    for (int i = 0; i < n && card.linkCount < kMaxLinks; ++i) {
      if (ids[i] == localId) continue;
      if (S.sci.ProbeNode(sd, a, ids[i], 0, &err) && err == 0) {
        card.remote[card.linkCount++] = ids[i];
        DINIT("active link from local node %d to remote %d", localId, ids[i]);
      }
    }
    S.cards.push_back(card);
  }
  bool anyLink = false;
  for (auto& c : S.cards) anyLink = anyLink || c.linkCount > 0;
  if (S.cards.empty() || !anyLink) {
    DERR(S.cards.empty() ? "No local Dolphin board identified!" : "No active links identified!");
    S.sci.Close(sd, 0, &err);
    return 3;
  }
  for (size_t i = 0; i < S.cards.size(); ++i) {
    const DolphinCard& c = S.cards[i];
    DINIT("local board %d: adapterNb %d localNodeId %d (physical %d)", static_cast<int>(i + 1), c.adapter,
          c.logicalNode, c.localId);
    for (int k = 0; k < c.linkCount; ++k) DINIT("            linked to remote %d: nodeId %d", k + 1, c.remote[k]);
  }
  S.sci.Close(sd, 0, &err);
  return 0;
}

void put16(unsigned char* p, uint16_t v) { p[0] = v & 0xff, p[1] = v >> 8; }
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint32_t get32(const unsigned char* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int makeTable(CommRtXferList* list, int direction, std::vector<DolphinConn>& table) {
  table.clear();
  for (uint16_t i = 0; list && i < list->count; ++i) {
    CommRtConn* c = list->conns[i];
    DolphinConn d;
    d.direction = direction;
    d.ownNode = VexaLogicalNode;
    d.peerNode = c->node;
    d.dataDescr = c->dataDescr;
    d.monitored = c->monitored;
    d.start = &c->waitStart;
    d.end = &c->waitEnd;
    d.adapter = segmentAdapter();
    table.push_back(d);
  }
  return 0;
}

// COMMRT_EXTRA_INFO: u16 size s, u16 node, u16 0, then u32 m and m entries (node, local id,
// remote id); s = 4 + 12 m.
void* setupRecord() {
  uint32_t m = 0;
  for (auto& c : S.cards) m += static_cast<uint32_t>(c.linkCount);
  const uint32_t s = 4 + 12 * m;
  auto* r = static_cast<unsigned char*>(std::calloc(1, 6 + s));
  if (!r) return nullptr;
  put16(r, static_cast<uint16_t>(s));
  put16(r + 2, VexaLogicalNode);
  put32(r + 6, m);
  unsigned char* e = r + 10;
  if (S.verboseInit) DALWAYS("CommRtInitDolphin: node %d, publishing %d items:", VexaLogicalNode, m);
  for (auto& c : S.cards)
    for (int k = 0; k < c.linkCount; ++k, e += 12) {
      put32(e, static_cast<uint32_t>(c.logicalNode));
      put32(e + 4, c.localId);
      put32(e + 8, c.remote[k]);
      DALWAYS("CommRtInitDolphin:  connection between local phys %d (vexa assigned %d) and remote phys %d", c.localId,
              c.logicalNode, c.remote[k]);
    }
  return r;
}

// One published entry of a node's set-up record.
struct Entry {
  uint32_t node, localId, remoteId;
};

// The entries of every well-formed record; a record whose size is not 4 + 12 m for its own
// count is another process's memory gone wrong and is not used.
std::vector<Entry> entriesOf(const void* combined, uint32_t length) {
  std::vector<Entry> all;
  uint16_t node, word, size;
  const uint8_t* data;
  for (int i = 0; VexaCombinedInfo_Record(combined, length, i, &node, &word, &size, &data); ++i) {
    if (size == 0) continue;
    const uint32_t m = size >= 4 ? get32(data) : 0;
    if (size < 4 || m > (size - 4u) / 12 || size != 4 + 12 * m) {
      DERR("DolphinExtraInitFunc: the set-up record of node %hu holds %hu bytes, not 4 + 12 x its %u entries; ignored",
           node, size, m);
      continue;
    }
    for (uint32_t k = 0; k < m; ++k) {
      const uint8_t* e = data + 4 + 12 * k;
      all.push_back({get32(e), get32(e + 4), get32(e + 8)});
    }
  }
  return all;
}

void dumpRecords(const void* combined, uint32_t length) {
  uint16_t node, word, size;
  const uint8_t* data;
  int count = 0;
  while (VexaCombinedInfo_Record(combined, length, count, &node, &word, &size, &data)) ++count;
  DALWAYS("DolphinExtraInitFunc: dumping info from %d nodes:", count);
  for (int i = 0; i < count; ++i) {
    VexaCombinedInfo_Record(combined, length, i, &node, &word, &size, &data);
    if (size < 4) continue;
    DALWAYS("DolphinExtraInitFunc:   node %hu published:", node);
    const uint32_t m = get32(data);
    for (uint32_t k = 0; k < m && 4 + 12 * (k + 1) <= size; ++k) {
      const uint8_t* e = data + 4 + 12 * k;
      if (get32(e) == 0) break;
      DALWAYS("DolphinExtraInitFunc:   link between localPhysNode %d (vexa assigned %d) and remotePhys %d", get32(e + 4),
              get32(e), get32(e + 8));
    }
  }
}

int SetupSegments(DolphinConn& d) {
  const uint32_t n = d.dataDescr ? d.dataDescr->totalSize : 0;
  d.lines = lines(n);
  d.segmentLength = segmentLength(n);
  const SegmentIds ids = segmentIds(d.direction == 1, static_cast<uint32_t>(d.ownNode), static_cast<uint32_t>(d.peerNode));
  d.ownId = ids.own;
  d.peerId = ids.peer;
  DINIT("(Node %d dir %d)Local segment ID %x and remote %x.", d.ownNode, d.direction, d.ownId, d.peerId);
  sci_error_t err = 0;
  S.sci.Open(&d.sd, 0, &err);
  if (err) return DERR("SCIOpen failed - Error code 0x%x", err), 22;
  S.sci.CreateSegment(d.sd, &d.ownSegment, d.ownId, d.segmentLength, localSegment_cb,
                      reinterpret_cast<void*>(static_cast<uintptr_t>(d.ownId)), 0, &err);
  if (err) return d.ownSegment = nullptr, DERR("SCICreateSegment failed - Error code 0x%x", err), 22;
  DINIT("Local segment (id=0x%x, size=%d) is created.", d.ownId, d.segmentLength);
  S.sci.PrepareSegment(d.ownSegment, d.adapter, 0, &err);
  if (err)
    return DERR("SCIPrepareSegment failed - Error 0x%x adapter=%d, id=0x%x, size=%d", err, d.adapter, d.ownId,
                d.segmentLength),
           22;
  d.ownAddr = static_cast<volatile unsigned char*>(
      S.sci.MapLocalSegment(d.ownSegment, &d.ownMap, 0, d.segmentLength, nullptr, 0, &err));
  if (err) return d.ownMap = nullptr, d.ownAddr = nullptr, DERR("SCIMapLocalSegment failed - Error code 0x%x", err), 22;
  DINIT("Local segment (id=0x%x) is mapped to user space (0x%lx).", d.ownId,
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(d.ownAddr)));
  S.sci.SetSegmentAvailable(d.ownSegment, d.adapter, 0, &err);
  if (err) return DERR("SCISetSegmentAvailable failed - Error code 0x%x", err), 22;
  DINIT("Local segment (id=0x%x, size=%d) is now available.", d.ownId, d.segmentLength);
  return 0;
}

void napUs(long us) {
  timespec t{us / 1000000, (us % 1000000) * 1000L};
  nanosleep(&t, nullptr);
}

// The check line: 9876 at byte 0, 1 at byte 124.
void checkLine(unsigned char* line) {
  std::memset(line, 0, kLine);
  put32(line, 9876);
  put32(line + 124, 1);
}

int InternalBufPrepDolphin(DolphinConn& d, int direction) {
  sci_error_t err = 0;
  if (direction == 1) {
    DINIT("Connect to remote segment (id=0x%x) .... ", d.peerId);
    for (int attempt = 0;; ++attempt) {
      S.sci.ConnectSegment(d.sd, &d.peerSegment, d.peerSciNode, d.peerId, d.adapter, remoteSegment_cb, nullptr,
                           S.sci.INFINITE_TIMEOUT, 0, &err);
      if (err == 0) break;
      d.peerSegment = nullptr;
      if (err == kSciErrIllegalParameter) {
        DERR("One of the parameter passed to SCIConnectSegment() is illegal.");
        return 22;
      }
      if (attempt > 0) DINIT("Connect error=0x%x", err);
      // A stop request ends the attempts: a peer that never comes must not hold the set-up.
      if (GBLbuf[0]) return 4;
      napUs(5);
    }
    DINIT("Remote segment (id=0x%x) is connected. Map will be %d bytes.", d.peerId, d.segmentLength);
    d.peerAddr = static_cast<volatile unsigned char*>(
        S.sci.MapRemoteSegment(d.peerSegment, &d.peerMap, 0, d.segmentLength, nullptr, 0, &err));
    if (err) return d.peerMap = nullptr, DERR("SCIMapRemoteSegment failed - Error code 0x%x\n", err), 22;
    DINIT("Remote segment (id=0x%x) is mapped to user space.", d.peerId);
    S.sci.CreateMapSequence(d.peerMap, &d.sequence, 0, &err);
    if (err) return d.sequence = nullptr, DERR("SCICreateMapSequence failed - Error code 0x%x\n", err), 22;
    unsigned char line[kLine];
    checkLine(line);
    for (;;) {
      while (S.sci.StartSequence(d.sequence, 0, &err) != kSciSeqOk) {
      }
      int tries = 0;
      do {
        S.sci.MemCpy(d.sequence, line, d.peerMap, 0, kLine, S.sci.FLAG_ERROR_CHECK, &err);
        DINIT("Node %d sends data %d times (erro 0x%x)", d.ownNode, ++tries, err);
      } while (err == kSciErrRetry);
      int r;
      while ((r = S.sci.CheckSequence(d.sequence, 0, &err)) == kSciSeqPending) {
      }
      d.sequenceStatus = r;
      if (r == kSciSeqLost) DERR("COULDN'T find the sequence!");
      if (r == kSciSeqOk || r == kSciSeqLost) break;
    }
    if (!S.errorCheck) {
      S.sci.RemoveSequence(d.sequence, 0, &err);
      d.sequence = nullptr;
      if (err) return DERR("SCIRemoveSequence failed - Error code 0x%x", err), 22;
    }
  }
  const uint32_t n = d.dataDescr ? d.dataDescr->totalSize : 0;
  if (d.segmentLength < n) return DERR("Not enough memory to prepare the send!"), 12;
  d.staging = static_cast<unsigned char*>(std::calloc(1, d.segmentLength));
  if (!d.staging) return DERR("Cannot alloc memmory to prepare the send buffer!"), 12;
  if (S.debugLogs) std::fprintf(direction ? S.sendLog : S.recvLog, "alloc memDescr at %p\n", static_cast<void*>(d.staging));
  return 0;
}

// The peer's adapter: the first published entry of the peer's logical node.
bool pairWithPeer(DolphinConn& d, const std::vector<Entry>& entries) {
  for (const Entry& e : entries)
    if (e.node == static_cast<uint32_t>(d.peerNode)) {
      d.peerSciNode = e.localId;
      DINIT("DolphinExtraInitFunc:   identified remote physical ID %d for vexa assigned ID %d", e.localId, d.peerNode);
      if (S.verboseInit) DALWAYS("   found connection between node IDs %d and %d", e.localId, e.remoteId);
      return true;
    }
  return false;
}

int pairAll(std::vector<DolphinConn>& table, bool send, const std::vector<Entry>& entries) {
  if (S.verboseInit)
    DALWAYS(send ? "Send %lx lists %d connections" : "Recv %lx lists %d connections",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&table)), static_cast<int>(table.size()));
  for (DolphinConn& d : table) {
    DINIT(send ? "S: search connection between local %d and remote %d." : "R: search connection between local %d and remote %d",
          d.ownNode, d.peerNode);
    if (!pairWithPeer(d, entries)) {
      DERR(send ? "DolphinExtraInitFunc: there is no physical connection between local node ID %d and remote %d"
                : "DolphinExtraInitFunc: there is no physical connection between remote node ID %d and local %d",
           send ? d.ownNode : d.peerNode, send ? d.peerNode : d.ownNode);
      return 22;
    }
    if (int rc = SetupSegments(d)) return rc;
    DINIT(send ? "Local and remote segments are ready for ->." : "Local and remote segments are ready for <-.");
  }
  return 0;
}

// The synchro word at a place of a segment, read after everything the writer put before it.
uint32_t syncWord(const volatile unsigned char* at) {
  if (reinterpret_cast<uintptr_t>(at) % 4 == 0) return __atomic_load_n(reinterpret_cast<const volatile uint32_t*>(at), __ATOMIC_ACQUIRE);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
  std::atomic_thread_fence(std::memory_order_acquire);
  return v;
}

void firstTransferCheck(DolphinConn& d) {
  int polls = 0;
  volatile unsigned char* flag = d.ownAddr + 124;
  while (syncWord(flag) == 0 && !GBLbuf[0]) {
    napUs(10);
    ++polls;
  }
  const uint32_t res = syncWord(d.ownAddr);
  DINIT("CHECK successful data transfer from node %d: res = %d", d.peerNode, res);
  if (res == 0) DINIT_ERR("Data transfer from node %d FAILED (read %d times)!", d.peerNode, polls);
  else DINIT("OK! (read %d times)", polls);
  __atomic_store_n(reinterpret_cast<volatile uint32_t*>(flag), 0u, __ATOMIC_RELAXED);
}

int prep(bool send, int node, void** link, CommRtXferFn* xfer) {
  const char* who = send ? "CommRtSendPrepDolphin" : "CommRtRecvPrepDolphin";
  for (DolphinConn& d : send ? S.sends : S.recvs)
    if (d.peerNode == node) {
      DINIT("%s: found logical node %d.", who, node);
      *link = &d;
      *xfer = send ? CommRtSendDolphin : CommRtRecvDolphin;
      return 0;
    }
  DERR("%s: cannot find logical node %d.", who, node);
  VexaSetErrorStatus(14, who);
  return 22;
}

void copyIn(const CommRtBlockList* b, unsigned char* to) {
  for (uint16_t i = 0; b && i < b->count; ++i) {
    std::memcpy(to, b->blocks[i].address, b->blocks[i].size);
    to += b->blocks[i].size;
  }
}
void copyOut(const CommRtBlockList* b, const unsigned char* from) {
  for (uint16_t i = 0; b && i < b->count; ++i) {
    std::memcpy(b->blocks[i].address, from, b->blocks[i].size);
    from += b->blocks[i].size;
  }
}

void logWords(FILE* f, char tag, const unsigned char* at, uint32_t n) {
  if (n < 32) return;
  std::fprintf(f, "%c(%p): %x %x %x %x %x %x %x %x\n", tag, static_cast<const void*>(at), get32(at), get32(at + 4),
               get32(at + 8), get32(at + 12), get32(at + 16), get32(at + 20), get32(at + 24), get32(at + 28));
}

double cyclesToUs(uint64_t cycles) { return S.mhz >= 1 ? static_cast<double>(cycles) / S.mhz : 0; }

}  // namespace

extern "C" {

int CommRtInitDolphin(CommRtXferList* sends, CommRtXferList* recvs, void** record, CommRtExtraInitFn* extraInit) {
  if (record) *record = nullptr;
  if (extraInit) *extraInit = nullptr;
  if ((!sends && !recvs) || S.done) return 0;
  const std::string path = libraryPath(std::getenv("SCIHOME"));
  S.library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!S.library) {
    const char* why = dlerror();
    DERR("CommRtInitDolphin: error opening shared library - %s", why ? why : path.c_str());
    return initFailure(5);
  }
  int rc = 0;
  resolve(S.sci.Query, "SCIQuery", &rc);
  constant(S.sci.Q_API, "SCI_Q_API", &rc);
  if (rc) return rc;
  char api[49] = "";
  sci_error_t err = 0;
  sci_query_string q{0, api, sizeof api};
  S.sci.Query(S.sci.Q_API, &q, 0, &err);
  if (err) {
    DINIT_ERR("SCIQuery failed for API version - Error code 0x%x", err);
    return initFailure(22);
  }
  api[sizeof api - 1] = '\0';
  DINIT("SCI API version string %s", api);
  if (int r = resolveAll()) return r;
  settings();
  S.boardNb = -1;
  if (const char* b = std::getenv("DOLPHIN_USE_BOARD_NB")) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(b, &end, 10);
    if (errno || end == b || *end || v < 0 || v >= kMaxCards)
      VEXA_WARNING("CommRtInitDolphin: DOLPHIN_USE_BOARD_NB=\"%s\" is not an adapter number (0 to %d); all are used", b,
                   kMaxCards - 1);
    else S.boardNb = static_cast<int>(v);
  }
  S.hz = GetCpuSpeedHz64();
  S.mhz = static_cast<uint32_t>(S.hz / 1000000);
  S.limitUs = timeLimitUs(VexaGetCalculationStep(), S.hz, gPauseSleepMs);
  S.sci.Initialize(0, &err);
  if (err) {
    if (err == kSciErrVersionMismatch) DERR("SCIInitialize failed - Version mismatch between SISCI user library and SISCI driver.");
    else DERR("SCIInitialize failed - Error code: 0x%x", err);
    return initFailure(22);
  }
  if (S.boardNb >= 0)
    DINIT("CommRtInitDolphin: using adapter number %d, specified by env var DOLPHIN_USE_BOARD_NB", S.boardNb);
  if (int r = FindConnectedDolphinCards(S.boardNb)) {
    DERR("CommRtInitDolphin: error initializing local dolphin adapters.");
    return initFailure(r);
  }
  makeTable(sends, 1, S.sends);
  makeTable(recvs, 0, S.recvs);
  void* r = setupRecord();
  if (!r) {
    VexaSetErrorStatus(23, "CommRtInitDolphin");
    return 12;
  }
  if (record) *record = r;
  else std::free(r);
  if (extraInit) *extraInit = DolphinExtraInitFunc;
  return 0;
}

int DolphinExtraInitFunc(const void* combined, uint32_t length) {
  if (S.sends.empty() && S.recvs.empty()) {
    DALWAYS("Nothing to do here");
    return 0;
  }
  if (S.verboseInit) dumpRecords(combined, length);
  const std::vector<Entry> entries = entriesOf(combined, length);
  int rc = pairAll(S.sends, true, entries);
  if (rc == 0) rc = pairAll(S.recvs, false, entries);
  for (DolphinConn& d : S.sends) {
    if (rc) break;
    if (S.verboseInit) DALWAYS("Call InternalBufPrep for %d -> %d (%d)", d.ownNode, d.peerNode, d.peerSciNode);
    rc = InternalBufPrepDolphin(d, 1);
  }
  for (DolphinConn& d : S.recvs) {
    if (rc) break;
    if (S.verboseInit) DALWAYS("Call InternalBufPrep for %d <- %d (%d)", d.ownNode, d.peerNode, d.peerSciNode);
    rc = InternalBufPrepDolphin(d, 0);
  }
  if (rc) {
    VexaSetErrorStatus(48, "DolphinExtraInitFunc");
    DERR("ExtraInit returns error %d (Disconnect all Dolphin connections)", rc);
    CommRtCloseDolphin();
    return rc;
  }
  for (DolphinConn& d : S.recvs) firstTransferCheck(d);
  S.done = true;
  return 0;
}

int CommRtRecvPrepDolphin(int node, void** link, CommRtXferFn* xfer) { return prep(false, node, link, xfer); }
int CommRtSendPrepDolphin(int node, void** link, CommRtXferFn* xfer) { return prep(true, node, link, xfer); }

int CommRtBufPrepDolphin(void* link, CommRtBlockList* blocks, int, void** buffer1, void** buffer2) {
  auto* d = static_cast<DolphinConn*>(link);
  // Without the pairing (no set-up exchange) there is no segment to write or to poll.
  if (!d || !d->staging || (d->direction == 1 ? !d->peerAddr : !d->ownAddr)) {
    DERR("CommRtBufPrepDolphin: the segments for logical node %d are not set up.", d ? d->peerNode : 0);
    VexaSetErrorStatus(48, "CommRtBufPrepDolphin");
    return 22;
  }
  *buffer1 = blocks;
  *buffer2 = d->staging;
  return 0;
}

int CommRtSendDolphin(void* link, void*, void* staging) {
  auto* d = static_cast<DolphinConn*>(link);
  advance(d->slot, d->counter);
  const uint32_t n = d->dataDescr ? d->dataDescr->totalSize : 0;
  const size_t length = static_cast<size_t>(d->lines) * kLine, offset = d->slot * length;
  auto* at = static_cast<unsigned char*>(staging) + offset;
  copyIn(d->dataDescr, at);
  put32(at + n, d->counter);
  sci_error_t err = 0;
  int copies = 0;
  const uint64_t t0 = S.errorCheck ? ClockCycles() : 0;
  do {
    S.sci.MemCpy(S.errorCheck ? d->sequence : nullptr, at, d->peerMap, offset, length,
                 S.errorCheck ? S.sci.FLAG_ERROR_CHECK : 0, &err);
    ++copies;
  } while (err == kSciErrRetry);
  if (S.debugLogs) {
    std::fprintf(S.sendLog, "send                               packet no %d (synchro counter %d %10.1f)\n", d->slot,
                 d->counter, actualStep());
    logWords(S.sendLog, 'S', at, n);
  }
  if (S.errorCheck && copies > 1)
    DERR("Ran %d times SCIMemCPY()at step %10.1f (for %4.6f us)", copies, actualStep(), cyclesToUs(ClockCycles() - t0));
  return 0;
}

int CommRtRecvDolphin(void* link, void*, void* staging) {
  auto* d = static_cast<DolphinConn*>(link);
  if (d->monitored && d->start) *d->start = ClockCycles();
  advance(d->slot, d->counter);
  const uint32_t n = d->dataDescr ? d->dataDescr->totalSize : 0;
  const size_t offset = d->slot * static_cast<size_t>(d->lines) * kLine;
  const volatile unsigned char* slot = d->ownAddr + offset;
  const uint64_t first = ClockCycles();
  uint32_t seen = syncWord(slot + n);
  int polls = 0;
  double waited = 0;
  while (seen != d->counter) {
    waited = cyclesToUs(ClockCycles() - first);
    if (waited >= S.limitUs) {
      if (S.recvLogging) {
        S.recvLogTable[d->slot] = RecvLogEntry{0, polls, actualStep(), waited};
        S.recvLogging = false;
      }
      S.lostOne = true;
      if (S.debugLogs)
        std::fprintf(S.recvLog, "Lost packet %4d (expected %d but read %d at step %10.1f). Waited for %6.6f us (loop %d)!\n\n",
                     d->slot, d->counter, seen, actualStep(), waited, polls);
      else
        DERR("Lost packet %4d (expected %d but read %d at step %10.1f). Waited for %6.6f us (loop %d)", d->slot,
             d->counter, seen, actualStep(), waited, polls);
      return 22;
    }
    seen = syncWord(slot + n);
    ++polls;
  }
  // Only the slot's n data bytes: the synchro word decides, and what follows it is not ours.
  auto* to = static_cast<unsigned char*>(staging) + offset;
  std::memcpy(to, const_cast<const unsigned char*>(slot), n);
  if (S.debugLogs) {
    std::fprintf(S.recvLog, "read                               packet no %d (synchro %d loop %d times at step %8.1f)\n",
                 d->slot, d->counter, polls, actualStep());
    logWords(S.recvLog, 'R', to, n);
  }
  if (S.recvLogging) S.recvLogTable[d->slot] = RecvLogEntry{n >= 12 ? get32(to + 8) : 0, polls, actualStep(), waited};
  if (d->monitored && d->end) *d->end = ClockCycles();
  copyOut(d->dataDescr, to);
  d->lastSlot = d->slot;
  return 0;
}

void CommRtCloseDolphin(void) {
  sci_error_t err = 0;
  for (DolphinConn& d : S.sends) {
    if (S.errorCheck && d.sequence) S.sci.RemoveSequence(d.sequence, 0, &err);
    d.sequence = nullptr;
    if (d.peerMap) {
      S.sci.UnmapSegment(d.peerMap, 0, &err);
      if (err) {
        DERR("SCIUnmapSegment (remote) failed - Error code 0x%x\n", err);
        return;
      }
    }
    if (d.peerSegment) {
      S.sci.DisconnectSegment(d.peerSegment, 0, &err);
      if (err) DERR("SCIDisconnectSegment failed - Error code 0x%x", err);
    }
  }
  // Own segments of both directions go: a send record's own segment is never used by a peer,
  // and a segment left in place would outlive the run.
  for (auto* table : {&S.sends, &S.recvs}) {
    for (DolphinConn& d : *table) {
      if (d.ownSegment) {
        S.sci.SetSegmentUnavailable(d.ownSegment, d.adapter, 0, &err);
        if (err) DERR("SCISetSegmentUnavailable failed - Error code 0x%x", err);
        if (!err && d.ownMap) {
          S.sci.UnmapSegment(d.ownMap, 0, &err);
          if (err) DERR("SCIUnmapSegment failed - Error code 0x%x\n", err);
        }
        if (!err) {
          S.sci.RemoveSegment(d.ownSegment, 0, &err);
          if (err) DERR("SCIRemoveSegment failed - Error code 0x%x", err);
        }
      }
      if (d.sd) S.sci.Close(d.sd, 0, &err);
      std::free(d.staging);
    }
    table->clear();
  }
  if (S.library && S.sci.Terminate) S.sci.Terminate();
  if (S.sendLog) std::fclose(S.sendLog);
  if (S.recvLog) std::fclose(S.recvLog);
  S.sendLog = S.recvLog = nullptr;
  S.debugLogs = false;
  if (S.verboseRecv) {
    DALWAYS("Latest %d packets received:", kLogSlots);
    for (int k = 1; k < kLogSlots; ++k) {
      const RecvLogEntry& e = S.recvLogTable[k];
      VexaPrintClass(VEXA_PRINT_ALWAYS, S.lostOne ? VEXA_PREFIX_ERROR : VEXA_PREFIX_NONE, __FILE__,
                     "Recv packet %d: %x Step %10.1f Waited for %6.4f (loop %d times)", k, e.value, e.step, e.waitUs,
                     e.polls);
    }
    S.verboseRecv = false;
  }
  if (S.library) dlclose(S.library);
  S.library = nullptr;
  S.sci = Sci{};
  S.cards.clear();
  S.done = false;
}

int localSegment_cb(void*, sci_local_segment_t, unsigned reason, unsigned nodeId, unsigned, sci_error_t) {
  switch (reason) {
    case 1: DINIT("SCI_CB_CONNECT: Connection to nodeID %d is established.", nodeId); return 2;
    case 2: DERR("SCI_CB_DISCONNECT: NodeID %d has been disconnected.", nodeId); return 1;
    case 3: DERR("SCI_CB_NOT_OPERATIONAL: Connection to nodeID %d is not operational: Wait for the connection to recover.", nodeId); return 2;
    case 4: DINIT("SCI_CB_OPERATIONAL: Connection to nodeID %d is operational.", nodeId); return 2;
    case 5: DERR("SCI_CB_LOST:Connection to nodeID %d is lost.", nodeId); return 1;
    default: DERR("Should not happen. Trying to Recover."); return 1;
  }
}

int remoteSegment_cb(void*, sci_remote_segment_t, unsigned reason, sci_error_t) {
  switch (reason) {
    case 1: DINIT("\nSCI_CB_CONNECT:The previous call to SCIConnectSegment() has succeded."); return 2;
    case 2: DERR("SCI_CB_DISCONNECT:Segment removed on the other node disconnecting....."); return 1;
    case 3: DERR("SCI_CB_NOT_OPERATIONAL:Wait for the connection to recover."); return 2;
    case 4: DINIT("SCI_CB_OPERATIONAL:The connection is established (or re-established)."); return 2;
    case 5: DERR("SCI_CB_LOST:The connection is lost.\nThe segment is not usable any more."); return 1;
    default: DERR("Severe error. How did this happen (reason %u)? Recover.", reason); return 1;
  }
}

}  // extern "C"
