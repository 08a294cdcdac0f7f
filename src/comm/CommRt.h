#pragma once
// The real-time link framework: connections (one peer, one direction, a list of memory blocks
// gathered into one message) are declared before the first step, get a medium and a transfer
// function once, and then move their data with one call per step. Everything here runs on
// the thread that steps the model; nothing is locked and nothing is allocated per step.
#include <cstdint>

extern "C" {

struct CommRtBlock {
  void* address;
  uint32_t size;
};
struct CommRtBlockList {
  uint16_t count;
  uint32_t totalSize;
  CommRtBlock* blocks;
};
typedef int (*CommRtXferFn)(void* link, void* buffer1, void* buffer2);
struct CommRtConn {
  uint16_t node;
  CommRtBlockList* dataDescr;
  void* linkContext;
  void* buffer1;
  void* buffer2;
  CommRtXferFn xferFunc;
  uint16_t medium;
  uint16_t decimation;
  uint16_t stepCount;
  double period;
  uint8_t monitored;
  uint64_t waitStart, waitEnd;
};
struct CommRtXferList {
  uint16_t count;
  uint32_t totalSize;
  CommRtConn** conns;
};
struct CommRtXferLists {
  uint16_t count;
  CommRtXferList** lists;
};
struct CommRtUserLayer {
  int (*init)(CommRtXferList* sends, CommRtXferList* recvs);
  void (*close)(void);
  int (*recvPrep)(int node, void** link, CommRtXferFn* xfer);
  int (*sendPrep)(int node, void** link, CommRtXferFn* xfer);
  int (*bufPrep)(void* link, CommRtBlockList* blocks, int direction, void** buffer1, void** buffer2);
};

constexpr int kCommRtMedia = 11;  // codes 1..10 index the per-medium lists
extern CommRtXferList* pSendsRt;
extern CommRtXferList* pRecvsRt;
extern CommRtXferList* pSendLists[kCommRtMedia];
extern CommRtXferList* pRecvLists[kCommRtMedia];

int CommRtBlkListAppendList(const CommRtBlockList* source, CommRtBlockList** where);
int CommRtSendInit(CommRtConn* conn, int node, const CommRtBlockList* blocks);
int CommRtRecvInit(CommRtConn* conn, int node, const CommRtBlockList* blocks);
int CommRtInit(uint16_t medium, uint16_t* udpPort, void* unused);
// One call of a decimated connection: true when this call transfers (the count restarts).
bool CommRtCountDue(CommRtConn* conn);
// One transfer of a bound connection without the decimation count, timed by the peer's link
// probe ("Send_RT to ..." for send 1, "Recv_RT from ..." for 0) when monitoring is on.
int CommRtTransfer(CommRtConn* conn, int send);
int CommRtSend(CommRtConn* conn);
int CommRtRecv(CommRtConn* conn);
int CommRtMultiRecv(CommRtXferLists* lists);
int CommRtSetNodeAddresses(const void* addresses);
int ZqCommRtRegister(const CommRtUserLayer* table);
void CommRtClose(void);
// Forgets every connection and registration (tests run several set-ups in one process).
void CommRtReset(void);

// The shared-memory medium (same host).
int CommRtInitShmem(CommRtXferList* sends, CommRtXferList* recvs);
int CommRtRecvPrepShmem(int node, void** link, CommRtXferFn* xfer);
int CommRtSendPrepShmem(int node, void** link, CommRtXferFn* xfer);
int CommRtBufPrepShmem(void* link, CommRtBlockList* blocks, int direction, void** buffer1, void** buffer2);
void CommRtCloseShmem(void);
// Removes the regions this node would create for these connections (left by an earlier run).
void CommRtShmemRemoveOwn(const CommRtXferList* sends, const CommRtXferList* recvs);
// Open waits of the shared-memory set-up (ms; 15 s, 600 s with VEXA_DEBUG=ON); tests shorten them.
extern int32_t VexaShmemLinkWaitMs;
// 1 (default): a wait that finds its peer process dead ends and stops the subsystem. 0 while a
// watchdog watches the subsystem: a step stuck on a dead peer is then the watchdog's to judge.
extern int32_t VexaShmemLinkWatchesPeer;
// Name of the chosen transfer function of a bound connection ("" when none).
const char* CommRtShmemXferName(CommRtXferFn fn);

// A connection's buffer smaller than its blocks: the explanation, error status 2 for `who`, 7.
int CommRtBufferTooSmall(const char* who, unsigned long need, unsigned long found);

// The UDP medium (between hosts). Datagrams carry at most this many data bytes.
constexpr uint32_t kCommRtUdpMaxData = 1459;
int CommRtInitUdp(CommRtXferList* sends, CommRtXferList* recvs, uint16_t* portOut);
int CommRtRecvPrepUdp(int node, void** link, CommRtXferFn* xfer);
int CommRtSendPrepUdp(int node, void** link, CommRtXferFn* xfer);
int CommRtBufPrepUdp(void* link, CommRtBlockList* blocks, int direction, void** buffer1, void** buffer2);
int CommRtSendUdp(void* link, void* blocks, void* unused);
int CommRtRecvUdp(void* link, void* blocks, void* unused);
// Takes the node-address list of the start-up handshake: u16 count, then count entries of
// five u16 (node, UDP receive port, three unused). The caller checks it against its length.
int CommRtUdpSetNodeAddresses(const void* addresses);
void CommRtCloseUdp(void);
// How long a receive first waits for a missing packet before it asks for it again (ms; 10, at
// least two periods of the connection); the wait doubles with each request up to 64 times the
// first. Tests shorten it.
extern int32_t VexaUdpRepeatWaitMs;
// The receive's clock (ms) and its wait of up to `ms` for a packet of `link` (0 one arrived, 1
// the time passed, 2 the stop flag is set, 3 interrupted during a reset). Tests replace them to
// count the waits on a clock of their own.
struct CommRtUdpTiming {
  int64_t (*nowMs)(void);
  int (*waitArrival)(void* link, int64_t ms);
};
extern CommRtUdpTiming VexaUdpTiming;
// Datagrams the receive thread did not use since the set-up (foreign, unknown, wrong length).
uint64_t CommRtUdpIgnoredCount(void);

}  // extern "C"
