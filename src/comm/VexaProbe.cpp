// Probe control: the host's commands for one acquisition group, applied to the group's
// requested settings (AcqParam) and taken over by the step thread at the group's next
// opportunity, or at the same boundary in every subsystem when the host asks for it.
#include "comm/VexaProbe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/TargetRequest.h"
#include "comm/VexaAcq.h"
#include "comm/VexaMonitoring.h"
#include "rtbase/ByteFields.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

namespace {

using vexa_bytes::get;
using vexa_bytes::put;

enum : uint32_t {
  kDecimation = 0x22, kSamples = 0x23, kLowWater = 0x24, kRepeat = 0x25, kUnused4 = 0x26, kUnused43 = 0x27,
  kContinuous = 0x28, kSignalList = 0x29, kArm = 0x2a, kDisarm = 0x2b, kArmOnce = 0x2c, kHostReady = 0x2d,
  kFile = 0x2e, kTrigger = 0x2f, kMonitoring = 0x30,
};
constexpr int kFilePayload = 298, kTriggerPayload = 43;
constexpr int kFileName = 5, kFileNameChars = 261, kFileVariable = 266;
constexpr int kPathChars = 259;  // the file writer reads the path and its zero from 260 bytes

struct ProbeState {
  uint8_t reply[kVexaProbeReplyBytes] = {};  // the template: command at 9, subsystems at 25, group at 39
  int32_t replySent = 1;                     // 1: no reply pending
  CS_Connection connection{};
  uint8_t* frame = nullptr;  // one reply or monitoring record, sized at set-up
  uint32_t frameBytes = 0;
};
ProbeState probe;

// Trigger signals chosen by the host: the group's trigger reads through these slots.
double* ppSignalsValues[kAcqDynGroups];
double* ppSignalsLevel[kAcqDynGroups];
double triggerLevel[kAcqDynGroups];
double dummyTrigSig = 0;
double* pdummyTrigSig = &dummyTrigSig;
double dummyTrigSigOut = 0;

int16_t templateField(int at) { return get<int16_t>(probe.reply, static_cast<size_t>(at)); }

// Payload bytes of a command at `p` with `avail` bytes after its code; -1 for a code that
// has no place in a group's command list.
int64_t payloadBytes(uint32_t code, const uint8_t* p, int64_t avail) {
  switch (code) {
    case kDecimation: case kSamples: case kLowWater: case kUnused4: return 4;
    case kRepeat: case kContinuous: return 8;
    case kUnused43: case kTrigger: return kTriggerPayload;
    case kArm: case kDisarm: case kArmOnce: return 0;
    case kHostReady: return 2;
    case kFile: return kFilePayload;
    case kSignalList: {
      if (avail < 8) return 8;  // reported as running past the request
      const int64_t ids = get<uint16_t>(p, 0), tags = get<uint32_t>(p, 4) & 0xFFFF;
      return 8 + 8 * (ids + tags);
    }
    default: return -1;
  }
}

// The address of a dynamic signal of group g; null when it resolves to nothing.
const void* dynamicAddress(int g, const AcqDynId& id) {
  if (g != kAcqMonitoringGroup) return VexaGetSignalAdress(id.signal, id.element);
  const mon_logger* m = pMonLogger;
  // Group 24 reads the logger's values: two per probe.
  return m && m->acqValues && id.signal < 2u * static_cast<uint32_t>(m->nbProbes) ? m->acqValues + id.signal : nullptr;
}

// 0x29. Returns false when the list was ignored.
bool setSignalList(AcqParam& P, int g, const uint8_t* p) {
  const uint32_t ids = get<uint16_t>(p, 0), tags = get<uint32_t>(p, 4) & 0xFFFF;
  if (ids > P.maxDynSignals || tags > P.maxDynSignals) {
    VEXA_WARNING("SetSignalList command ignored. Please report DynaSig Error 1.");
    return false;
  }
  P.dynSignals = static_cast<int32_t>(ids);
  for (uint32_t i = 0; i < ids; ++i) {
    AcqDynId id{get<uint32_t>(p, 8 + 8 * i), get<uint32_t>(p, 12 + 8 * i)};
    // A signal that does not exist reads VexaAcqDummmy rather than an unknown address.
    if (id.signal != kAcqNoSignal && !dynamicAddress(g, id)) {
      VEXA_WARNING("Probe: dynamic signal (%u, %u) of group %d does not exist; its place reads 0.", id.signal,
                   id.element, g + 1);
      id = AcqDynId{kAcqNoSignal, 0};
    }
    P.dynIds[i] = id;
  }
  P.tags = static_cast<int32_t>(tags);
  if (tags > 0) std::memcpy(P.tagList, p + 8 + 8 * ids, 8 * tags);
  return true;
}

// The path of a file as the write-to-file groups build it: a name without "/" lies in the
// model's working directory, and the result starts with "/". False when it does not fit.
bool buildFilePath(const char* name, char (&out)[kAcqPathChars]) {
  const bool relative = !std::strchr(name, '/');
  const char* parts[3] = {relative ? originalModelPath : "", relative ? "/" : "", name};
  const char* first = relative ? (originalModelPath[0] ? originalModelPath : "/") : name;
  size_t n = 0;
  if (first[0] != '/') out[n++] = '/';
  for (const char* part : parts) {
    const size_t l = std::strlen(part);
    if (n + l > static_cast<size_t>(kPathChars)) return false;
    std::memcpy(out + n, part, l);
    n += l;
  }
  out[n] = 0;
  return true;
}

// 0x2e. False (nothing changed) when the path does not fit its field.
bool setFile(AcqParam& P, int g, const uint8_t* p) {
  char name[kFileNameChars - 1] = {};  // at most 259 characters
  std::memcpy(name, p + kFileName, sizeof name - 1);
  char variable[kAcqVariableChars] = {};
  std::memcpy(variable, p + kFileVariable, sizeof variable - 1);
  const uint8_t enable = p[0];
  char path[kAcqPathChars] = {};
  if (enable && name[0] && !buildFilePath(name, path)) {
    VEXA_ERROR("Probe: the file path of group %d does not fit %d characters: %.80s...", g + 1, kPathChars, name);
    return false;
  }
  if (P.writeToFile && !enable)
    VEXA_NOTICE("Stopping data logging to file for group %d. Acquisition to the console will start", g + 1);
  P.writeToFile = enable;
  P.fileSizeLimit = get<int32_t>(p, 1);
  if (!enable) return true;
  if (!name[0]) {
    P.writeToFile = 0;
    std::printf("ACQUISITION ERROR: FileName length == 0. \n");
    std::fflush(stdout);
    return true;
  }
  std::memcpy(P.filePath, path, sizeof path);
  std::memcpy(P.variableName, variable, sizeof variable);
  VEXA_NOTICE("Starting data logging to file for group %d. Acquisition to the console will stop", g + 1);
  return true;
}

// 0x2f. False when the trigger names a signal of this subsystem that does not exist.
bool setTrigger(AcqParam& P, int g, const uint8_t* p) {
  const int32_t offset = get<int32_t>(p, 9), type = get<int32_t>(p, 13);
  const int32_t owner = get<int32_t>(p, 35), staticNode = get<int32_t>(p, 39);
  const AcqControl& C = AcqLocal.control[g];
  if (p[0]) {
    if (owner == VexaLogicalNode) {
      double* signal = static_cast<double*>(VexaGetSignalAdress(get<uint32_t>(p, 19), get<uint32_t>(p, 23)));
      const bool levelIsSignal = get<uint16_t>(p, 17) == 1;
      double* level = levelIsSignal ? static_cast<double*>(VexaGetSignalAdress(get<uint32_t>(p, 27), get<uint32_t>(p, 31)))
                                    : &triggerLevel[g];
      if (!signal || !level) {
        VEXA_ERROR("Probe: the trigger of group %d names a signal that does not exist (%u, %u; level %u, %u).", g + 1,
                   get<uint32_t>(p, 19), get<uint32_t>(p, 23), get<uint32_t>(p, 27), get<uint32_t>(p, 31));
        return false;
      }
      // The slots are read by the running group: only a change that will be accepted moves them.
      if (C.trigRegistered && type >= 0 && type < kAcqTrigTypes) {
        ppSignalsValues[g] = signal;
        ppSignalsLevel[g] = level;
        if (!levelIsSignal) triggerLevel[g] = get<double>(p, 1);
      }
      if (VexaAcq_TriggerRegisterDynamic(&ppSignalsValues[g], &ppSignalsLevel[g], &dummyTrigSigOut, g, type, offset) == 0)
        P.trigElsewhere = 0;
    } else if (VexaAcq_TriggerRegisterDynamic(nullptr, nullptr, nullptr, g, 4, offset) == 0) {
      P.trigElsewhere = 1;
    }
    P.trigOffset = offset;
    return true;
  }
  const ZqTrigInfo& saved = ZqTrigInfoData[g];
  if (staticNode == -1) {
    if (VexaAcq_TriggerRegisterDynamic(&pdummyTrigSig, &pdummyTrigSig, &dummyTrigSigOut, g, 4, 0) == 0) P.trigElsewhere = 0;
    return true;
  }
  // A trigger of another node: this subsystem waits for its bit (see the READY state).
  if (staticNode == VexaLogicalNode) {
    if (VexaAcq_TriggerRegisterDynamic(saved.signal, saved.level, saved.output, g, saved.type, saved.offset) == 0)
      P.trigElsewhere = 0;
  } else if (VexaAcq_TriggerRegisterDynamic(nullptr, nullptr, nullptr, g, 4, saved.offset) == 0) {
    P.trigElsewhere = 1;
  }
  P.trigOffset = saved.offset;
  return true;
}

void hostReady(int g) {
  if (!VexaMaster) {
    VEXA_WARNING("Please report NTReady warning 1!");
    return;
  }
  // Merged into the status by the status merge, which releases the no-data-loss wait.
  statusAcq[VexaAcqStatusWord(g)] |= VexaAcqStatusBits(g, ACQ_BIT_HOST_READY);
}

// Applies the commands of a request from `at` on. -1 after an error, else whether a
// settings change was applied.
int applyCommands(AcqParam& P, int g, const uint8_t* d, int64_t length, uint32_t count) {
  bool changed = false;
  int64_t at = kVexaProbeHeader;
  for (uint32_t k = 0; k < count; ++k) {
    if (at + 4 > length) {
      VEXA_ERROR("Probe: command %u of %u for group %d lies past the request's %lld bytes.", k + 1, count, g + 1,
                 static_cast<long long>(length));
      return -1;
    }
    const uint32_t code = get<uint32_t>(d, static_cast<size_t>(at));
    const uint8_t* p = d + at + 4;
    const int64_t bytes = payloadBytes(code, p, length - at - 4);
    if (bytes < 0) {
      VEXA_ERROR("Probe: received unknown command %d", static_cast<int>(code));
      return -1;
    }
    if (at + 4 + bytes > length) {
      VEXA_ERROR("Probe: command 0x%x for group %d needs %lld payload bytes, the request ends after %lld.", code, g + 1,
                 static_cast<long long>(bytes), static_cast<long long>(length - at - 4));
      return -1;
    }
    switch (code) {
      case kDecimation:
        P.decimation = get<int32_t>(p, 0);
        P.decimationChanged = 1;
        break;
      case kSamples: P.samples = get<int32_t>(p, 0); break;
      case kLowWater: P.lowWater = get<int32_t>(p, 0); break;
      case kRepeat:
        P.repeat = get<int32_t>(p, 0);
        P.syncDecimation = get<int32_t>(p, 4);
        break;
      case kContinuous:
        P.continuous = get<int32_t>(p, 0);
        P.holdOff = get<int32_t>(p, 4);
        break;
      case kArm: P.armRequest = 2; break;
      case kDisarm: P.armRequest = 1; break;
      case kArmOnce: P.armRequest = 3; break;
      case kSignalList:
        if (!setSignalList(P, g, p)) {
          at += 20 + bytes;
          continue;
        }
        break;
      case kHostReady:
        hostReady(g);
        at += 20 + bytes;
        continue;
      case kFile:
        if (!setFile(P, g, p)) return -1;
        break;
      case kTrigger:
        if (!setTrigger(P, g, p)) return -1;
        break;
      default: break;  // 0x26 and 0x27 carry nothing
    }
    changed = true;
    at += 20 + bytes;
  }
  return changed ? 1 : 0;
}

// The reply frame of a command (the monitoring information adds its record after it).
void startReply(int command, uint32_t length) {
  std::memset(probe.frame, 0, length);
  put<uint16_t>(probe.frame, 2, 1);
  put<uint16_t>(probe.frame, 9, static_cast<uint16_t>(command));
  put<uint16_t>(probe.frame, 25, 1);
  put<uint32_t>(probe.frame, 35, length);
}

uint32_t nameBlockBytes() {
  const mon_logger* m = pMonLogger;
  return m && m->enabled && m->nameList && m->nameListSize > 0 ? static_cast<uint32_t>(m->nameListSize) : 0;
}

}  // namespace

extern "C" {

int VexaProbeCtrl_RecvRequest(void* context, const uint8_t* data, int32_t length) {
  auto* params = static_cast<AcqParam*>(context);
  if (!params || !data) {
    VEXA_ERROR("Data pointers null (0x%x, 0x%x)", static_cast<unsigned>(reinterpret_cast<uintptr_t>(params)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
    return -1;
  }
  if (length < kVexaProbeHeader + 4) {
    VEXA_ERROR("Probe: request of %d bytes, shorter than its header and first command.", length);
    return -1;
  }
  const uint32_t group = get<uint32_t>(data, 0), count = get<uint32_t>(data, 4);
  const uint32_t subsystems = get<uint32_t>(data, 8), sync = get<uint32_t>(data, 12);
  const uint32_t masterOnly = get<uint32_t>(data, 16), first = get<uint32_t>(data, 20);
  if (group == kAcqMonitoringGroup && first == kMonitoring) {
    VEXA_TRACE("Monitoring: received request for number of probes");
    return VexaMonitoring_ReturnInfos(static_cast<int>(kMonitoring));
  }
  if (group == kAcqMonitoringGroup && first == kSignalList) {
    VEXA_ERROR("Monitoring: received invalid command %d", static_cast<int>(first));
    return -1;
  }
  if (group > static_cast<uint32_t>(kAcqMonitoringGroup)) {
    VEXA_ERROR("Invalid acquisition group %d", static_cast<int>(group));
    return -1;
  }
  const int g = static_cast<int>(group);
  AcqParam& P = params[g];
  const bool masterSyncOnly = VexaMaster && masterOnly;
  int changed = 0;
  if (!masterSyncOnly) {
    VEXA_TRACE("Group %d: Receive %d cmd from probe", g + 1, static_cast<int>(count));
    changed = applyCommands(P, g, data, length, count);
    if (changed < 0) return -1;
  }
  if (sync) {
    if (probeCommand)
      VEXA_WARNING("Probe cmd %d, group %d: not done synchronizing previous cmd (status %d)!!!", static_cast<int>(first),
                   g + 1, probeCommand);
    if (!masterSyncOnly) probeCommand = 1;  // the merge publishes probe phase 1
    probe.replySent = 0;
    probeNbSubsysToWait = static_cast<int32_t>(subsystems > 0x7fffffffu ? 0x7fffffffu : subsystems);
    put<int16_t>(probe.reply, 9, static_cast<int16_t>(first));
    put<int16_t>(probe.reply, 25, static_cast<int16_t>(subsystems));
    put<int16_t>(probe.reply, 39, static_cast<int16_t>(g));
    P.syncPending++;
    if (masterSyncOnly)
      VEXA_INFO_INIT("Probe cmd %d for %d subSys. Master SYNC Only (group %d)\n", static_cast<int>(first),
                     static_cast<int>(subsystems), g);
    else
      VEXA_INFO_INIT("Probe cmd %d for %d subSys (group %d)", static_cast<int>(first), static_cast<int>(subsystems), g);
    return 0;
  }
  if (changed > 0) P.updateState = 1;
  return 0;
}

int VexaProbeCtrl_PendingCommand(void) { return templateField(9); }
int VexaProbeCtrl_PendingGroup(void) { return templateField(39); }

int VexaProbeCtrl_Feedback(int group, int, int, short command) {
  if (!VexaMaster || probe.replySent != 0 || !probe.frame) return 0;
  startReply(command, kVexaProbeReplyBytes);
  put<int16_t>(probe.frame, 39, static_cast<int16_t>(group));
  VEXA_INFO_INIT("Sending feedback request for probe (cmd %d, group %d)", static_cast<int>(command), group + 1);
  // Set before queueing: a reply dropped on a full queue is not attempted again.
  probe.replySent = 1;
  CS_RequestSendData(probe.frame, &probe.connection);
  return 0;
}

void VexaProbe_Reply(void) { VexaProbeCtrl_Feedback(templateField(39), 0, 0, templateField(9)); }

int VexaMonitoring_ReturnInfos(int command) {
  if (!probe.frame) return -1;
  const uint32_t names = nameBlockBytes();
  const uint32_t length = kVexaProbeReplyBytes + names;
  if (length > probe.frameBytes) {
    VEXA_ERROR("Probe: monitoring information of %u bytes does not fit its %u-byte place.", length, probe.frameBytes);
    return -1;
  }
  startReply(command, length);
  if (const mon_logger* m = pMonLogger; m && m->enabled) {
    uint8_t* f = probe.frame;
    put<uint64_t>(f, 39, m->tscRef);
    // The time base of this machine: counter ticks from tscRef at cpuMHz, plus startTimeUs.
    put<uint32_t>(f, 47, static_cast<uint32_t>(m->startTimeUs));
    put<int32_t>(f, 51, 0);  // no counter card lines the subsystems up
    const int32_t io = m->nbIoWaitProbes < 0 ? 0 : m->nbIoWaitProbes > kMonMaxIoWaitProbes ? kMonMaxIoWaitProbes
                                                                                           : m->nbIoWaitProbes;
    put<int32_t>(f, 55, io);
    for (int32_t i = 0; i < io; ++i) put<uint16_t>(f, 59 + 2 * static_cast<size_t>(i), m->ioWaitProbes[i]);
    put<int32_t>(f, 315, m->nbProbes);
    put<double>(f, 319, m->cpuMHz);
    put<int32_t>(f, 327, static_cast<int32_t>(names));
    if (names > 0) std::memcpy(f + 331, m->nameList, names);
    f[length - 1] = 0;
  }
  VEXA_INFO_INIT("Sending feedback request for monitoring (cmd %d)", command);
  return CS_RequestSendData(probe.frame, &probe.connection) == 0 ? 0 : -1;
}

int VexaProbeCtrl_Init(void) {
  const uint32_t names = nameBlockBytes();
  if (names > static_cast<uint32_t>(kVexaProbeNamesLimit)) {
    VEXA_ERROR("VexaProbeCtrl_Init : Total for monitoring probes names (%d) is greater than available limit (%d)",
               static_cast<int>(names), kVexaProbeNamesLimit);
    VEXA_ERROR("Remove some user monitoring probes to fix the problem.");
    return 7;
  }
  VexaProbeCtrl_Close();
  probe.frameBytes = kVexaProbeReplyBytes + names;
  probe.frame = static_cast<uint8_t*>(std::calloc(1, probe.frameBytes));
  if (!probe.frame) return -12;
  constexpr int kClient1Queue = 5;  // frame places of client 1
  probe.connection = CS_Connection{};
  probe.connection.client = 1;
  probe.connection.bufferSize = static_cast<int32_t>(probe.frameBytes) * kClient1Queue;
  probe.connection.buffersCount = 1;
  if (int r = CS_Register(0, 0, &probe.connection, 1); r != 0) {
    VEXA_ERROR("VexaProbeCtrl_Init : error %d registering", r);
    VexaProbeCtrl_Close();
    return r;
  }
  probe.replySent = 1;
  std::memset(probe.reply, 0, sizeof probe.reply);
  put<int16_t>(probe.reply, 39, -1);
  for (int g = 0; g < kAcqDynGroups; ++g) {
    ppSignalsValues[g] = ppSignalsLevel[g] = nullptr;
    triggerLevel[g] = 0;
  }
  // The monitoring group starts with every value of the logger selected, tags after them.
  if (const mon_logger* m = pMonLogger; m && m->acqParams) {
    auto* controller = static_cast<AcqParam*>(m->acqParams);
    for (uint32_t i = 0; i < controller->maxDynSignals && controller->dynIds && controller->tagList; ++i) {
      controller->dynIds[i] = AcqDynId{i, 0};
      controller->tagList[i] = i + 1;
    }
  }
  return 0;
}

void VexaProbeCtrl_Close(void) {
  std::free(probe.frame);
  probe.frame = nullptr;
  probe.frameBytes = 0;
}

}  // extern "C"
