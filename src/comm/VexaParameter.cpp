#include "comm/VexaParameter.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/SystemNotify.h"
#include "comm/TargetRequest.h"
#include "comm/VexaMonitoring.h"
#include "rtbase/ModelInterface.h"
#include "rtbase/ByteFields.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

extern "C" {

int32_t VexaMaxParamsValues = kVexaMaxParamsValues;
uint32_t VexaNumParamsValues = 0;
uint32_t VexaNumParamsPages = 1;
int32_t VexaNumParamsLastPageValues = 0;
ParamStructDataLocal* pVexaRecvParameterData = nullptr;

}  // extern "C"

namespace {

constexpr uint16_t kCodeSet = 49, kCodeRead = 50;
constexpr int kSetHeader = 30;  // entries start here in a set request
constexpr int kReadHeader = 18;

struct ParameterState {
  uint8_t* send = nullptr;  // every frame of this service is built here
  uint32_t sendBytes = 0;
  // 0 once a set request arrived, 1 again once its first feedback went; the receiving and the
  // applying thread both touch it.
  std::atomic<int32_t> feedbackSent{1};
  CS_Connection connection{};
  uint32_t total = 0;  // T
};
ParameterState parameter;

// Set requests pass from the thread that receives them to the thread that applies them
// through three records, so that a request arriving while the previous one is applied never
// writes under the reader. The receiver fills its own record and swaps it with the middle
// one; the applier takes the middle one when a newer request waits there. Neither waits for
// the other. The applier keeps the record it applied until the change is completed: a
// request arriving in between stays waiting instead of being cleared with the finished one.
class SetRequests {
 public:
  static constexpr uint8_t kIndex = 3, kNewer = 4;

  void attach(ParamStructDataLocal* first, size_t recordBytes) {
    for (int i = 0; i < 3; ++i)
      record[i] = reinterpret_cast<ParamStructDataLocal*>(reinterpret_cast<uint8_t*>(first) + i * recordBytes);
    receiving = 0;
    current = 1;
    middle.store(2, std::memory_order_relaxed);
    inFlight = false;
  }
  void detach() { record[0] = record[1] = record[2] = nullptr; }
  bool attached() const { return record[0] != nullptr; }

  // Receiving thread: the record to fill, then its hand-over. The exchange releases the
  // filled record and acquires the one the applier gave back.
  ParamStructDataLocal* toFill() { return record[receiving]; }
  void publish() { receiving = middle.exchange(receiving | kNewer, std::memory_order_acq_rel) & kIndex; }

  // Applying thread. `stored` is the request the service works on: the newest one unless a
  // change is in flight; `take` moves to the newest one (an apply replaces an older request).
  ParamStructDataLocal* stored() {
    if (!inFlight) take();
    return record[current];
  }
  ParamStructDataLocal* take() {
    if (middle.load(std::memory_order_relaxed) & kNewer)
      current = middle.exchange(current, std::memory_order_acq_rel) & kIndex;
    return record[current];
  }
  void setInFlight(bool on) { inFlight = on; }

 private:
  ParamStructDataLocal* record[3] = {};
  uint8_t receiving = 0;                 // receiving thread only
  uint8_t current = 1;                   // applying thread only
  bool inFlight = false;                 // applying thread only
  std::atomic<uint8_t> middle{2};        // record index, with kNewer when not yet taken
};
SetRequests setRequests;

using vexa_bytes::get16;
using vexa_bytes::geti32;
using vexa_bytes::put16;
using vexa_bytes::put32;

// The next step's time in microseconds: the current time and the step, each rounded, so
// that a time such as 0.003 s held as 0.0029999... is not handed over as 2999 us.
uint64_t nextStepUs(SimStruct* model) {
  const double t = Vexa_rtmGetT(model), h = Vexa_rtmGetStepSize(model);
  auto us = [](double s) { return s > 0 ? static_cast<uint64_t>(s * 1e6 + 0.5) : 0; };
  return us(t) + us(h);
}

double stepCount() { return VexaStepCount(); }

// A set request is outside input: its counts must fit the receive buffer and its length.
bool setRequestFits(int32_t n, int32_t m, int32_t length) {
  const int64_t v = VexaNumParamsValues;
  if (n < 0 || m < 0 || n > v || m > v || m < n) return false;
  return kSetHeader + 8LL * n + 8LL * m <= length;
}

int storeSetRequest(const uint8_t* p, int32_t length) {
  ParamStructDataLocal* local = setRequests.toFill();
  int32_t subsystems = geti32(p + 2), n = geti32(p + 6), m = geti32(p + 10);
  if (!setRequestFits(n, m, length)) {
    VEXA_ERROR("Parameters: set request refused (%d entries, %d values, %d bytes)", n, m, length);
    VexaParameter_Feedback(static_cast<short>(kCodeSet), 1, "Invalid parameter set request");
    return -1;
  }
  local->subsystems = subsystems;
  local->entries = n;
  local->values = m;
  uint8_t* storage = reinterpret_cast<uint8_t*>(local + 1);
  local->ids = reinterpret_cast<uint32_t*>(storage);
  local->indexes = reinterpret_cast<uint32_t*>(storage + 4 * static_cast<size_t>(n));
  local->data = storage + 8 * static_cast<size_t>(n);
  std::memcpy(local->ids, p + kSetHeader, 4 * static_cast<size_t>(n));
  std::memcpy(local->indexes, p + kSetHeader + 4 * n, 4 * static_cast<size_t>(n));
  std::memcpy(local->data, p + kSetHeader + 8 * n, 8 * static_cast<size_t>(m));
  setRequests.publish();
  if (n > 0) parameterCommand = 1;
  parameter.feedbackSent.store(0, std::memory_order_relaxed);
  return 0;
}

}  // namespace

extern "C" {

int VexaParameter_Init(void) {
  VexaParameter_Close();
  parameter.send = nullptr;
  parameter.sendBytes = 0;
  parameter.feedbackSent.store(1, std::memory_order_relaxed);
  parameter.connection = CS_Connection{};
  const uint32_t total = VexaGetTotalNumParameters();
  parameter.total = total;
  VexaMaxParamsValues = kVexaMaxParamsValues;
  const uint32_t page = kVexaMaxParamsValues;
  VexaNumParamsValues = total > page ? page : total;
  VexaNumParamsPages = total > page ? (total + page - 1) / page : 1;
  VexaNumParamsLastPageValues = total > page ? static_cast<int32_t>(total - (VexaNumParamsPages - 1) * page) : 0;
  VexaParameterPages = static_cast<int32_t>(VexaNumParamsPages);
  VexaParameterLastPage = VexaNumParamsLastPageValues;

  const uint32_t v = VexaNumParamsValues;
  parameter.sendBytes = 16 * v + 567;
  parameter.send = static_cast<uint8_t*>(std::calloc(1, parameter.sendBytes));
  if (!parameter.send) {
    VEXA_ERROR("VexaParameter_Init : error allocating %d bytes of memory for send parameter.", static_cast<int>(parameter.sendBytes));
    return -12;
  }
  const size_t recvBytes = sizeof(ParamStructDataLocal) + 16 * static_cast<size_t>(v);
  static_assert(sizeof(ParamStructDataLocal) % alignof(ParamStructDataLocal) == 0);
  pVexaRecvParameterData = static_cast<ParamStructDataLocal*>(std::calloc(3, recvBytes));
  if (!pVexaRecvParameterData) {
    VEXA_ERROR("VexaParameter_Init : error allocating %d bytes of memory for recv parameter", static_cast<int>(recvBytes));
    VexaParameter_Close();
    return -12;
  }
  setRequests.attach(pVexaRecvParameterData, recvBytes);
  parameter.connection.client = 2;
  parameter.connection.bufferSize = static_cast<int32_t>(parameter.sendBytes * 2);
  parameter.connection.buffersCount = 1;
  if (int r = CS_Register(0, 0, &parameter.connection, 1); r != 0) {
    VEXA_ERROR("VexaParameter_Init : error %d registering", r);
    VexaParameter_Close();
    return r;
  }
  VEXA_INFO_INIT("Parameters Init: subsystem has %lu values (%d), %lu pages.", static_cast<unsigned long>(v),
                 pRtModel ? static_cast<int>(Vexa_rtmGetNumBlockParams(pRtModel)) : 0,
                 static_cast<unsigned long>(VexaNumParamsPages));
  return 0;
}

int VexaParameter_Recv(void* records, const uint8_t* payload, int32_t length) {
  if (!payload || length < 2 || !records || !setRequests.attached() || !parameter.send) {
    VEXA_ERROR("Please report parameter recv error 1");
    return -1;
  }
  const uint16_t code = get16(payload);
  if (code == kCodeSet) {
    if (length < kSetHeader) {
      VEXA_ERROR("Parameters: set request of %d bytes is too short", length);
      return -1;
    }
    return storeSetRequest(payload, length);
  }
  if (code == kCodeRead) {
    if (length < kReadHeader) {
      VEXA_ERROR("Parameters: read request of %d bytes is too short", length);
      return -1;
    }
    return VexaReturnParams_Values(static_cast<unsigned>(geti32(payload + 2)), static_cast<unsigned>(geti32(payload + 14)));
  }
  VEXA_ERROR("Parameters: received invalid code %d", code);
  return -1;
}

int VexaReturnParams_Values(unsigned echo, unsigned page) {
  if (!parameter.send) return -8;
  const uint32_t pages = VexaNumParamsPages, v = VexaNumParamsValues;
  uint32_t n;
  if (pages < 2) {
    n = v;
    page = 0;
    VEXA_INFO_INIT("Retrieve param: sending all params (%lu values)", static_cast<unsigned long>(n));
  } else if (page + 1ULL >= pages) {
    n = static_cast<uint32_t>(VexaNumParamsLastPageValues);
    page = pages - 1;
    VEXA_INFO_INIT("Retrieve param: sending last page (%lu/%lu), %lu values", static_cast<unsigned long>(pages),
                   static_cast<unsigned long>(pages), static_cast<unsigned long>(n));
  } else {
    n = v;
    VEXA_INFO_INIT("Retrieve param: sending page %lu / %lu, %lu values", static_cast<unsigned long>(page + 1),
                   static_cast<unsigned long>(pages), static_cast<unsigned long>(n));
  }
  uint8_t* f = parameter.send;
  put16(f + 2, 2);
  put16(f + 9, kCodeRead);
  put16(f + 11, 0);
  put16(f + 13, 0);
  put16(f + 23, VexaLogicalNode);
  put16(f + 25, static_cast<uint16_t>(echo));
  put32(f + 27, 0);
  put32(f + 35, 16 * n + kVexaParamReplyHeader);
  put16(f + 39, static_cast<uint16_t>(n));
  put16(f + 41, static_cast<uint16_t>(pages));
  put32(f + 43, parameter.total);
  std::memset(f + kVexaParamReplyHeader, 0, 16 * static_cast<size_t>(n));
  VexaCopyParametersWithIdAndIndex(f + kVexaParamReplyHeader, n, page * v);
  VEXA_INFO_INIT("Sending feedback request for parameters (cmd %d)", kCodeRead);
  return CS_RequestSendData(f, &parameter.connection);
}

int VexaParameter_Feedback(short code, short error, const char* text) {
  if (!VexaMaster) return 0;
  if (!parameter.send) return -8;
  uint8_t* f = parameter.send;
  // The text is cut to what the send buffer holds behind the frame header.
  uint32_t room = parameter.sendBytes - kVexaParamFeedbackText - 1;
  uint32_t textBytes = text ? static_cast<uint32_t>(strnlen(text, room)) : 0;
  uint32_t messageLength = text ? textBytes + 1 : 0;
  put16(f + 2, 2);
  put16(f + 9, static_cast<uint16_t>(code));
  put16(f + 13, static_cast<uint16_t>(error));
  put16(f + 25, 1);
  put32(f + 27, messageLength);
  put32(f + 35, messageLength + kVexaParamFeedbackText);
  if (text) {
    std::memcpy(f + kVexaParamFeedbackText, text, textBytes);
    f[kVexaParamFeedbackText + textBytes] = 0;
  }
  if (parameter.feedbackSent.exchange(1, std::memory_order_relaxed) == 0) {
    put16(f + 11, 0);
    VEXA_INFO_INIT("Sending feedback request for parameters (cmd %d)", code);
  }
  return CS_RequestSendData(f, &parameter.connection);
}

int VexaParameter_Update(SimStruct* model) {
  ParamStructDataLocal* local = setRequests.attached() ? setRequests.take() : nullptr;
  const int32_t n = local ? local->entries : 0;
  for (int32_t i = 0; i < n; ++i) {
    double value;
    std::memcpy(&value, local->data + 8 * static_cast<size_t>(i), 8);
    VexaSetParameterValueF64(local->ids[i], local->indexes[i], value);
  }
  if (forceLabviewPanelsUpdate && local && model) {
    VexaMonitoring_LogStart(kMonPanels);
    updateNRTParameters(static_cast<unsigned>(n), local->ids, local->indexes, nextStepUs(model));
    VexaMonitoring_LogStop(kMonPanels);
  }
  if (local) setRequests.setInFlight(true);
  statusParam = 3;
  VEXA_NOTICE(" [%.0f]: %d parameter(s) updated.", stepCount(), n);
  return 3;
}

int VexaParameters_Update(void* callback, SimStruct* model) {
  unsigned long long timeUs = model ? nextStepUs(model) : 0;
  return updateRealTimeParameters(callback, &timeUs);
}

void parametersRTCallback(const char* name, double value) {
  unsigned long long bits;
  std::memcpy(&bits, &value, 8);
  char text[1024];
  std::snprintf(text, sizeof text, "%016llX|%s", bits, name ? name : "");
  VexaSystemCtrl_Notify(68, 0, text, 1);
}

void VexaParameter_Close(void) {
  std::free(parameter.send);
  parameter.send = nullptr;
  setRequests.detach();
  std::free(pVexaRecvParameterData);
  pVexaRecvParameterData = nullptr;
}

int VexaParameter_SubsystemsToWait(void) { return setRequests.attached() ? setRequests.stored()->subsystems : 0; }

void VexaParameter_Completed(void) {
  if (setRequests.attached()) {
    ParamStructDataLocal* local = setRequests.stored();
    local->subsystems = local->entries = local->values = 0;
    setRequests.setInFlight(false);
  }
  VexaParameter_Feedback(static_cast<short>(kCodeSet), 0, "Successfully updated model parameters");
}

}  // extern "C"
