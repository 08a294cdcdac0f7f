#pragma once
// The Dolphin medium (code 10): subsystems on different hosts write each step's message
// straight into a memory segment of the receiving side through PCI Express adapters. The
// receiver's segment holds 100 slots; slot 0 carries a check line written once, messages go
// to slots 1..99 in turn, each followed by a synchro counter (1..255) that the receiver polls.
// The adapter library is loaded at run time from $SCIHOME/lib/libsisci.so.
#include <cstdint>
#include <string>

#include "comm/CommRt.h"
#include "comm/vx_sisci.h"

extern "C" {

// Called between the first and the second set-up exchange with the combined records of
// every node (after the 7-byte prefix) and their length.
typedef int (*CommRtExtraInitFn)(const void* combined, uint32_t length);

// Loads the library, finds the adapters and their links, makes one record per connection and
// this node's set-up record (malloc'd; the caller frees it). 0, 3, 5, 12 or 22.
int CommRtInitDolphin(CommRtXferList* sends, CommRtXferList* recvs, void** record, CommRtExtraInitFn* extraInit);
// Pairs every connection with the peer's adapter, sets up and connects the segments, writes
// and checks the check line. 0 or 22.
int DolphinExtraInitFunc(const void* combined, uint32_t length);
int CommRtRecvPrepDolphin(int node, void** link, CommRtXferFn* xfer);
int CommRtSendPrepDolphin(int node, void** link, CommRtXferFn* xfer);
int CommRtBufPrepDolphin(void* link, CommRtBlockList* blocks, int direction, void** buffer1, void** buffer2);
// The transfer functions: (link record, the block list, the staging buffer); 0, or 22 for a
// message that did not arrive within the time limit.
int CommRtSendDolphin(void* link, void* blocks, void* staging);
int CommRtRecvDolphin(void* link, void* blocks, void* staging);
void CommRtCloseDolphin(void);

int localSegment_cb(void* arg, sci_local_segment_t segment, unsigned reason, unsigned nodeId, unsigned adapter,
                    sci_error_t error);
int remoteSegment_cb(void* arg, sci_remote_segment_t segment, unsigned reason, sci_error_t error);

}  // extern "C"

// The medium's arithmetic, shared by both sides of a connection.
namespace dolphin {

constexpr uint32_t kLine = 128, kSlots = 100;

// 128-byte lines per slot for n data bytes and the synchro counter.
constexpr uint32_t lines(uint32_t n) { return (n + 4 + kLine - 1) / kLine; }
constexpr uint32_t slotLength(uint32_t n) { return lines(n) * kLine; }
constexpr uint32_t segmentLength(uint32_t n) { return slotLength(n) * kSlots; }

// Next slot (1..99) and counter (1..255); both start at 0 so the first message is slot 1, counter 1.
constexpr void advance(uint32_t& slot, uint32_t& counter) {
  slot = slot >= kSlots - 1 ? 1 : slot + 1;
  counter = counter >= 255 ? 1 : counter + 1;
}

struct SegmentIds {
  uint32_t own, peer;
};
// Segment ids of a connection between this logical node a and the peer b. The segment a
// sender connects to is the receiving side's own segment.
constexpr SegmentIds segmentIds(bool send, uint32_t a, uint32_t b) {
  if (send) return a < b ? SegmentIds{a * 65536 + b * 256, b * 65536 + a * 256} : SegmentIds{b * 65536 + a, a * 65536 + b};
  return a < b ? SegmentIds{b * 65536 + a, a * 65536 + b} : SegmentIds{a * 65536 + b * 256, b * 65536 + a * 256};
}

// "PX", "IX" or "NA" for a card type, when the library names no family.
const char* familyOf(unsigned cardType);
// The remote node ids probed for a family: "IX" 4..80, "PX" 4..240 (step 4), others
// 64x + 4y + 4 for x, y in 0..15. Returns the count written to ids (room for 256).
int probeIds(const char* family, unsigned* ids);
// The library path for a value of SCIHOME (null: unset).
std::string libraryPath(const char* sciHome);
// Limit of a receive wait in microseconds: six steps, and never less than six passes of the
// paused loop, which sleeps pauseSleepMs between its exchanges. 0 without a CPU frequency
// (the wait cannot be measured): a message not there at the first read is lost.
double timeLimitUs(double stepSeconds, uint64_t cpuHz, int pauseSleepMs);

}  // namespace dolphin
