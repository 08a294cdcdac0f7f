// Acquisition groups: their records, registration by the model's blocks, client memory
// sizing, dynamic-signal lists, triggers, the agreement between subsystems on who acquires
// what, and the release at the end. Runs on the start-up thread before the step loop.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/ControlSocket.h"
#include "comm/VexaAcq.h"
#include "rtbase/ByteFields.h"
#include "rtbase/VexaPrint.h"

extern "C" {

AcqLocalData AcqLocal;
ZqTrigNodeRecord ZqTrigNodeData[kAcqDynGroups];
ZqTrigInfo ZqTrigInfoData[kAcqDynGroups];
double VexaAcqDummmy = 0;
AcqParam* probeCtrlParam = nullptr;
AcqParam mon_ctrl_init;
Union_Status* ProbeStatus = &StatusLocal;
Union_Status* pStatusAcqSync = &StatusLocal;

}  // extern "C"

void VexaAcqSetBits(Union_Status* status, int group, uint32_t bits) {
  if (status && group >= 0 && group < kAcqGroups) status->w[VexaAcqStatusWord(group)] |= VexaAcqStatusBits(group, bits);
}

void VexaAcqClearBits(Union_Status* status, int group, uint32_t bits) {
  if (status && group >= 0 && group < kAcqGroups) status->w[VexaAcqStatusWord(group)] &= ~VexaAcqStatusBits(group, bits);
}

namespace {

// The bits a group raises in a mask word (ACTIVE_ACQGR_MASK is a plain word array).
void maskBits(int group, uint32_t bits, bool set) {
  uint32_t& w = ACTIVE_ACQGR_MASK[VexaAcqStatusWord(group)];
  w = set ? w | VexaAcqStatusBits(group, bits) : w & ~VexaAcqStatusBits(group, bits);
}

void triggerBits(int group, bool set) {
  if (set) {
    VexaAcqSetBits(&StatusLocal, group, ACQ_BIT_TRIGGER);
    VexaAcqSetBits(pStatusAcqSync, group, ACQ_BIT_TRIGGER);
  } else {
    VexaAcqClearBits(&StatusLocal, group, ACQ_BIT_TRIGGER);
    VexaAcqClearBits(pStatusAcqSync, group, ACQ_BIT_TRIGGER);
  }
  maskBits(group, ACQ_BIT_TRIGGER, set);
}

// One integer of an environment list; false for text that is no integer or does not fit.
bool parseInt(const std::string& text, long long& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0' && end != text.c_str() && value >= INT_MIN && value <= INT_MAX;
}

bool isNumber(const std::string& text) {
  size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

std::vector<std::string> split(const char* text, char separator) {
  std::vector<std::string> parts;
  std::string cur;
  for (const char* p = text; *p; ++p) {
    if (*p == separator) {
      parts.push_back(cur);
      cur.clear();
    } else if (*p != ' ' && *p != '\t') {
      cur += *p;
    }
  }
  parts.push_back(cur);
  return parts;
}

// MaxDynamicSignals: "N/g/m/g/m...". 0, or the error of the first bad pair.
int readMaxDynamicSignals() {
  const char* env = std::getenv("MaxDynamicSignals");
  if (!env || !*env) return 0;
  std::vector<std::string> t = split(env, '/');
  long long pairs = 0;
  if (!parseInt(t[0], pairs)) {
    VexaPrintClass(VEXA_PRINT_ALWAYS, VEXA_PREFIX_NONE, __FILE__, "Error getting max dynamic signals. Cannot read \"%s\" !",
                   t[0].c_str());
    return -2;
  }
  size_t k = 1;
  for (long long read = 0; read < pairs && k < t.size(); ++read, k += 2) {
    long long g = 0, m = 0;
    if (!parseInt(t[k], g) || g < 0 || g >= kAcqDynGroups) {
      VexaPrintClass(VEXA_PRINT_ALWAYS, VEXA_PREFIX_NONE, __FILE__,
                     "Error getting max dynamic signals. Acquisition group %d is invalid !",
                     parseInt(t[k], g) ? static_cast<int>(g) : -1);
      return -2;
    }
    // A group index without its maximum ends the list: nothing is set for it.
    if (k + 1 >= t.size()) break;
    if (!parseInt(t[k + 1], m)) {
      VexaPrintClass(VEXA_PRINT_ALWAYS, VEXA_PREFIX_NONE, __FILE__,
                     "Error getting max dynamic signals. Found invalid value %s !", t[k + 1].c_str());
      return -3;
    }
    if (m < 0) {
      VexaPrintClass(VEXA_PRINT_ALWAYS, VEXA_PREFIX_NONE, __FILE__,
                     "Error getting max dynamic signals. Found negative value %d !", static_cast<int>(m));
      return -3;
    }
    // The maximum is a 16-bit field and multiplies into the 32-bit buffer sizes.
    if (m > UINT16_MAX) {
      VexaPrintClass(VEXA_PRINT_ALWAYS, VEXA_PREFIX_NONE, __FILE__,
                     "Error getting max dynamic signals. Found invalid value %s !", t[k + 1].c_str());
      return -3;
    }
    if (g == kAcqMonitoringGroup) continue;  // the monitoring controller gives group 24's maximum
    AcqLocal.param[g].maxDynSignals = static_cast<uint16_t>(m);
    if (int r = VexaAcq_AllocateDynIds(static_cast<int>(g)); r != 0) return r;
  }
  return 0;
}

void freeDynLists(int g) {
  AcqParam& p = AcqLocal.param[g];
  AcqControl& c = AcqLocal.control[g];
  std::free(p.dynIds);
  std::free(c.dynIds);
  std::free(p.tagList);
  std::free(c.tagList);
  p.dynIds = c.dynIds = nullptr;
  p.tagList = c.tagList = nullptr;
}

void defaultTriggers() {
  for (int g = 0; g < kAcqDynGroups; ++g) {
    AcqControl& c = AcqLocal.control[g];
    if (!c.registered || c.trigRegistered) continue;
    c.trigRegistered = 1;
    c.trigHasSignalLevel = 0;
    VEXA_INFO_INIT("Registering trigger for acq group %d : type is %d, offset is %d", g + 1, 3, 0);
    AcqParam& p = AcqLocal.param[g];
    p.trigType = 3;
    p.trigOffset = 0;
    p.trigSignal = p.trigLevel = nullptr;
    p.trigOutput = nullptr;
    triggerBits(g, true);
  }
}

// The registration steps shared by VexaAcq_FinishRegister and VexaAcq_MemInit.
void finishRegistration() {
  for (int g = 0; g < kAcqDynGroups; ++g)
    if (!AcqLocal.control[g].registered && AcqLocal.control[g].header.fixedSignals == 0 &&
        AcqLocal.param[g].maxDynSignals != 0)
      VexaAcq_Register(nullptr, 0, g);
  defaultTriggers();
  if (!VexaBlobs_IdHasCallbackRegistered("STATIC_ACQ_INFO"))
    VexaBlobs_RegisterCallback("STATIC_ACQ_INFO", AcqStatic_cb_fct, ZqTrigNodeData);
}

// Sizes one group's client memory for `size` samples per signal.
void sizeGroup(int g, long long size) {
  AcqControl& c = AcqLocal.control[g];
  AcqParam& p = AcqLocal.param[g];
  const long long m = p.maxDynSignals, fixed = c.header.fixedSignals;
  const long long buffers = c.connection.buffersCount > 0 ? c.connection.buffersCount : 1;
  const long long total = buffers * (8 * m + 8 * size + 4168 + 8 * size * (m + fixed));
  // The client memory adds its control area to the 32-bit size.
  if (total > INT32_MAX - 4096) {
    VEXA_ERROR("AcqInit: Invalid acquisition memory size (%d) for group %d.", static_cast<int>(size), g + 1);
    return;
  }
  AcqLocal.frameOffset = kAcqFrameOffset;
  c.connection.client = g + kAcqFirstClient;
  c.connection.bufferSize = static_cast<int32_t>(total / buffers);
  if (int r = CS_Register(0, 0, &c.connection, 1); r != 0) {
    // Without its memory the group stays unsized: its settings are refused when applied.
    VEXA_ERROR("VexaAcq_MemInit : error %d registering", r);
    return;
  }
  p.memSize = c.header.memSize = static_cast<int32_t>(size);
  AcqClientDesc& d = AcqLocal.descriptor[g];
  std::memset(&d, 0, sizeof d);
  d.clientId = g + kAcqFirstClient;
  d.continuous = 1;
  d.buffersCount = static_cast<int32_t>(buffers);
  d.totalSize = static_cast<int32_t>(total);
  for (int i = 0; i < buffers && i < 2; ++i) {
    AcqBufferEntry& e = d.entry[i];
    e.base = c.connection.buffers[i];
    e.index = i;
    e.capacity = static_cast<int32_t>(total / buffers) - AcqLocal.frameOffset;
    e.reservedHeader = kAcqReservedHeader;
    VexaAcqBufReleased(e).store(i > 0 ? 1 : 0, std::memory_order_release);
    VexaAcqBufTaken(e).store(0, std::memory_order_release);
  }
  AcqLocal.descriptorReady[g] = 1;
}

// AcquisitionMemory: "g,size,g,size...".
void readAcquisitionMemory() {
  const char* env = std::getenv("AcquisitionMemory");
  if (!env || !*env) return;
  std::vector<std::string> t = split(env, ',');
  for (size_t k = 0; k < t.size(); k += 2) {
    long long g = 0, size = 0;
    if (!parseInt(t[k], g)) continue;  // malformed pair: skipped
    const bool hasSize = k + 1 < t.size() && !t[k + 1].empty();
    if (hasSize && !parseInt(t[k + 1], size)) {
      // A number beyond 32 bits is refused like any size the buffers cannot hold; other
      // text is a malformed pair, skipped.
      if (isNumber(t[k + 1]) && g >= 0 && g < kAcqDynGroups)
        VEXA_ERROR("AcqInit: Invalid acquisition memory size (%s) for group %d.", t[k + 1].c_str(), static_cast<int>(g) + 1);
      continue;
    }
    if (g < 0 || g >= kAcqDynGroups) {
      VEXA_ERROR("AcqInit: Invalid acquisition group %d.", static_cast<int>(g) + 1);
      continue;
    }
    if (hasSize && size < 1) {
      VEXA_ERROR("AcqInit: Invalid acquisition memory size (%d) for group %d.", static_cast<int>(size), static_cast<int>(g) + 1);
      continue;
    }
    if (!AcqLocal.control[g].registered) continue;
    sizeGroup(static_cast<int>(g), size);
  }
}

}  // namespace

extern "C" {

int VexaAcq_Init(AcqParam** params) {
  VexaAcq_CloseAll();  // a second start-up in one process (tests) frees the first one's lists
  for (int g = 0; g < kAcqDynGroups; ++g) freeDynLists(g);
  std::memset(&AcqLocal, 0, sizeof AcqLocal);
  std::memset(ZqTrigNodeData, 0, sizeof ZqTrigNodeData);
  std::memset(ZqTrigInfoData, 0, sizeof ZqTrigInfoData);
  if (params) *params = AcqLocal.param;
  pStatusAcqSync = nbSubSys > 1 ? &StatusAcqSync : &StatusLocal;
  ProbeStatus = VexaMaster && nbSubSys > 1 && sendStateFirst ? &StatusRequest : &StatusLocal;
  if (int r = readMaxDynamicSignals(); r != 0) return r;
  AcqLocal.initialised = 1;
  return 0;
}

int VexaAcq_AllocateDynIds(int g) {
  if (g < 0 || g >= kAcqDynGroups) return -4;
  const int m = AcqLocal.param[g].maxDynSignals;
  freeDynLists(g);
  if (m == 0) return 0;
  const size_t bytes = static_cast<size_t>(m) * 8;
  AcqParam& p = AcqLocal.param[g];
  AcqControl& c = AcqLocal.control[g];
  p.dynIds = static_cast<AcqDynId*>(std::malloc(bytes));
  c.dynIds = static_cast<AcqDynId*>(std::malloc(bytes));
  if (!p.dynIds || !c.dynIds) {
    VexaPrintClass(VEXA_PRINT_DEBUG_INIT, VEXA_PREFIX_ERROR, __FILE__,
                   "Error allocating %d bytes of memory for dynamic signals indices", static_cast<int>(bytes));
    freeDynLists(g);
    return -4;
  }
  std::memset(p.dynIds, 0xff, bytes);
  std::memset(c.dynIds, 0xff, bytes);
  p.tagList = static_cast<uint64_t*>(std::calloc(m, 8));
  c.tagList = static_cast<uint64_t*>(std::calloc(m, 8));
  if (!p.tagList || !c.tagList) {
    VexaPrintClass(VEXA_PRINT_DEBUG_INIT, VEXA_PREFIX_ERROR, __FILE__,
                   "Error allocating %d bytes of memory for dynamic signals Ids", static_cast<int>(bytes));
    freeDynLists(g);
    return -4;
  }
  return 0;
}

int VexaAcq_Register(double** signals, int count, int g) {
  if (g < 0 || g >= kAcqDynGroups || count < 0) {
    VEXA_ERROR("VEXA_ACQ: cannot register acquisition group %d with %d signals (group must be between 1 and %d)",
               g + 1, count, kAcqDynGroups);
    return -1;
  }
  AcqControl& c = AcqLocal.control[g];
  AcqParam& p = AcqLocal.param[g];
  AcqHeader& h = c.header;
  // A second registration would own the group twice in the per-step walk.
  if (c.registered) {
    VEXA_ERROR("VEXA_ACQ: acquisition group %d is already registered", g + 1);
    return -1;
  }
  const int m = p.maxDynSignals;
  h.fixedSignals = count;
  const size_t slots = static_cast<size_t>(count) + m;
  std::free(c.signals);
  c.signals = static_cast<double**>(std::calloc(slots ? slots : 1, sizeof(double*)));
  if (!c.signals) {
    VEXA_ERROR("VEXA_ACQ: Not enough memory for acquisition signals (%ld bytes)", static_cast<long>(slots * sizeof(double*)));
    return -1;
  }
  if (signals && count > 0) std::memcpy(c.signals, signals, sizeof(double*) * count);
  if (count == 0 && m > 0 && p.dynSignals == 0) p.dynSignals = h.dynSignals = 1;
  for (int i = 0; i < m; ++i) c.signals[count + i] = &VexaAcqDummmy;
  h.sampleTime = subSysSampleTime;
  h.continuous = p.continuous = 1;
  p.armRequest = 0;
  c.armed = 1;
  h.samples = p.samples = 1;
  h.lowWater = p.lowWater = 1;
  h.repeat = p.repeat = 1;
  h.baseRepeat = 1;
  h.syncDecimation = p.syncDecimation = 1;
  h.decimation = p.decimation = 1;
  c.fileState = ACQ_FILE_CLOSED;
  std::memset(&c.connection, 0, sizeof c.connection);
  c.connection.buffersCount = 2;
  c.connection.client = g + kAcqFirstClient;
  c.syncStepCounter = 0;
  c.state = ACQ_READY;
  c.registered = 1;
  AcqLocal.registeredGroups[AcqLocal.registeredCount++] = g;
  for (Union_Status* s : {&StatusLocal, &StatusRequest, &StatusAcqSync}) VexaAcqSetBits(s, g, ACQ_BIT_ACTIVE);
  maskBits(g, 0xf, true);
  const size_t rowBytes = slots * 8 + 8;
  c.rowBuffer[0] = static_cast<double*>(std::calloc(1, rowBytes));
  c.rowBuffer[1] = static_cast<double*>(std::calloc(1, rowBytes));
  if (!c.rowBuffer[0] || !c.rowBuffer[1]) {
    VEXA_ERROR("ACQ: Not enough memory");
    return -1;
  }
  if (g == kAcqMonitoringGroup)
    VEXA_INFO_INIT("Successfully registered %d signals for monitoring", m);
  else
    VEXA_INFO_INIT("Successfully registered acq group %d for %ld fixed signals and %ld max dynamic signals", g + 1,
                   static_cast<long>(count), static_cast<long>(m));
  return 0;
}

int VexaAcq_FinishRegister(void) {
  finishRegistration();
  return 0;
}

int VexaAcq_MemInit(double* monitoringValues) {
  finishRegistration();
  AcqLocal.monitoringValues = monitoringValues;
  readAcquisitionMemory();
  return 0;
}

int VexaAcq_Synchronize(void) {
  if (nbSubSys <= 1) return 0;
  uint8_t* rec = static_cast<uint8_t*>(std::calloc(1, kAcqSyncRecordBytes));
  if (!rec) {
    VexaSetErrorStatus(23, "VexaAcq_Init");
    return -1;
  }
  vexa_bytes::put<uint16_t>(rec, 0, kAcqSyncGroupBytes);
  vexa_bytes::put<uint16_t>(rec, 2, VexaLogicalNode);
  for (int g = 0; g < kAcqGroups; ++g) {
    uint8_t* e = rec + 6 + 8 * g;
    const AcqControl& c = AcqLocal.control[g];
    e[0] = c.registered ? 1 : 0;
    e[1] = c.trigHasSignalLevel ? 1 : 0;
    if (e[1]) vexa_bytes::put<int32_t>(e, 4, AcqLocal.param[g].trigOffset);
  }
  void* combined = nullptr;
  uint32_t length = 0;
  const int r = SendCommrtExtraInfoEx(0, rec, &combined, &length);
  std::free(rec);
  if (r != 0) {
    std::free(combined);
    return -2;
  }
  uint16_t node, word, size;
  const uint8_t* data;
  for (int i = 0; VexaCombinedInfo_Record(combined, length, i, &node, &word, &size, &data); ++i) {
    if (size < kAcqSyncGroupBytes) continue;  // not an acquisition record: nothing to take from it
    for (int g = 0; g < kAcqGroups; ++g) {
      const uint8_t* e = data + 8 * g;
      AcqControl& c = AcqLocal.control[g];
      if (e[0] != 1 || !c.registered) continue;
      if (node != VexaLogicalNode) {
        c.shared = 1;
        VEXA_INFO_INIT("Acquisition group %d is also acquired by node %d", g + 1, node);
      }
      if (e[1]) {
        if (node != VexaLogicalNode) c.trigElsewhere = AcqLocal.param[g].trigElsewhere = 1;
        AcqLocal.param[g].trigOffset = vexa_bytes::get<int32_t>(e, 4);
        VEXA_INFO_INIT("Acquisition group %d: trigger offset %d from node %d", g + 1, AcqLocal.param[g].trigOffset, node);
      }
    }
  }
  std::free(combined);
  return 0;
}

int VexaAcq_TriggerRegister(double** signal, double** level, double* output, int g, int type, int offset) {
  if (g < 0 || g >= kAcqGroups) {
    VEXA_ERROR("Invalid acquisition group %d for a trigger (should be between %d and %d inclusive).", g + 1, 1, kAcqGroups);
    return -1;
  }
  AcqControl& c = AcqLocal.control[g];
  if (c.trigRegistered) {
    VEXA_WARNING("Found more than one ZqTrigger for acq group %d.", g + 1);
    VEXA_WARNING("Only one ZqTrigger will be registered.");
    return -1;
  }
  if (type < 1 || type > kAcqTrigTypes) {
    VEXA_ERROR("Invalid trigger type (%d) for acquisition group %d\n\t(should be between %d and %d inclusive).", type, g + 1, 1,
               kAcqTrigTypes);
    return -1;
  }
  c.trigRegistered = 1;
  c.trigHasSignalLevel = signal && level ? 1 : 0;
  VEXA_INFO_INIT("Registering trigger for acq group %d : type is %d, offset is %d", g + 1, type - 1, offset);
  AcqParam& p = AcqLocal.param[g];
  p.trigSignal = signal;
  p.trigLevel = level;
  p.trigOutput = output;
  p.trigType = type - 1;
  p.trigOffset = offset;
  triggerBits(g, true);
  return 0;
}

int VexaAcq_TriggerRegisterDynamic(double** signal, double** level, double* output, int g, int type, int offset) {
  if (g < 0 || g >= kAcqGroups) {
    VEXA_ERROR("Invalid acquisition group %d for a trigger (should be between %d and %d inclusive).", g + 1, 1, kAcqGroups);
    return -1;
  }
  if (!AcqLocal.control[g].trigRegistered) {
    VEXA_WARNING("Cannot modify trigger for acq group %d.", g + 1);
    VEXA_WARNING("No trigger has been registered previously.");
    return -1;
  }
  if (type < 0 || type >= kAcqTrigTypes) {
    VEXA_ERROR("Invalid trigger type (%d) for acquisition group %d", type, g + 1);
    VEXA_ERROR("(should be between %d and %d inclusive).", 1, kAcqTrigTypes);
    return -1;
  }
  VEXA_INFO_RUN("Changing trigger for acq group %d : type is %d, offset is %d", g + 1, type - 1, offset);
  AcqParam& p = AcqLocal.param[g];
  p.trigSignal = signal;
  p.trigLevel = level;
  if (!p.trigOutput) p.trigOutput = output;
  p.trigType = type;
  p.trigOffset = offset;
  return 0;
}

int VexaAcq_TriggerUnregister(int g) {
  if (g < 0 || g >= kAcqGroups) {
    VEXA_ERROR("Invalid acquisition group %d for a trigger (should be between %d and %d inclusive).", g + 1, 1, kAcqGroups);
    return -1;
  }
  AcqControl& c = AcqLocal.control[g];
  if (!c.trigRegistered) return -1;
  c.trigRegistered = 0;
  VEXA_INFO_INIT("Unregistering trigger for acq group %d.", g + 1);
  c.trigSignal = c.trigLevel = nullptr;
  c.trigOutput = nullptr;
  triggerBits(g, false);
  return 0;
}

int AcqStatic_cb_fct(ZQ_BLOB_CB_TYPE type, void** data, unsigned* size, void* user) {
  ZqTrigNodeRecord* table = user ? static_cast<ZqTrigNodeRecord*>(user) : ZqTrigNodeData;
  for (int g = 0; g < kAcqDynGroups; ++g) {
    ZqTrigNodeRecord& r = table[g];
    std::memset(&r, 0, sizeof r);
    r.node = VexaLogicalNode;
    r.group = static_cast<uint16_t>(g);
    const AcqControl& c = AcqLocal.control[g];
    const AcqParam& p = AcqLocal.param[g];
    if (!c.registered) continue;
    if (c.trigRegistered && p.trigSignal) {
      r.hasSignal = 1;
      ZqTrigInfoData[g].signal = p.trigSignal;
      ZqTrigInfoData[g].level = p.trigLevel;
      ZqTrigInfoData[g].output = p.trigOutput;
      ZqTrigInfoData[g].type = p.trigType;
    }
    ZqTrigInfoData[g].offset = p.trigOffset;
  }
  if (type == kVexaBlobWanted && data && size) {
    *data = table;
    *size = kAcqTrigNodeBytes;
  }
  return 0;
}

int VexaAcq_Close(int g) {
  if (g < 0 || g >= kAcqGroups) {
    VEXA_ERROR("Cannot unregister acquisition group %d. Invalid group number.", g + 1);
    return -1;
  }
  AcqControl& c = AcqLocal.control[g];
  if (g < kAcqDynGroups) {
    std::free(c.signals);
    c.signals = nullptr;
    freeDynLists(g);
  }
  for (double*& row : c.rowBuffer) {
    std::free(row);
    row = nullptr;
  }
  return 0;
}

void VexaAcq_CloseAll(void) {
  for (int i = 0; i < AcqLocal.registeredCount; ++i) VexaAcq_Close(AcqLocal.registeredGroups[i]);
}

}  // extern "C"
