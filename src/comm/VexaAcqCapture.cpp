// Per-step capture: once per pass of the step loop every registered group applies its
// pending settings at the agreed moment, moves through its states (WAIT, READY, capture,
// SYNC), evaluates its trigger, samples its signals with decimation into the frame held in
// its client buffer and hands finished pieces of the frame to the send path.
//
// Everything here runs on the step thread and allocates nothing: the buffers were sized at
// registration, values are written in place into the client buffer.
#include <time.h>

#include <cstring>

#include "comm/VexaAcq.h"
#include "comm/VexaProbe.h"
#include "comm/VexaAcqFrames.h"
#include "comm/VexaMonitoring.h"
#include "rtbase/ModelInterface.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"
#include "system/threads/Atomic.h"

namespace {

AcqLocalData& L = AcqLocal;

bool has(const Union_Status& s, int g, uint32_t bits) {
  return (s.w[VexaAcqStatusWord(g)] & VexaAcqStatusBits(g, bits)) != 0;
}

// The group's step counter runs modulo its synchronisation decimation; a boundary is where it is 0.
bool atBoundary(const AcqControl& c) {
  const uint32_t d = c.header.syncDecimation > 0 ? static_cast<uint32_t>(c.header.syncDecimation) : 1;
  return c.syncStepCounter % d == 0;
}

void advanceStepCounter(AcqControl& c) {
  const uint32_t d = c.header.syncDecimation > 0 ? static_cast<uint32_t>(c.header.syncDecimation) : 1;
  c.syncStepCounter = (c.syncStepCounter + 1) % d;
}

void disable(AcqControl& c) { c.registered = 0; }

bool loopEnded() { return GBLbuf[0].load(std::memory_order_acquire) == 1; }

void sleep1ms() {
  timespec ts{0, 1000000};
  ::nanosleep(&ts, nullptr);
}

// The executive's status exchange, run inside the no-data-loss wait so the other subsystems
// keep running; none until the executive installs it.
std::atomic<VexaAcqStatusExchangeFn> statusExchange{nullptr};

// Probe-command bits 9-10 and 11 of status word 0.
constexpr uint32_t kProbePhaseShift = 9, kProbePhaseMask = 3u << kProbePhaseShift, kProbePending = 1u << 11;
uint32_t probePhase(const Union_Status& s) { return (s.w[0] & kProbePhaseMask) >> kProbePhaseShift; }
void setProbePhase(Union_Status* s, uint32_t phase) {
  if (s) s->w[0] = (s->w[0] & ~kProbePhaseMask) | (phase << kProbePhaseShift);
}

// The group and code of the probe command being synchronised, -1 when none.
void probeCommandOf(int* group, int* code) {
  *group = VexaProbeCtrl_PendingGroup();
  *code = VexaProbeCtrl_PendingCommand();
}

// The probe gate: synchronised probe commands are applied at a boundary once every
// subsystem accepted them.
void probeGate(AcqControl& c, AcqParam& p, int g) {
  int probeGroup = -1, probeCode = 0;
  probeCommandOf(&probeGroup, &probeCode);
  if (StatusLocal.w[0] & kProbePending) {
    if (p.updateState == 1 && p.syncPending > 0) {
      p.updateState = 2;
      VEXA_INFO_RUN("Application of previous probe cmd delayed (group %d, pass %f) ...", g + 1, L.pass);
    }
  } else if (atBoundary(c) && probePhase(StatusLocal) == 2 && probeGroup == g) {
    if (p.syncPending > 0) {
      --p.syncPending;
      setProbePhase(ProbeStatus, 3);
      VEXA_INFO_INIT("Probe cmd (%d) group %d: ok to apply at pass %f", probeCode, g + 1, L.pass);
      p.updateState = 1;
    } else if (!VexaMaster || probeStatusUpdated) {
      probeStatusUpdated = 0;
      setProbePhase(ProbeStatus, 0);
    }
  } else if (p.updateState == 2) {
    p.updateState = 1;
    VEXA_INFO_RUN("Delayed probe cmd group %d: ok to apply at pass %f\n", g + 1, L.pass);
  }
}

// Resync, probe gate, settings; repeated while the no-data-loss wait holds. False when
// the group was disabled.
bool serviceLoop(AcqControl& c, AcqParam& p, int g) {
  for (;;) {
    if (atBoundary(c) && has(StatusLocal, g, ACQ_BIT_RESYNC)) {
      if (c.state == ACQ_CAPTURE) {
        c.state = ACQ_READY;
        c.frameWindow = 1;
        c.syncStepCounter = 0;
        c.frameStarted = 0;
      }
      VexaAcqClearBits(pStatusAcqSync, g, ACQ_BIT_RESYNC);
    }
    probeGate(c, p, g);
    if (c.state != ACQ_WAIT && c.state != ACQ_READY) return true;
    if (g < kAcqFirstFileGroup && p.fileCommand == 2) {
      if (p.writeToFile) {
        p.writeToFile = 0;
        p.updateState = 1;
      }
      p.fileCommand = 0;
    }
    if (p.updateState == 1 && !c.waiting) {
      p.updateState = 0;
      if (update_param(g, 1) != 0) {
        VEXA_ERROR("Acquisition group %d : update parameter error. This group has been disabled", g + 1);
        disable(c);
        return false;
      }
    }
    if (!(VexaNoDataLoss && !c.armed)) return true;
    sleep1ms();
    if (VexaAcqStatusExchangeFn exchange = statusExchange.load(std::memory_order_acquire)) exchange();
    if (loopEnded()) return true;
  }
}

// Copies the current signal values into a row buffer (file groups: the time first).
void snapshotRow(AcqControl& c, double* row) {
  int i = 0;
  if (c.header.writeToFile) row[i++] = L.stepEndTime;
  const int n = c.header.fixedSignals + c.header.dynSignals;
  for (int s = 0; s < n; ++s) row[i++] = c.signals[s] ? *c.signals[s] : VexaAcqDummmy;
}

// Pre-trigger alignment on the first capture step after the trigger. False when the
// group was stopped.
bool alignPreTrigger(AcqControl& c, int g, int offset) {
  AcqHeader& h = c.header;
  c.preTrigAligned = 1;
  const int nbSig = c.signalsPerRow > 0 ? c.signalsPerRow : 1;
  const int repeat = h.repeat > 0 ? h.repeat : 1;
  const int rows = (c.valuesWritten / nbSig) / repeat;
  const int available = rows - (c.shared ? 2 : 0);
  const int want = -offset;
  if (available > want) {
    const int extra = available - want;
    const int ring = h.samples * nbSig;
    c.startIndex = ring > 0 ? (c.startIndex + extra * nbSig * repeat) % ring : 0;
    if (h.writeToFile == 0) VexaAcqFrame_AdvanceStartPass(c, g, static_cast<double>(extra) * h.decimation * h.baseRepeat);
    c.valuesWritten -= nbSig * repeat * extra;
    c.chunksToQueue = 0;
    c.frameComplete = 0;
    if (c.pendingRows > 0) {
      int error = 0;
      acq_one_data(&L, &c, g, &error);
      if (error) return false;
    }
  } else if (available < want) {
    VEXA_ERROR("Trigger group %d : Not all data were available. Stopped.", g + 1);
    disable(c);
    return false;
  } else if (c.frameComplete) {
    c.pendingRows += 1;
    snapshotRow(c, c.rowBuffer[0]);
  }
  return true;
}

// A host frame's chunks at a step where the decimated counter allows it.
void hostFrameStep(AcqControl& c, AcqParam& p, int g) {
  if (!has(StatusLocal, g, ACQ_BIT_HOST_READY)) {
    if (VexaNoDataLoss) {
      VexaAcqSetBits(pStatusAcqSync, g, ACQ_BIT_RESYNC);
      c.sendPending = 1;
    } else if (has(StatusLocal, g, ACQ_BIT_TRIGGER)) {
      // The host did not take the previous frame: this one is dropped.
      c.state = ACQ_READY;
      c.syncStepCounter = 0;
    }
    if (p.updateState == 1 && p.writeToFile) {
      c.state = ACQ_READY;
      c.syncStepCounter = 0;
      p.updateState = 0;
      if (update_param(g, 1) != 0) {
        VEXA_ERROR("Acquisition group %d : update parameter error. This group has been disabled", g + 1);
        disable(c);
      }
    }
    return;
  }
  const int nbSig = c.signalsPerRow > 0 ? c.signalsPerRow : 1;
  if (c.frameComplete) {
    c.chunksToQueue = 1;
    VexaAcqClearBits(ProbeStatus, g, ACQ_BIT_HOST_READY);
    VexaAcqClearBits(&StatusLocal, g, ACQ_BIT_HOST_READY);
    c.frameSent = 1;
    VEXA_TRACE("Group %d: Sending request, frame %d", g + 1, c.currentBuffer);
  } else if (c.chunksToQueue > 1 && c.chunksQueued == 0) {
    c.chunkBytes *= c.chunksToQueue;
    c.chunksToQueue = 1;
    c.header.lowWater = c.chunkBytes / (8 * nbSig);
  }
  VexaAcqFrame_QueueChunks(c, g);
}

}  // namespace

extern "C" {

int VexaAcq_ZQ_STATE_WAIT(AcqControl* c, int g) {
  if (c->holdOffCount-- > 0) return 0;
  c->holdOffCount = 0;
  if (c->fileState == ACQ_FILE_ERROR) return 0;
  AcqClientDesc* d = VexaAcqDescriptor(g);
  if (!d) return 0;
  if (c->fileState == ACQ_FILE_OPENING || c->fileState == ACQ_FILE_CLOSING) {
    c->waiting = 1;
    AcqBufferEntry& e = d->entry[c->currentBuffer];
    if (VexaAcqBufReleased(e).load(std::memory_order_acquire) == VexaAcqBufTaken(e).load(std::memory_order_acquire)) {
      c->pendingRows = 0;
      return 0;
    }
    VexaAcqBufTaken(e).fetch_add(1, std::memory_order_acq_rel);
    // The writer gave the buffer back: the file opened (handle set) or closed, or it failed;
    // a failed open is an error state, never a wait for a handle that cannot come.
    const bool open = VexaAcqBufFile(e).load(std::memory_order_acquire) != nullptr;
    const bool failed = VexaAcqFrame_FileFailed(g);
    if (c->fileState == ACQ_FILE_OPENING) c->fileState = failed || !open ? ACQ_FILE_ERROR : ACQ_FILE_OPEN;
    else c->fileState = failed ? ACQ_FILE_ERROR : ACQ_FILE_CLOSED;
    c->waiting = 0;
    if (c->fileState == ACQ_FILE_ERROR) {
      VEXA_ERROR("FILE_ERROR detected fp=%p, fileState=%d ", static_cast<void*>(nullptr), open ? ACQ_FILE_CLOSING : ACQ_FILE_OPENING);
      return 0;
    }
  } else if (g >= kAcqFirstFileGroup && c->fileOpenClosePending &&
             c->header.writeToFile != (c->fileState == ACQ_FILE_OPEN || c->fileState == ACQ_FILE_FULL) &&
             VexaAcqPendingBlocks(*d).load(std::memory_order_acquire) == 0) {
    // A write-to-file group's file to open or close once the writer stored every block: its
    // one buffer holds nothing more to send, whether or not the settings gave it back while
    // blocks were still pending (the file writer runs in the send thread).
    VexaAcq_OpenCloseFile(g, 0);
    c->pendingRows = 0;
    return 0;
  } else {
    const int count = d->buffersCount > 0 ? d->buffersCount : 1;
    for (;;) {
      bool found = false;
      for (int k = 0; k < count && VexaAcqPendingBlocks(*d).load(std::memory_order_acquire) == 0; ++k) {
        const int b = (c->currentBuffer + k) % count;
        AcqBufferEntry& e = d->entry[b];
        if (VexaAcqBufReleased(e).load(std::memory_order_acquire) != VexaAcqBufTaken(e).load(std::memory_order_acquire)) {
          VexaAcqBufTaken(e).fetch_add(1, std::memory_order_acq_rel);
          c->currentBuffer = static_cast<uint16_t>(b);
          found = true;
          break;
        }
      }
      if (found) break;
      if (!VexaNoDataLoss) {
        c->pendingRows = 0;
        return 0;
      }
      sleep1ms();
      if (loopEnded()) return 0;
    }
    if (c->fileOpenClosePending) {
      VexaAcq_OpenCloseFile(g, 0);
      c->pendingRows = 0;
      return 0;
    }
    if (c->fileState == ACQ_FILE_FULL) c->fileState = ACQ_FILE_OPEN;
  }
  c->frameStarted = 0;
  if (c->connection.buffersCount == d->buffersCount) {
    VexaAcqFrame_ResetCounters(d->entry[c->currentBuffer]);
    c->syncStepCounter = 0;
    c->state = ACQ_READY;
  } else {
    c->state = ACQ_SYNC;
  }
  return 0;
}

int VexaAcq_ZQ_STATE_SYNC(AcqControl* c) {
  const int g = static_cast<int>(c - L.control);
  AcqClientDesc* d = VexaAcqDescriptor(g);
  if (!d) return 0;
  if (c->connection.buffersCount == 1) {
    const int count = d->buffersCount > 0 ? d->buffersCount : 1;
    AcqBufferEntry& next = d->entry[(c->currentBuffer + 1) % count];
    for (;;) {
      if (VexaAcqBufReleased(next).load(std::memory_order_acquire) != VexaAcqBufTaken(next).load(std::memory_order_acquire)) {
        VexaAcqBufTaken(next).fetch_add(1, std::memory_order_acq_rel);
        VexaAcqFrame_ResetCounters(d->entry[0]);
        c->currentBuffer = 0;
        c->state = ACQ_READY;
        c->syncStepCounter = 0;
        d->buffersCount = 1;
        return 0;
      }
      c->pendingRows = 0;
      if (!VexaNoDataLoss) return 0;
      sleep1ms();
      if (loopEnded()) return 0;
    }
  }
  d->buffersCount = 2;
  c->state = ACQ_READY;
  c->syncStepCounter = 0;
  for (int b = 0; b < 2; ++b) {
    if (b == c->currentBuffer) continue;
    VexaAcqBufReleased(d->entry[b]).store(1, std::memory_order_release);
    VexaAcqBufTaken(d->entry[b]).store(0, std::memory_order_release);
  }
  return 0;
}

int VexaAcq_ZQ_STATE_READY(AcqControl* c, AcqHeader* h, AcqLocalData* ld, int, int, int g) {
  const bool boundary = atBoundary(*c);
  if (!c->frameWindow) {
    if (boundary && (!has(StatusLocal, g, ACQ_BIT_ACTIVE) || !c->shared)) {
      if (c->trigSignal && c->trigOutput) *c->trigOutput = 0.0;
      c->frameWindow = 1;
      c->frameStarted = 0;
      c->waiting = 0;
    } else {
      c->waiting = 1;
      c->pendingRows = 0;
      advanceStepCounter(*c);
    }
    VexaAcqClearBits(pStatusAcqSync, g, ACQ_BIT_ACTIVE);
    if (!c->frameWindow) return 0;
  }
  if (c->fileState == ACQ_FILE_ERROR) return 0;
  if (boundary && !c->frameStarted) {
    c->frameStarted = 1;
    VexaAcqFrame_Start(*c, g);
    c->decimationCount = 1.0;
    c->postTrigDelay = h->trigOffset > 0 ? h->trigOffset : 0;
    if (!VexaNoDataLoss) c->holdOffCount = h->holdOff;
  }
  if (c->pendingRows > 0) {
    if (c->pendingRows > h->samples) c->pendingRows = h->samples;
    int error = 0;
    acq_one_data(ld, c, g, &error);
    if (error) return -1;
  }
  const int offset = h->trigOffset;
  bool start = false;
  if (boundary && (!has(StatusLocal, g, ACQ_BIT_TRIGGER) || (has(StatusLocal, g, ACQ_BIT_ACTIVE) && c->shared))) {
    start = true;
  } else if (!(c->trigSignal && *c->trigSignal && c->trigLevel && *c->trigLevel)) {
    // A trigger without a signal (the default one of a group) starts the frame at once; a
    // shared group whose trigger lives in another subsystem waits for that trigger's bit.
    start = !c->shared;
    if (c->shared && !c->trigElsewhere) VexaAcqSetBits(pStatusAcqSync, g, ACQ_BIT_ACTIVE);
  } else {
    const int nbSig = c->signalsPerRow > 0 ? c->signalsPerRow : 1;
    const int repeat = h->repeat > 0 ? h->repeat : 1;
    if (offset >= 0 || (c->valuesWritten / nbSig) / repeat >= -offset) {
      const double cur = **c->trigSignal, lev = **c->trigLevel;
      const double prev = ld->pass == 0 ? cur : c->trigPrevious;
      bool fire = false;
      switch (h->trigType) {
        case 0: fire = (prev < lev && lev <= cur) || (cur <= lev && lev < prev); break;
        case 1: fire = prev < lev && lev <= cur; break;
        case 2: fire = cur <= lev && lev < prev; break;
        case 3: fire = cur >= lev; break;
        case 4: fire = cur <= lev; break;
        default: VEXA_ERROR("ACQUISITION: TRIG_TYPE is invalid"); break;
      }
      if (fire) {
        if (c->trigOutput) *c->trigOutput = 1.0;
        if (c->shared) VexaAcqSetBits(pStatusAcqSync, g, ACQ_BIT_ACTIVE);
        else start = true;
      }
    }
  }
  if (start && c->armed) {
    c->frameWindow = 0;
    c->waiting = 0;
    c->armed = h->continuous;
    VexaAcqSetBits(pStatusAcqSync, g, ACQ_BIT_ACTIVE);
    c->syncStepCounter = 0;
    if (h->fixedSignals + h->dynSignals > 0) c->state = ACQ_CAPTURE;
  } else if (boundary && offset < 0) {
    int error = 0;
    acq_one_data(ld, c, g, &error);
    if (error) return -1;
  }
  c->started = 1;
  return 0;
}

int acq_one_data(AcqLocalData* ld, AcqControl* c, int g, int* error) {
  AcqHeader& h = c->header;
  if (c->pendingRows == 0) {
    if (h.fixedSignals + h.dynSignals < 1) VEXA_WARNING("Please report acquisition warning 1 for group %d", g + 1);
    c->decimationCount -= 1.0;
    if (c->decimationCount > 0) {
      advanceStepCounter(*c);
      return 0;
    }
  }
  *error = 0;
  const int n = h.fixedSignals + h.dynSignals;  // signals, the time column apart
  for (;;) {
    const double* source = nullptr;  // null: the signals themselves
    if (c->pendingRows > 0) {
      if (c->frameComplete) return c->pendingRows;
      if (c->pendingRows == 1) source = c->rowBuffer[0];
      else if (c->pendingRows == 2) source = c->rowBuffer[1];
      else VEXA_ERROR("Frame data error.");
      --c->pendingRows;
      if (!source) continue;
    }
    if (!VexaAcqFrame_WriteRow(*c, g, ld, source, n)) {
      *error = 1;
      disable(*c);
      VEXA_ERROR("Acquisition group %d error: stopped", g + 1);
      return 0;
    }
    advanceStepCounter(*c);
    if (c->pendingRows == 0) break;
  }
  c->decimationCount = h.decimation;
  return c->pendingRows;
}

void VexaAcq_SetStatusExchange(VexaAcqStatusExchangeFn exchange) {
  statusExchange.store(exchange, std::memory_order_release);
}

int VexaAcq_Data(SimStruct* model, int step) {
  relaxedIncrement(step ? VexaExecutiveStepCounts().acqData : VexaExecutiveStepCounts().acqDataPaused);
  if (!L.initialised) return 0;
  if (step) {
    VexaMonitoring_LogStart(kMonDataAcquisition);
    // The end of the step whose outputs are sampled now: the time of this step's rows.
    L.stepEndTime = Vexa_rtmGetT(model) + Vexa_rtsiGetFixedStepSize(Vexa_rtmGetRTWSolverInfo(model));
  }
  if (!L.firstPassChecked && L.pass == 0) {
    L.firstPassChecked = 1;
    for (int g = 0; g < kAcqGroups; ++g) {
      if (L.control[g].trigRegistered && !L.control[g].registered) {
        VEXA_WARNING("This subsystem has registered a trigger for acquisition");
        VEXA_WARNING("group %d but does not send any signal for this group.", g + 1);
        VEXA_WARNING("This trigger will be disabled!\n");
        VexaAcq_TriggerUnregister(g);
      }
    }
  }
  for (int k = 0; k < L.registeredCount && k < kAcqGroups; ++k) {
    const int g = L.registeredGroups[k];
    if (g < 0 || g >= kAcqGroups) continue;
    AcqControl& c = L.control[g];
    AcqParam& p = L.param[g];
    if (!c.registered) {
      if (step && c.trigSignal && *c.trigSignal) c.trigPrevious = **c.trigSignal;
      continue;
    }
    if (g >= kAcqFirstFileGroup) VexaAcqFrame_FileCommand(c, p, g);
    bool again = true;
    while (again) {
      again = false;
      if (!serviceLoop(c, p, g) || !step) break;
      if (!c.header.valid) break;
      AcqHeader& h = c.header;
      if (c.state == ACQ_WAIT) VexaAcq_ZQ_STATE_WAIT(&c, g);
      if (c.state == ACQ_SYNC) VexaAcq_ZQ_STATE_SYNC(&c);
      if (c.state == ACQ_READY && VexaAcq_ZQ_STATE_READY(&c, &h, &L, VexaAcqStatusWord(g), g % 8, g) < 0) break;
      if (c.state != ACQ_CAPTURE || !c.registered) break;
      VexaAcqSetBits(pStatusAcqSync, g, ACQ_BIT_ACTIVE);
      if (c.sendPending) {
        c.sendPending = 0;
        VexaAcqFrame_QueueChunks(c, g);
        if (c.frameComplete) {
          c.state = ACQ_WAIT;
          if (!has(StatusLocal, g, ACQ_BIT_HOST_READY) && !loopEnded() && VexaMaster) {
            VEXA_NOTICE(" [%.f] Assumed Nt is ready but it was not: group %d stopped.",
                        VexaStepCount(), g + 1);
            disable(c);
          }
          VexaAcqClearBits(ProbeStatus, g, ACQ_BIT_HOST_READY);
          VexaAcqClearBits(&StatusLocal, g, ACQ_BIT_HOST_READY);
          VexaAcqClearBits(pStatusAcqSync, g, ACQ_BIT_ACTIVE);
          c.frameComplete = 0;
          VEXA_TRACE("Group %d: Send request, frame %d", g + 1, c.currentBuffer);
          again = c.registered != 0;
          continue;
        }
      }
      const int o = h.trigOffset;
      if (o > 0 && c.postTrigDelay > 0) {
        --c.postTrigDelay;
        break;
      }
      if (o < 0 && !c.preTrigAligned && has(StatusLocal, g, ACQ_BIT_TRIGGER) && !alignPreTrigger(c, g, o)) break;
      int error = 0;
      acq_one_data(&L, &c, g, &error);
      if (error || !c.registered) break;
      if (c.chunksToQueue == 0 && !c.frameComplete) break;
      if (h.writeToFile == 0) {
        const uint32_t d = static_cast<uint32_t>((h.syncDecimation > 0 ? h.syncDecimation : 1) *
                                                 (h.decimation > 0 ? h.decimation : 1));
        if (c.syncStepCounter % d == 0) hostFrameStep(c, p, g);
      } else {
        VexaAcqFrame_FileBlock(c, g);
      }
      if (c.frameSent) {
        c.frameSent = 0;
        if (h.writeToFile == 0) c.state = ACQ_WAIT;
        if (!c.shared && (h.writeToFile || h.continuous)) VexaAcqClearBits(pStatusAcqSync, g, ACQ_BIT_ACTIVE);
      }
    }
    if (step && c.trigSignal && *c.trigSignal) c.trigPrevious = **c.trigSignal;
  }
  if (VexaMaster && probePhase(StatusLocal) == 2) {
    int probeGroup = -1, probeCode = 0;
    probeCommandOf(&probeGroup, &probeCode);
    if (probeGroup >= 0 && probeGroup < kAcqGroups && !L.control[probeGroup].registered) {
      setProbePhase(ProbeStatus, 3);
      VEXA_INFO_INIT("Probe cmd (%d) group %d: forcing master status to CHANGED at pass %f", probeCode,
                     probeGroup + 1, L.pass);
    }
  }
  if (ProbeStatus) ProbeStatus->w[0] &= ~kProbePending;
  if (!(VexaMaster && nbSubSys > 1)) {
    for (int k = 1; k < 6; ++k)
      StatusRequest.w[k] = (StatusLocal.w[k] & 0x44444444u) | (pStatusAcqSync->w[k] & 0xbbbbbbbbu);
    StatusRequest.w[0] = (StatusRequest.w[0] & ~(7u << 9)) | (StatusLocal.w[0] & (7u << 9));
  }
  if (VexaMaster && ProbeStatus && probePhase(*ProbeStatus) == 3) probeStatusUpdated = 0;
  if (step) {
    L.pass += FWrate;
    VexaMonitoring_LogStop(kMonDataAcquisition);
  }
  return 0;
}

int VexaAcq_UpdateAcquisition(void* service, SimStruct* model) {
  // Without a service (no root, or no "DataAcquisition" plug-in) there is no step.
  if (!service) return -1;
  // Each part rounded to the microsecond: a time such as 0.003 s held as 0.0029999... must
  // not be handed over as 2999 us.
  auto us = [](double s) { return s > 0 ? static_cast<uint64_t>(s * 1e6 + 0.5) : 0; };
  uint64_t timeUs = us(Vexa_rtmGetT(model)) + us(Vexa_rtmGetStepSize(model));
  VexaMonitoring_LogStart(kMonNewDataAcquisition);
  int r = updateAcquisitionStep(service, &timeUs);
  VexaMonitoring_LogStop(kMonNewDataAcquisition);
  return r;
}

}  // extern "C"
