// The status merge: folds this subsystem's requests, the other subsystems' records and the
// data services' phases into the status words, and derives the execution state from them.
// The master decides; slaves follow the master's state code.
#include <cmath>
#include <cstdint>

#include "comm/SystemNotify.h"
#include "comm/VexaAcq.h"
#include "comm/VexaParameter.h"
#include "comm/VexaSnapshot.h"
#include "rtbase/Neighbours.h"
#include "rt/Executive.h"
#include "rtbase/RunState.h"
#include "rt/RodiZoSharedMem.h"
#include "rtbase/VexaPrint.h"
#include "system/threads/VexaSem16.h"

namespace {

// Word 0 fields.
constexpr uint32_t kParamShift = 3, kParamMask = 3u << kParamShift;
constexpr uint32_t kSnapShift = 5, kSnapMask = 15u << kSnapShift;
constexpr uint32_t kProbeShift = 9, kProbeMask = 3u << kProbeShift;
constexpr uint32_t kProbePending = 1u << 11;
constexpr uint32_t kBlobShift = 12, kBlobMask = 3u << kBlobShift;
constexpr uint32_t kOwnAcqBits = 0x44444444u, kOtherAcqBits = 0xbbbbbbbbu;

uint32_t getField(const Union_Status& s, uint32_t mask, uint32_t shift) { return (s.w[0] & mask) >> shift; }
void setField(Union_Status& s, uint32_t mask, uint32_t shift, uint32_t v) {
  s.w[0] = (s.w[0] & ~mask) | ((v << shift) & mask);
}
uint32_t rateOf(const Union_Status& s) { return s.w[0] >> 16; }

bool stopCode(uint32_t c) { return c == CODE_STOP_ERROR || c == CODE_RESET || c == CODE_MODEL_STOP; }

void printProbeCause() {
  VEXA_WARNING("Possible cause:");
  VEXA_WARNING("1. This model configuration does not support acquisition groups splitted over multiple subsystems.");
  VEXA_WARNING("2. Using the ZqMonitor block will enable the Monitoring acquisition group (group 25).");
  VEXA_WARNING("   In this configuration, the ZqMonitor block will work correctly but the Skellin GUI will be disabled.");
}

// Counts of one merge on the master.
struct Tally {
  int param = 0, paramLast = 0;
  int blob = 0;
  int snapReady = 0, snapReadyKind = 0, snapDone = 0, snapDoneKind = 0;
  bool snapError = false;
  int probe = 0, probeLast = 0;
};

void countProbe(Tally& t, uint32_t field, bool own) {
  if (field != 1 && field != 3) return;
  if (!own) {
    uint32_t mine = getField(StatusLocal, kProbeMask, kProbeShift);
    if (field == 1 && mine == 2) return;
    if (field == 3 && mine == 0) return;
  }
  if (t.probeLast && t.probeLast != static_cast<int>(field)) {
    const char* code = own ? (field == 1 ? "21" : "22") : (field == 1 ? "11" : "12");
    VEXA_WARNING("Internal error: report probe sync command error %s", code);
    printProbeCause();
  }
  t.probe++;
  t.probeLast = static_cast<int>(field);
}

// Snapshot field of one record: counts readiness and completion, publishes take requests.
void countSnapshot(Tally& t, uint32_t field, Union_Status& built) {
  switch (field) {
    case 1: case 13: t.snapReady++; t.snapReadyKind = static_cast<int>(field); break;
    case 9: case 11: t.snapDone++; t.snapDoneKind = static_cast<int>(field); break;
    case 12: t.snapError = true; break;
    case 2: setField(built, kSnapMask, kSnapShift, 5); break;
    case 3: setField(built, kSnapMask, kSnapShift, 7); break;
    case 4: setField(built, kSnapMask, kSnapShift, 8); break;
    default: break;
  }
}

void countRecord(Tally& t, const Union_Status& r, Union_Status& built) {
  uint32_t p = getField(r, kParamMask, kParamShift);
  if (p == 1 || p == 3) {
    t.param++;
    t.paramLast = static_cast<int>(p);
  }
  uint32_t b = getField(r, kBlobMask, kBlobShift);
  if (b == 1 || b == 3) t.blob++;
  countSnapshot(t, getField(r, kSnapMask, kSnapShift), built);
  countProbe(t, getField(r, kProbeMask, kProbeShift), false);
}

// A blob command is published only once the previous one has left every field this
// subsystem sees (looked at only while a command waits, not at every step): the master counts fields at 1 and at 3 alike, so a new 1 beside a 3 that
// still ends the previous command would be cleared with it (the command lost and every later
// one refused), or handled by the master alone.
bool blobFieldsClear(const Union_Status& own, const Union_Status* status, const unsigned* list, unsigned n) {
  if (getField(own, kBlobMask, kBlobShift) != 0) return false;
  for (unsigned i = 1; i <= n; ++i) {
    const uint32_t b = getField(status[list[i]], kBlobMask, kBlobShift);
    if (b == 2 || b == 3) return false;
  }
  return true;
}

void publishPending(Union_Status& built, bool blobsClear) {
  if (ButtonCommand) {
    setStatusCode(built, static_cast<uint32_t>(ButtonCommand));
    ButtonCommand = 0;
  }
  if (parameterCommand) {
    setField(built, kParamMask, kParamShift, static_cast<uint32_t>(parameterCommand));
    parameterCommand = 0;
  }
  if (blobsCommand && blobsClear) {
    setField(built, kBlobMask, kBlobShift, static_cast<uint32_t>(blobsCommand));
    blobsCommand = 0;
  }
  if (snapshotCommand) {
    setField(built, kSnapMask, kSnapShift, static_cast<uint32_t>(snapshotCommand));
    snapshotCommand = 0;
  }
  if (probeCommand) {
    setField(built, kProbeMask, kProbeShift, static_cast<uint32_t>(probeCommand));
    probeCommand = 0;
  }
}

void rateFactors(const Union_Status& other, bool master) {
  if (VexaMultiThreadMode) {
    if (master) {
      uint32_t mine = rateOf(StatusLocal);
      FWrate = mine ? static_cast<int32_t>(rateOf(other) / mine) : 0;
    } else {
      FWrate = 1;
    }
    uint32_t theirs = rateOf(other);
    speedFactor = master ? 1 : (theirs ? static_cast<int32_t>(rateOf(StatusLocal) / theirs) : 0);
    return;
  }
  FWrate = 1;
  speedFactor = initialCalcStep > 0 ? static_cast<int32_t>(std::lround(subSysSampleTime / initialCalcStep)) : 1;
}

void mergeMaster(Union_Status* status, const unsigned* list, Union_Status& built, const Union_Status& acqSource) {
  unsigned n = list ? list[0] : 0;
  if (n > 64) n = 64;  // previousState holds 65 entries
  publishPending(built, blobsCommand && blobFieldsClear(built, status, list, n));
  Tally t;
  for (unsigned i = 1; i <= n; ++i) {
    const Union_Status* r = &status[list[i]];
    uint32_t c = statusCode(*r);
    if (c == CODE_PAUSE && statusCode(StatusLocal) != CODE_PAUSE && previousState[i] != CODE_PAUSE)
      setStatusCode(built, CODE_PAUSE);
    if (stopCode(c)) {
      setStatusCode(built, c);
      i = n;
      r = &status[list[n]];
    }
    previousState[i] = static_cast<int32_t>(statusCode(*r));
    countRecord(t, *r, built);
    rateFactors(*r, true);
    for (int k = 1; k < 6; ++k) built.w[k] |= r->w[k] & kOtherAcqBits;
  }
  if (VexaGetErrorStatus() != 0 && statusCode(StatusLocal) != CODE_RESET) setStatusCode(built, CODE_STOP_ERROR);
  if (statusCode(StatusLocal) != CODE_RESET && stopCode(statusCode(StatusRequest)))
    setStatusCode(built, statusCode(StatusRequest));

  for (int k = 1; k < 6; ++k) {
    built.w[k] |= statusAcq[k];
    if (!VexaNoDataLoss && statusAcq[k]) statusAcq[k] = 0;
    built.w[k] |= acqSource.w[k] & kOtherAcqBits;
  }

  // Parameters: own field counts too.
  uint32_t ownParam = getField(StatusLocal, kParamMask, kParamShift);
  if (ownParam == 1 || ownParam == 3) {
    t.param++;
    t.paramLast = static_cast<int>(ownParam);
    if (ownParam == 1) statusParam = 1;
  }
  if (t.param > 0 && t.param == VexaParameter_SubsystemsToWait()) {
    if (t.paramLast == 1) {
      setField(built, kParamMask, kParamShift, 2);
    } else {
      setField(built, kParamMask, kParamShift, 0);
      VexaParameter_Completed();
    }
  }

  // Blobs, only while this subsystem takes part in a blob exchange.
  uint32_t ownBlob = getField(StatusLocal, kBlobMask, kBlobShift);
  if (ownBlob == 1 || ownBlob == 3) {
    if (ownBlob == 1) statusBlobs = 1;
    if (!blobTakesNoPart) t.blob++;
    if (t.blob >= blobNbSubsysToWait) setField(built, kBlobMask, kBlobShift, ownBlob == 1 ? 2 : 0);
  }

  // Snapshots.
  countSnapshot(t, getField(StatusLocal, kSnapMask, kSnapShift), built);
  if (t.snapError) {
    setField(built, kSnapMask, kSnapShift, 0);
    setField(StatusLocal, kSnapMask, kSnapShift, 0);
    statusSnapshot = 0;
    VexaSnapshot_Feedback(52, 1, "An error occurs while taking or restoring a snapshot.");
  } else if (t.snapReady == nbSubSys) {
    setField(built, kSnapMask, kSnapShift, t.snapReadyKind == 1 ? 5 : 10);
  } else if (t.snapDone == nbSubSys) {
    setField(built, kSnapMask, kSnapShift, 0);
    setField(StatusLocal, kSnapMask, kSnapShift, 0);
    statusSnapshot = 0;
    if (t.snapDoneKind == 9) VexaSnapshot_Feedback(51, 0, "Snapshot successfully taken.");
    else VexaSnapshot_Feedback(52, 0, "Snapshot successfully restored.");
  }

  // Probe commands.
  countProbe(t, getField(StatusLocal, kProbeMask, kProbeShift), true);
  if (t.probe > 0) {
    if (t.probeLast == 1 && t.probe >= probeNbSubsysToWait) {
      built.w[0] = (built.w[0] & ~(kProbeMask | kProbePending)) | (2u << kProbeShift);
    } else if (t.probeLast == 3 && t.probe >= probeNbSubsysToWait) {
      built.w[0] &= ~(kProbeMask | kProbePending);
      probeNbSubsysToWait = 0x7fffffff;
      VexaProbe_Reply();
    } else if (statusProbe == 2) {
      built.w[0] |= kProbePending;
    }
  }
}

// A slave: the master's snapshot field was non-zero since this slave's last one ended.
bool snapMasterTookPart = false;

// Returns true when a pause request was written into StatusRequest by this merge.
bool mergeSlave(Union_Status* status, const unsigned* list, Union_Status& built) {
  if (!list || list[0] < 1) return false;
  const Union_Status& m = status[list[1]];
  bool pauseWritten = false;
  if (VexaGetErrorStatus() != 0) setStatusCode(StatusRequest, CODE_STOP_ERROR);
  if (statusCode(StatusLocal) != CODE_RESET) setStatusCode(built, statusCode(m));
  if (ButtonCommand == CODE_RESET) {
    setStatusCode(StatusRequest, CODE_RESET);
    ButtonCommand = 0;
  } else if (ButtonCommand == CODE_PAUSE) {
    if (VexaExecState != VEXA_STATE_PAUSE) {
      setStatusCode(StatusRequest, CODE_PAUSE);
      pauseWritten = true;
    } else {
      ButtonCommand = 0;
    }
  }
  int32_t keep = ButtonCommand;  // other requests stay pending on a slave
  ButtonCommand = 0;
  // A slave's field returns to 0 once it has seen the master's clearing.
  publishPending(built, blobsCommand && blobFieldsClear(built, status, list, 0));
  ButtonCommand = keep;

  uint32_t mp = getField(m, kProbeMask, kProbeShift);
  uint32_t own = getField(built, kProbeMask, kProbeShift);
  if (mp == 2 || (mp == 0 && own != 1)) setField(built, kProbeMask, kProbeShift, mp);
  built.w[0] = (built.w[0] & ~kProbePending) | (m.w[0] & kProbePending);

  uint32_t ownParam = getField(built, kParamMask, kParamShift), mParam = getField(m, kParamMask, kParamShift);
  if (ownParam == 1 && mParam == 2) {
    statusParam = 1;
    setField(built, kParamMask, kParamShift, 2);
  } else if (ownParam != 1 && mParam == 0) {
    setField(built, kParamMask, kParamShift, 0);
  }
  uint32_t ownBlob = getField(built, kBlobMask, kBlobShift), mBlob = getField(m, kBlobMask, kBlobShift);
  if (ownBlob == 1 && mBlob == 2) {
    statusBlobs = 1;
    setField(built, kBlobMask, kBlobShift, 2);
  } else if (ownBlob != 1 && mBlob == 0) {
    setField(built, kBlobMask, kBlobShift, 0);
  }
  uint32_t mSnap = getField(m, kSnapMask, kSnapShift), ownSnap = getField(built, kSnapMask, kSnapShift);
  if (mSnap != 0) snapMasterTookPart = true;
  if (mSnap == 0) {
    if (ownSnap == 0) statusSnapshot = 0;
    // A file accepted before the master took part in the restore stays shown until the master
    // counts it: requests reach the subsystems at different steps.
    const bool acceptedEarly = ownSnap == 13 && !snapMasterTookPart;
    if (!acceptedEarly && (ownSnap == 9 || ownSnap == 11 || ownSnap == 12 || ownSnap == 13)) {
      setField(built, kSnapMask, kSnapShift, 0);
      statusSnapshot = 0;
      snapMasterTookPart = false;
    }
  } else if (mSnap == 5 || mSnap == 7 || mSnap == 8 || mSnap == 10) {
    setField(built, kSnapMask, kSnapShift, mSnap);
  }
  rateFactors(m, false);
  for (int k = 1; k < 6; ++k) built.w[k] = (built.w[k] & kOwnAcqBits) | (m.w[k] & ACTIVE_ACQGR_MASK[k]);
  return pauseWritten;
}

int32_t stateOfCode(uint32_t code, int32_t current) {
  switch (code) {
    case CODE_EXECUTE: return VEXA_STATE_RUN;
    case CODE_PAUSE: return VEXA_STATE_PAUSE;
    case CODE_SINGLE_STEP: return VEXA_STATE_SINGLE_STEP;
    case CODE_STOP_ERROR: return VEXA_STATE_STOP;
    case CODE_RESET: return VEXA_STATE_RESET;
    case CODE_MODEL_STOP: return VEXA_STATE_MODEL_STOP;
    default: return current;
  }
}

void storeHostState() {
  if (pZqShMemSS) *reinterpret_cast<int32_t*>(static_cast<unsigned char*>(pZqShMemSS) + kRsHostState) = GetHostModelState();
}

void onStateChange() {
  if (pZqShMemSS && *static_cast<unsigned char*>(pZqShMemSS) == 0)
    VEXA_WARNING("UpdateStatus: subsystem %s is no longer active.", MODEL_NAME);
  bool running = false;
  switch (VexaExecState) {
    case VEXA_STATE_RUN:
      if (std::atomic_ref<int32_t>(VynInitDone).load(std::memory_order_acquire) == 0) _notify_for_disconnection();
      [[fallthrough]];
    case VEXA_STATE_SINGLE_STEP:
      storeHostState();
      VexaSystemCtrl_Notify(9, 0, nullptr, 1);
      running = true;
      break;
    case VEXA_STATE_PAUSE:
      storeHostState();
      _enable_interrupts();
      VexaPrintHandleRequestImmediately = 1;
      VexaSystemCtrl_Notify(7, 0, nullptr, 1);
      break;
    default:
      storeHostState();
      gSysFeedbackSent = 1;
      _enable_interrupts();
      break;
  }
  VexaRtMemSetHostState(GetHostModelState());
  // Nudged as the adapter converts the step: 6.5e-05 s is 65000 ns, not 64999.
  double ns = calcStep * 1e9;
  ns += ns * 1e-12;
  uint32_t stepNs = ns > 0 && ns < 4294967295.0 ? static_cast<uint32_t>(ns) : 0xffffffffu;
  VexaSyncExchangerManager_SetRunning(running, stepNs);
  if (gSysFeedbackSent == 0 && gLastSysCmd.command != 16 && gLastSysCmd.command != 8) {
    VexaSystemCtrl_Feedback(0);
    gSysFeedbackSent = 1;
  }
}

void localServicePhases(Union_Status& built) {
  if (statusParam == 3) {
    setField(built, kParamMask, kParamShift, 3);
    setField(StatusLocal, kParamMask, kParamShift, 3);
  }
  uint32_t p = getField(StatusLocal, kParamMask, kParamShift);
  if (p == 2 && statusParam == 1) statusParam = 2;
  if (p == 3) statusParam = 0;

  if (statusBlobs == 3) {
    setField(built, kBlobMask, kBlobShift, 3);
    setField(StatusLocal, kBlobMask, kBlobShift, 3);
  }
  uint32_t b = getField(StatusLocal, kBlobMask, kBlobShift);
  if (b == 2 && statusBlobs == 1) statusBlobs = 2;
  if (b == 3) statusBlobs = 0;

  if (statusSnapshot == 9 || statusSnapshot == 11 || statusSnapshot == 12 || statusSnapshot == 13) {
    setField(built, kSnapMask, kSnapShift, static_cast<uint32_t>(statusSnapshot));
    setField(StatusLocal, kSnapMask, kSnapShift, static_cast<uint32_t>(statusSnapshot));
    if (statusSnapshot == 13) statusSnapshot = 0;
  }
  switch (getField(StatusLocal, kSnapMask, kSnapShift)) {
    case 5:
      if (statusSnapshot != 32) statusSnapshot = 5;
      break;
    case 7:
    case 8:
      VexaSnapshot_UseBaseName(getField(StatusLocal, kSnapMask, kSnapShift) == 8);
      statusSnapshot = 5;
      break;
    case 10:
    case 14: {
      uint32_t f = getField(StatusLocal, kSnapMask, kSnapShift);
      if (statusCode(StatusLocal) == CODE_PAUSE) {
        statusSnapshot = static_cast<int32_t>(f);
      } else if (getField(built, kSnapMask, kSnapShift) == f) {
        // Dropped, unless a newer request took its place in the field since (the master
        // acts on the field it published an update earlier).
        setField(built, kSnapMask, kSnapShift, 0);
        setField(StatusLocal, kSnapMask, kSnapShift, 0);
        statusSnapshot = 0;
      }
      break;
    }
    default:
      break;
  }
  uint32_t probe = getField(StatusLocal, kProbeMask, kProbeShift);
  if (probe == 1 || probe == 2) statusProbe = static_cast<int32_t>(probe);
}

}  // namespace

extern "C" {

void UpdateStatusGlobal(Union_Status* status, const unsigned* list) {
  bool masterOfMany = VexaMaster && nbSubSys > 1;
  if (masterOfMany) StatusLocal = StatusRequest;
  Union_Status& built = masterOfMany ? StatusRequest : StatusLocal;
  const Union_Status& acqSource = (nbSubSys == 1) ? StatusLocal : StatusAcqSync;

  for (int k = 1; k < 6; ++k) {
    StatusLocal.w[k] &= ACTIVE_ACQGR_MASK[k];
    StatusRequest.w[k] = StatusLocal.w[k] & kOwnAcqBits;
  }

  bool pauseWritten = false;
  if (VexaMaster) mergeMaster(status, list, built, acqSource);
  else pauseWritten = mergeSlave(status, list, built);

  if (VexaExecState != VEXA_STATE_RESET) VexaExecState = stateOfCode(statusCode(StatusLocal), VexaExecState);
  if (VexaExecState != lastVexaExecState) {
    lastVexaExecState = VexaExecState;
    onStateChange();
  }
  localServicePhases(built);

  if (!masterOfMany) {
    uint32_t previous = statusCode(StatusRequest);
    StatusRequest = StatusLocal;
    if (!VexaMaster && previous != statusCode(StatusLocal) && (stopCode(previous) || (previous == CODE_PAUSE && pauseWritten)))
      setStatusCode(StatusRequest, previous);
  }
  probeStatusUpdated = 1;
}

}  // extern "C"
