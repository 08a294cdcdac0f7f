// Application of a group's requested settings: update_param copies AcqParam into the group's
// working record and header, checks them against the group's client memory and re-shapes
// the buffers when the mode changes. Runs on the step thread at the moments the capture
// chooses, and from the file open/close.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "comm/VexaAcq.h"
#include "comm/VexaMonitoring.h"
#include "rtbase/Neighbours.h"
#include "rtbase/VexaPrint.h"

namespace {

void multirateLost(int g) {
  VEXA_ERROR("Group %d: this acquisition group may be lost if running in multirate mode.", g + 1);
}

// The first application fixes the repeat and synchronisation factors for the run.
void firstApplication(int g, AcqParam& p, AcqHeader& h) {
  // A factor below 1 would stop the rows (repeat) or divide by zero (sync): both count as 1.
  if (p.repeat < 1) {
    VEXA_ERROR("Group %d: received invalid repeat factor (%d).", g + 1, p.repeat);
    multirateLost(g);
    p.repeat = h.repeat = 1;
  } else if (p.repeat != h.repeat) {
    h.repeat = p.repeat;
  }
  h.baseRepeat = h.repeat;
  if (p.syncDecimation < 1) {
    VEXA_ERROR("Group %d: ignoring invalid acq. sync. decimation (%d).", g + 1, p.syncDecimation);
    multirateLost(g);
    h.syncDecimation = 1;
  } else if (p.syncDecimation != h.syncDecimation) {
    h.syncDecimation = p.syncDecimation;
  }
  VEXA_INFO_INIT("Group %d: repeat factor = %d (%d), status decimation = %d", g + 1, h.repeat, h.baseRepeat,
                 h.syncDecimation);
}

void applyDecimation(AcqParam& p, AcqControl& c) {
  AcqHeader& h = c.header;
  p.decimationChanged = 0;
  if (p.decimation < 2) {
    p.repeat = h.baseRepeat;
    // The capture counts steps modulo the decimation: below 1 it is 1.
    if (p.decimation < 1) p.decimation = 1;
  } else {
    p.repeat = 1;
    const unsigned base = h.baseRepeat > 0 ? static_cast<unsigned>(h.baseRepeat) : 1u;
    p.decimation = std::max(1, static_cast<int>(static_cast<unsigned>(p.decimation) / base));
  }
  h.repeat = p.repeat;
  h.decimation = p.decimation;
  c.pendingRows = 0;
}

// The address a selected dynamic signal is read from; VexaAcqDummmy when it resolves to none.
double* dynamicAddress(int g, const AcqDynId& id) {
  if (id.signal == kAcqNoSignal) return &VexaAcqDummmy;
  if (g == kAcqMonitoringGroup) {
    // The logger holds two values per probe; an index beyond them reads the dummy.
    const uint32_t values = pMonLogger ? 2u * static_cast<uint32_t>(std::max(pMonLogger->nbProbes, 0)) : 0u;
    if (AcqLocal.monitoringValues && id.signal < values) return AcqLocal.monitoringValues + id.signal;
  } else if (void* a = VexaGetSignalAdress(id.signal, id.element)) {
    return static_cast<double*>(a);
  }
  VEXA_WARNING("Acquisition group %d: signal (%u, %u) not found; its slot reads 0.", g + 1, id.signal, id.element);
  return &VexaAcqDummmy;
}

// Entries in use of a dynamic list: the request, bounded by the lists' size.
int listCount(int requested, int maximum) { return std::clamp(requested, 0, maximum); }

void selectSignals(int g, AcqParam& p, AcqControl& c) {
  AcqHeader& h = c.header;
  const int m = p.maxDynSignals;
  if (!h.writeToFile) {
    if (p.dynSignals == 0) {
      if (h.fixedSignals == 0 && m > 0 && p.dynIds && c.dynIds) {
        // A group of dynamic signals only keeps one slot, reading the dummy until chosen.
        p.dynSignals = h.dynSignals = 1;
        p.dynIds[0].signal = c.dynIds[0].signal = kAcqNoSignal;
        c.signals[h.fixedSignals] = &VexaAcqDummmy;
      } else {
        h.dynSignals = 0;
      }
    } else {
      const int n = listCount(p.dynSignals, m);
      if (n != h.dynSignals || (n > 0 && std::memcmp(p.dynIds, c.dynIds, 8u * n) != 0)) {
        if (n > 0) std::memcpy(c.dynIds, p.dynIds, 8u * n);
        h.dynSignals = n;
        for (int i = 0; i < n; ++i) c.signals[h.fixedSignals + i] = dynamicAddress(g, c.dynIds[i]);
      }
    }
  } else {
    // The selection cannot change while a file is written: the request is put back.
    const int n = listCount(p.dynSignals, m), t = listCount(p.tags, m);
    if (n != h.dynSignals || t != h.tags || (n > 0 && std::memcmp(p.dynIds, c.dynIds, 8u * n) != 0) ||
        (t > 0 && std::memcmp(p.tagList, c.tagList, 8u * t) != 0)) {
      p.dynSignals = h.dynSignals;
      p.tags = h.tags;
      if (m > 0) {
        std::memcpy(p.dynIds, c.dynIds, 8u * m);
        std::memcpy(p.tagList, c.tagList, 8u * m);
      }
    }
  }
  const int t = listCount(p.tags, m);
  if (t != h.tags || (t > 0 && std::memcmp(p.tagList, c.tagList, 8u * t) != 0)) {
    if (t > 0) std::memcpy(c.tagList, p.tagList, 8u * t);
    h.tags = t;
  }
}

// A text field copied into another of `size` bytes, always terminated (the request's may not be).
void copyText(char* to, size_t size, const char* from) {
  const size_t n = strnlen(from, size - 1);
  std::memmove(to, from, n);
  to[n] = '\0';
}

void applyWriteToFile(int g, AcqParam& p, AcqControl& c, AcqClientDesc& d) {
  AcqHeader& h = c.header;
  h.writeToFile = p.writeToFile;
  if (g < kAcqDynGroups) {
    // The limit counts the MAT header too; a request of 0 keeps "no limit".
    const long long limit = p.fileSizeLimit > 0
                                ? static_cast<long long>(strnlen(p.variableName, kAcqVariableChars - 1)) + 21 + p.fileSizeLimit
                                : 0;
    c.fileSizeLimit = static_cast<int32_t>(std::min<long long>(limit, INT32_MAX));
  }
  copyText(c.filePath, sizeof c.filePath, p.filePath);
  copyText(c.variableName, sizeof c.variableName, p.variableName);
  c.fileOpenClosePending = 1;
  if (c.fileState == ACQ_FILE_ERROR) c.fileState = ACQ_FILE_CLOSED;
  if (c.state == ACQ_READY && VexaAcqPendingBlocks(d).load(std::memory_order_acquire) == 0)
    VexaAcqBufReleased(d.entry[c.currentBuffer < 2 ? c.currentBuffer : 0]).fetch_add(1, std::memory_order_acq_rel);
  c.state = ACQ_WAIT;
  c.bufferWrapped = 0;
}

void applyContinuous(AcqParam& p, AcqControl& c) {
  AcqHeader& h = c.header;
  h.continuous = p.continuous;
  if (!h.continuous) {
    c.armed = 0;
    p.armRequest = 3;  // one more frame, then stop
  } else {
    c.armed = 1;
    p.armRequest = 0;
  }
  if (c.state == ACQ_READY && !h.writeToFile) c.state = ACQ_SYNC;
}

void shapeBuffers(int g, AcqControl& c, AcqClientDesc& d) {
  const AcqHeader& h = c.header;
  const int buffers = g < kAcqDynGroups && !h.writeToFile && h.continuous ? 2 : 1;
  c.connection.buffersCount = buffers;
  const int32_t each = d.totalSize / buffers;
  d.entry[0].capacity = each - AcqLocal.frameOffset;
  if (buffers > 1) {
    d.entry[1].base = d.entry[0].base + each;
    d.entry[1].capacity = each - AcqLocal.frameOffset;
  }
  if (buffers != d.buffersCount && buffers > 1) {
    for (int i = 1; i < buffers; ++i) {
      AcqBufferEntry& e = d.entry[i];
      e.index = i;
      e.type = ACQ_BUF_FRAME;
      e.length = 0;
      e.sendOffset = 0;
      e.reservedHeader = kAcqReservedHeader;
      VexaAcqBufFile(e).store(nullptr, std::memory_order_release);
      VexaAcqBufReleased(e).store(1, std::memory_order_release);
      VexaAcqBufTaken(e).store(0, std::memory_order_release);
    }
  }
}

// Samples per signal against what the buffer holds; false after an error.
bool fitSamples(int g, AcqParam& p, AcqControl& c, const AcqClientDesc& d) {
  AcqHeader& h = c.header;
  const long long nbSig = static_cast<long long>(h.fixedSignals) + h.dynSignals + h.writeToFile;
  const long long room = static_cast<long long>(d.entry[0].capacity) - 8LL * h.tags - kAcqFrameHeader;
  const long long fit = nbSig > 0 && room > 0 ? room / (8 * nbSig) : 0;
  if (p.samples < 1) {
    h.samples = p.samples;
    VEXA_ERROR("Aquisition group %d : Invalid number of samples (%d)", g + 1, p.samples);
    return false;
  }
  if (p.samples > fit) {
    VEXA_WARNING("Aquisition group %d : the number of samples (%d) has been set to %d because it does not fit in buffer",
                 g + 1, p.samples, static_cast<int>(fit));
    h.samples = static_cast<int32_t>(fit);
    // Nothing fits (no signal, or tags filling the buffer): the group cannot run.
    if (fit < 1) {
      VEXA_ERROR("Aquisition group %d : Invalid number of samples (%d)", g + 1, h.samples);
      return false;
    }
  } else {
    h.samples = p.samples;
  }
  return true;
}

bool fitLowWater(int g, AcqParam& p, AcqControl& c) {
  AcqHeader& h = c.header;
  if (p.lowWater < 1) {
    h.lowWater = p.lowWater;
    VEXA_ERROR("Aquisition group %d : Invalid low water mark (%d samples)", g + 1, p.lowWater);
    return false;
  }
  h.lowWater = p.lowWater > h.samples || h.writeToFile ? h.samples : p.lowWater;
  c.lowWaterCopy = h.lowWater;
  return true;
}

// The file blocks of a buffer: whole blocks, each with 4 bytes of the offset table behind.
bool fitFileBlocks(int g, AcqControl& c, AcqClientDesc& d) {
  const AcqHeader& h = c.header;
  const long long block =
      (static_cast<long long>(h.writeToFile) + h.fixedSignals + h.dynSignals) * static_cast<long long>(h.lowWater) * 8;
  long long capacity = d.entry[0].capacity;
  long long blocks = block > 0 && capacity > 0 ? capacity / block : 0;
  while (blocks > 0 && blocks * block + 4 * blocks > capacity) --blocks;
  if (capacity < 0 || blocks <= 0) {
    VEXA_ERROR("Aquisition group %d : Write to file error. (%d, %d).", g + 1, static_cast<int>(capacity),
               static_cast<int>(blocks));
    return false;
  }
  d.entry[0].capacity = static_cast<int32_t>(blocks * block);
  return true;
}

void applyTrigger(int g, AcqParam& p, AcqControl& c) {
  AcqHeader& h = c.header;
  c.trigSignal = p.trigSignal;
  c.trigLevel = p.trigLevel;
  c.trigOutput = p.trigOutput;
  c.trigElsewhere = p.trigElsewhere;
  h.trigType = p.trigType;
  h.trigOffset = h.trigOffsetRequested = p.trigOffset;
  if (h.trigOffset < 0 && -static_cast<long long>(h.trigOffset) > h.samples) {
    VEXA_WARNING("Acqusition Group %d: Setting negative trigger offset to %d.", g + 1, -h.samples);
    VEXA_WARNING("CAUSE: Specified negative trigger offset (%lld) for group %d is", -static_cast<long long>(p.trigOffset),
                 g + 1);
    VEXA_WARNING("    greater than the number of samples per signal (%d)\n", h.samples);
    h.trigOffset = -h.samples;
  }
}

}  // namespace

extern "C" int update_param(int g, unsigned char) {
  if (g < 0 || g >= kAcqGroups) return -1;
  AcqControl& c = AcqLocal.control[g];
  AcqParam& p = AcqLocal.param[g];
  AcqHeader& h = c.header;
  AcqClientDesc* d = VexaAcqDescriptor(g);
  if (!d) {
    VEXA_ERROR("update_param: Memory buffer for acquisition group #%d has not been allocated!", g + 1);
    // The memory is sized only from the model's environment, which a model started by hand
    // may lack: say which setting sizes it (its group index counts from 0).
    VEXA_ERROR("CAUSE: AcquisitionMemory names no size for it: start the model with AcquisitionMemory=%d,<samples "
               "per signal> (for example %d,1000) in its environment.",
               g, g);
    return -1;
  }
  h.valid = 0;
  VEXA_INFO_INIT("ACQ GROUP %d: UPDATING PARAMETER AT PASS %f ....\n", g + 1, AcqLocal.pass);
  if (AcqLocal.pass == 0 && h.baseRepeat == 1) firstApplication(g, p, h);
  if (p.decimationChanged) applyDecimation(p, c);
  selectSignals(g, p, c);
  if (p.writeToFile == h.writeToFile) {
    if (h.writeToFile && c.started && p.samples != h.samples) {
      p.samples = h.samples;
      VEXA_WARNING("Aquisition group %d : cannot change number of samples when writing to file.", g + 1);
    }
  } else {
    applyWriteToFile(g, p, c, *d);
  }
  if (p.continuous != h.continuous) applyContinuous(p, c);
  shapeBuffers(g, c, *d);
  if (!fitSamples(g, p, c, *d) || !fitLowWater(g, p, c)) return -1;
  if (h.writeToFile && !fitFileBlocks(g, c, *d)) return -1;
  applyTrigger(g, p, c);
  h.holdOff = p.holdOff;
  if (p.armRequest == 1) c.armed = 0;
  else if (p.armRequest == 2 || p.armRequest == 3) c.armed = 1;
  p.armRequest = 0;
  c.holdOffCount = 0;
  c.frameStarted = 0;
  if (statusProbe == 2) {
    VEXA_INFO_RUN("Probe cmd has been applied at pass %f.", AcqLocal.pass);
    statusProbe = 0;
  }
  c.signalsPerRow = h.fixedSignals + h.dynSignals + h.writeToFile;
  h.valid = 1;
  return 0;
}
