#include "comm/VexaSignals.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "comm/TargetRequest.h"
#include "comm/VexaMonitoring.h"
#include "rtbase/ByteFields.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

extern "C" {
VexaRecvSimulinkStruct VexaRecvSimulinkData{};
int32_t g_signalsMaxValuesCnt = 8121;
}

namespace {

constexpr uint16_t kSet = 53, kReadControl = 54, kCount = 55, kReadAcquired = 56, kReadByAddress = 57;
constexpr int kEntries = 8;  // entries start here in a request
constexpr int kCountAt = 4;  // the entry count; the read units take the request from here
constexpr int kPairs = kEntries - kCountAt;  // entries after the count

struct SignalsState {
  CS_Connection connection{};
  // One reply frame, sized for the largest reply at set-up: the handler runs between model
  // steps and must not allocate there.
  uint8_t* frame = nullptr;
  uint32_t frameBytes = 0;
};
SignalsState signals;

using vexa_bytes::get16;
using vexa_bytes::geti32;
using vexa_bytes::put16;
using vexa_bytes::put32;

// Header and count of a reply with k value places; returns where the values go.
uint8_t* startReply(uint16_t command, uint32_t k, uint16_t count) {
  uint8_t* f = signals.frame;
  std::memset(f, 0, k > 0 ? 8 * (k - 1) + kVexaSignalsFrameBytes : kVexaSignalsFrameBytes);
  put16(f + 2, 4);
  put16(f + 9, command);
  put16(f + 23, VexaLogicalNode);
  put16(f + 25, 1);
  put32(f + 35, k > 0 ? 8 * k + kVexaSignalsReplyValues : 49);
  put16(f + 39, count);
  return f + kVexaSignalsReplyValues;
}

int queue(uint16_t command) {
  VEXA_INFO_INIT("Sending feedback request for signals (cmd %d)", command);
  return CS_RequestSendData(signals.frame, &signals.connection);
}

bool controlRegistered(const VexaRecvSimulinkStruct* d) {
  return d->controlRegistered && d->controlValues && d->controlCount > 0;
}

// The control values a reply carries: more than a frame place holds are cut.
uint32_t controlReplyCount(const VexaRecvSimulinkStruct* d) {
  if (!controlRegistered(d)) return 0;
  uint32_t n = static_cast<uint32_t>(d->controlCount);
  if (n > static_cast<uint32_t>(g_signalsMaxValuesCnt)) {
    VEXA_WARNING("Signals: %u control values, only the first %d are sent", n, g_signalsMaxValuesCnt);
    n = static_cast<uint32_t>(g_signalsMaxValuesCnt);
  }
  return n;
}

int setControlValues(VexaRecvSimulinkStruct* d, const uint8_t* p, int32_t length) {
  if (!controlRegistered(d)) {
    VEXA_ERROR("RECV_Param icon parameters invalid");
    return -1;
  }
  const uint32_t n = get16(p + 4);
  if (get16(p + 6) != 16 * n + 4 || kEntries + 16LL * n > length) {
    VEXA_ERROR("RECV_Param DATA FORMAT ERROR");
    return -1;
  }
  VexaMonitoring_LogStart(kMonSignalsChange);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = p + kEntries + 16 * i;
    const int32_t position = geti32(e + 4);
    double value;
    std::memcpy(&value, e + 8, 8);
    if (position >= 0 && position < d->controlCount)
      d->controlValues[position] = value;
    else
      VEXA_WARNING("Ignoring received signal (%lf) at position %d. Does not exist.", value, position);
  }
  VEXA_INFO_RUN("Done updating %d signals.", static_cast<int>(n));
  VexaMonitoring_LogStop(kMonSignalsChange);
  return 0;
}

// The value of signal `index` (from 1) of acquisition group `group`, 0.0 when none.
double acquiredValue(const VexaRecvSimulinkStruct* d, int32_t index, int32_t group) {
  const int filled = d->filledCount < kVexaAcqEntries ? (d->filledCount > 0 ? d->filledCount : 0) : kVexaAcqEntries;
  for (int e = 0; e < filled; ++e) {
    const VexaAcqEntry& a = d->acq[e];
    if (a.group != group) continue;
    if (a.filled && a.signals && index >= 1 && index <= a.width && a.signals[index - 1]) return *a.signals[index - 1];
    VEXA_ERROR("VexaSignals_ReqAcqValues, invalid signal, index %d, acq grp %d, isInit %d", index, group, a.filled);
  }
  return 0.0;
}

// The entry count of a request 56 or 57 seen from its count on; 0 when it is not there.
uint32_t countOf(const uint8_t* entries, int32_t length) {
  return entries && length >= kPairs ? get16(entries) : 0;
}

// Requests 56 and 57 name n entries of 8 bytes; n is bounded by what a reply carries.
bool entriesFit(uint16_t code, const uint8_t* entries, uint32_t n, int32_t length) {
  if (!entries || length < kPairs || n > static_cast<uint32_t>(g_signalsMaxValuesCnt) || kPairs + 8LL * n > length) {
    VEXA_ERROR("Signals: request %d for %u signals does not fit (%d bytes, at most %d signals)", code, n,
               length + kCountAt, g_signalsMaxValuesCnt);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

int VexaSignals_Alloc(void) {
  VexaSignals_Free();
  const int32_t place = 8 * g_signalsMaxValuesCnt + kVexaSignalsFrameBytes;
  signals.frameBytes = static_cast<uint32_t>(place);
  signals.frame = static_cast<uint8_t*>(std::calloc(1, signals.frameBytes));
  if (!signals.frame) return -12;
  signals.connection = CS_Connection{};
  signals.connection.client = 4;
  signals.connection.bufferSize = place * 5;
  signals.connection.buffersCount = 1;
  VEXA_INFO_INIT("ReturnSignalsInit, id %d, maxNbSignals %d, buf size %d", 4, g_signalsMaxValuesCnt / 8,
                 signals.connection.bufferSize);
  if (int r = CS_Register(0, 0, &signals.connection, 1); r != 0) {
    VEXA_ERROR("VexaSignals_Alloc : error %d registering", r);
    VexaSignals_Free();
    return r;
  }
  VEXA_INFO_INIT("ReturnSignalsInit, frame %d, actualDataSize %d", 0, place);
  return 0;
}

void VexaSignals_Free(void) {
  std::free(signals.frame);
  signals.frame = nullptr;
}

int VexaSignals_Register(int nbytes) {
  if (nbytes < 0) {
    VEXA_ERROR("VexaSignals_Register: error, received %d as number of bytes of data.", nbytes);
    return -1;
  }
  return 0;
}

int VexaSignals_ReqControlValues(VexaRecvSimulinkStruct* d) {
  if (!d || !signals.frame) return -1;
  const uint32_t n = controlReplyCount(d);
  uint8_t* v = startReply(kReadControl, n, static_cast<uint16_t>(n));
  if (n > 0) std::memcpy(v, d->controlValues, 8 * static_cast<size_t>(n));
  VEXA_INFO_RUN("ReturnSignalsReq, %d signals", static_cast<int>(n));
  return queue(kReadControl);
}

int VexaSignals_ReqNumControlSignals(VexaRecvSimulinkStruct* d) {
  if (!d || !signals.frame) return -1;
  const uint32_t n = controlRegistered(d) ? static_cast<uint32_t>(d->controlCount) : 0;
  startReply(kCount, 0, static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n));
  VEXA_INFO_RUN("ReturnNumSignalsReq, %d signals", static_cast<int>(n));
  return queue(kCount);
}

int VexaSignals_ReqAcqValues(VexaRecvSimulinkStruct* d, const uint8_t* entries, int32_t length) {
  if (!d || !signals.frame) return -1;
  const uint32_t n = countOf(entries, length);
  if (!entriesFit(kReadAcquired, entries, n, length)) return -1;
  const bool any = d->filledCount > 0;
  uint8_t* v = startReply(kReadAcquired, n, static_cast<uint16_t>(any ? n : 0));
  VEXA_INFO_RUN("VexaSignals_ReqAcqValues, %d signals, acquisition group count %d", static_cast<int>(any ? n : 0),
                d->filledCount);
  for (uint32_t i = 0; i < n && any; ++i) {
    const uint8_t* e = entries + kPairs + 8 * i;
    const double value = acquiredValue(d, geti32(e), geti32(e + 4));
    std::memcpy(v + 8 * i, &value, 8);
  }
  return queue(kReadAcquired);
}

int VexaSignals_ReqDynValues(const uint8_t* entries, int32_t length) {
  if (!signals.frame) return -1;
  const uint32_t n = countOf(entries, length);
  if (!entriesFit(kReadByAddress, entries, n, length)) return -1;
  uint8_t* v = startReply(kReadByAddress, n, static_cast<uint16_t>(n));
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t id, element;
    std::memcpy(&id, entries + kPairs + 8 * i, 4);
    std::memcpy(&element, entries + kPairs + 8 * i + 4, 4);
    // An id or element outside the address map has no address: a quiet NaN stands in.
    const void* a = VexaGetSignalAdress(id, element);
    double value = std::numeric_limits<double>::quiet_NaN();
    if (a) std::memcpy(&value, a, 8);
    std::memcpy(v + 8 * i, &value, 8);
  }
  VEXA_INFO_RUN("ReturnSignalsReq, %d signals", static_cast<int>(n));
  return queue(kReadByAddress);
}

int VexaReturnSignals_Recv(void* record, const uint8_t* p, int32_t length) {
  auto* d = static_cast<VexaRecvSimulinkStruct*>(record ? record : &VexaRecvSimulinkData);
  if (!p || length < 2 || !signals.frame) {
    VEXA_ERROR("Signals: request of %d bytes refused", length);
    return -1;
  }
  const uint16_t code = get16(p);
  const bool hasCount = code == kSet || code == kReadAcquired || code == kReadByAddress;
  if (hasCount && length < kEntries) {
    VEXA_ERROR("Signals: request %d of %d bytes is too short", code, length);
    return -1;
  }
  switch (code) {
    case kSet: return setControlValues(d, p, length);
    case kReadControl: return VexaSignals_ReqControlValues(d);
    case kCount: return VexaSignals_ReqNumControlSignals(d);
    case kReadAcquired: return VexaSignals_ReqAcqValues(d, p + kCountAt, length - kCountAt);
    case kReadByAddress: return VexaSignals_ReqDynValues(p + kCountAt, length - kCountAt);
    default:
      VEXA_ERROR("Signals: received invalid code %d", code);
      return -1;
  }
}

}  // extern "C"
