// The snapshot image: built from the running model into buffer 0 of client 3 (take), read
// from a file and tested against the model (restore preparation), copied back (restore).
// A file is outside input: the whole layout is walked against the bytes read, and every
// size and region name compared with the model's, before the model is touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "comm/VexaSnapshot.h"
#include "rtbase/ByteFields.h"
#include "rtbase/Clock.h"
#include "rtbase/ModelInterface.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

// The network solver, when the program has one: it checks its restored regions before its
// next step.
void ssnSnapshotRestored() __attribute__((weak));

namespace {

constexpr const char* kDifferentSizes = "SNAPSHOT: Snapshot file is not compatible with this model (different sizes).";
uint32_t capacity = 0;

SimStruct* sim(void* model) { return static_cast<SimStruct*>(model); }

// The sections the model has, by the presence rules of the image.
struct Sections {
  const char* solver;
  size_t sizesBytes;
  void* params;
  size_t paramBytes;
  void* blockIO;
  size_t blockIOBytes;
  real_T* states;
  size_t nC;
  real_T* zc;
  size_t nZ;
  boolean_T* disabled;
  size_t nFlags;
  size_t modelDataBytes;
  size_t timingBytes;
  size_t dworkBytes;
};

Sections sectionsOf(void* model) {
  SimStruct* m = sim(model);
  Sections s{};
  s.solver = Vexa_rtsiGetSolverName(Vexa_rtmGetRTWSolverInfo(m));
  if (!s.solver) s.solver = "";
  s.sizesBytes = Vexa_GetSizesSize();
  s.params = vexaSizeRTP ? Vexa_rtmGetDefaultParam(m) : nullptr;
  s.paramBytes = s.params ? vexaSizeRTP : 0;
  s.blockIO = vexaSizeBlockIO ? Vexa_rtmGetBlockIO(m) : nullptr;
  s.blockIOBytes = s.blockIO ? vexaSizeBlockIO : 0;
  const int nC = Vexa_rtmGetNumContStates(m), nZ = Vexa_rtmGetNumNonSampledZCs(m);
  s.states = nC > 0 ? Vexa_rtmGetContStates(m) : nullptr;
  s.nC = s.states ? static_cast<size_t>(nC) : 0;
  s.zc = nZ > 0 ? Vexa_rtmGetZcSignalValues(m) : nullptr;
  s.nZ = s.zc ? static_cast<size_t>(nZ) : 0;
  s.disabled = nC > 0 ? Vexa_rtmGetContStateDisabled(m) : nullptr;
  s.nFlags = s.disabled ? static_cast<size_t>(nC) : 0;
  s.modelDataBytes = Vexa_GetModelDataSize();
  s.timingBytes = Vexa_GetTimingSize();
  s.dworkBytes = vexaSizeDwork;
  return s;
}

size_t modelDataSection(const Sections& s) {
  return s.paramBytes + s.blockIOBytes + 8 * s.nC + 8 * s.nZ + 8 * s.nFlags + s.modelDataBytes;
}

// The flags are one byte each while the image keeps 8 bytes per state: only the flags are
// copied (the rest of the place is zero), never 8 bytes per flag out of or into the model.
size_t takeDisabled(const Sections& s, uint8_t* dst) {
  std::memset(dst, 0, 8 * s.nFlags);
  if (s.nFlags) std::memcpy(dst, s.disabled, s.nFlags * sizeof(boolean_T));
  return 8 * s.nFlags;
}

// Walks a stored image against the model. Each step checks the bytes are there.
struct Reader {
  const uint8_t* p;
  size_t size;
  size_t at = 0;
  bool ok = true;
  const uint8_t* take(size_t n) {
    if (!ok || n > size - at) {
      ok = false;
      return nullptr;
    }
    const uint8_t* r = p + at;
    at += n;
    return r;
  }
  // A zero-terminated text of at most `most` bytes with its terminator.
  const char* text(size_t most) {
    if (!ok) return nullptr;
    const size_t room = size - at < most ? size - at : most;
    const size_t n = strnlen(reinterpret_cast<const char*>(p + at), room);
    if (n == room) {
      ok = false;
      return nullptr;
    }
    return reinterpret_cast<const char*>(take(n + 1));
  }
};

uint32_t acceptedBytes = 0;  // bytes of the accepted file in snapshotData

void refuse(const char* message) {
  VEXA_ERROR("%s", message);
  if (statusSnapshot == 14) statusSnapshot = 12;
}

// The checks of the stored image. 0 accepted, else the message that refuses it.
const char* check(void* model, const uint8_t* data, size_t size) {
  const Sections s = sectionsOf(model);
  Reader r{data, size};
  if (!r.text(kVexaSnapComment) || !r.take(16)) return kDifferentSizes;
  const char* solver = r.text(size);
  if (!solver) return kDifferentSizes;
  if (std::strcmp(solver, s.solver) != 0) return "SNAPSHOT: Snapshot file is not compatible with this model (different solvers).";
  const uint8_t* sizes = r.take(s.sizesBytes);
  const uint8_t* three = r.take(12);
  if (!sizes || !three || std::memcmp(sizes, Vexa_GetSizesPtr(sim(model)), s.sizesBytes) != 0) return kDifferentSizes;
  if (vexa_bytes::get<int32_t>(three, 0) != static_cast<int32_t>(vexaSizeBlockIO) ||
      vexa_bytes::get<int32_t>(three, 4) != static_cast<int32_t>(vexaSizeDwork) ||
      vexa_bytes::get<int32_t>(three, 8) != static_cast<int32_t>(vexaSizeRTP))
    return kDifferentSizes;
  if (!r.take(modelDataSection(s)) || !r.take(s.timingBytes) || !r.take(s.dworkBytes)) return kDifferentSizes;
  for (const SnapshotRegion* g = snapshot.head; g; g = g->next) {
    const char* name = r.text(size);
    const uint8_t* stored = r.take(4);
    if (!name || !stored || std::strcmp(name, g->name) != 0 || vexa_bytes::get<int32_t>(stored, 0) != g->size ||
        !r.take(static_cast<size_t>(g->size)))
      return kDifferentSizes;
  }
  return nullptr;
}

}  // namespace

extern "C" {

uint32_t VexaSnapshot_Capacity(void) { return capacity; }

uint32_t VexaSnapshot_ComputeCapacity(void* model) {
  const Sections s = sectionsOf(model);
  size_t c = std::strlen(s.solver) + s.sizesBytes + 2077 + vexaSizeRTP + vexaSizeBlockIO + 8 * s.nC + 8 * s.nZ +
             8 * s.nFlags + s.modelDataBytes + s.timingBytes + s.dworkBytes + VexaSnapshot_SizeOf_UserData(model);
  capacity = static_cast<uint32_t>(c);
  return capacity;
}

size_t VexaSnapshot_SizeOf_ModelData(void* model) { return modelDataSection(sectionsOf(model)); }

size_t VexaSnapshot_SizeOf_CheckSum(void* model) {
  const Sections s = sectionsOf(model);
  return std::strlen(s.solver) + s.sizesBytes + 13;
}

size_t VexaSnapshot_SizeOf_TimingData(void*) { return Vexa_GetTimingSize(); }

size_t VexaSnapshot_SizeOf_UserData(void*) {
  size_t n = 0;
  for (const SnapshotRegion* g = snapshot.head; g; g = g->next) n += std::strlen(g->name) + static_cast<size_t>(g->size) + 5;
  return n;
}

size_t VexaSnapshot_Take_ModelData(void* model, uint8_t* dst) {
  const Sections s = sectionsOf(model);
  size_t at = 0;
  auto put = [&](const void* src, size_t n) {
    if (n) std::memcpy(dst + at, src, n);
    at += n;
  };
  put(s.params, s.paramBytes);
  put(s.blockIO, s.blockIOBytes);
  put(s.states, 8 * s.nC);
  put(s.zc, 8 * s.nZ);
  at += takeDisabled(s, dst + at);
  put(Vexa_GetModelDataPtr(sim(model)), s.modelDataBytes);
  return at;
}

size_t VexaSnapshot_Take_CheckSum(void* model, uint8_t* dst) {
  const Sections s = sectionsOf(model);
  const size_t n = std::strlen(s.solver) + 1;
  std::memcpy(dst, s.solver, n);
  std::memcpy(dst + n, Vexa_GetSizesPtr(sim(model)), s.sizesBytes);
  vexa_bytes::put<int32_t>(dst, n + s.sizesBytes, static_cast<int32_t>(vexaSizeBlockIO));
  vexa_bytes::put<int32_t>(dst, n + s.sizesBytes + 4, static_cast<int32_t>(vexaSizeDwork));
  vexa_bytes::put<int32_t>(dst, n + s.sizesBytes + 8, static_cast<int32_t>(vexaSizeRTP));
  return n + s.sizesBytes + 12;
}

size_t VexaSnapshot_Take_TimingData(void* model, uint8_t* dst) {
  std::memcpy(dst, Vexa_GetTimingPtr(sim(model)), Vexa_GetTimingSize());
  return Vexa_GetTimingSize();
}

size_t VexaSnapshot_Take_UserData(void*, uint8_t* dst) {
  size_t at = 0;
  for (const SnapshotRegion* g = snapshot.head; g; g = g->next) {
    const size_t n = std::strlen(g->name) + 1;
    std::memcpy(dst + at, g->name, n);
    vexa_bytes::put<int32_t>(dst, at + n, g->size);
    if (g->size > 0) std::memcpy(dst + at + n + 4, g->data, static_cast<size_t>(g->size));
    at += n + 4 + static_cast<size_t>(g->size);
  }
  return at;
}

int VexaSnapshot_Take(void* model, unsigned short kind, char verbose) {
  if (kind != 1 || !snapshot.image) return statusSnapshot;
  const uint64_t t0 = ClockCycles();
  uint8_t* image = snapshot.image;
  // Every region known at initialisation is in C, and none can be added later: the image
  // always fits buffer 0. The check stays, as the last guard of the buffer's end.
  const Sections s = sectionsOf(model);
  const size_t length = std::strlen(snapshot.comment) + 17 + VexaSnapshot_SizeOf_CheckSum(model) + modelDataSection(s) +
                        s.timingBytes + s.dworkBytes + VexaSnapshot_SizeOf_UserData(model);
  if (length > capacity) {
    VEXA_ERROR("Internal error: snapshot image of %d bytes is longer than its buffer (%d bytes)", static_cast<int>(length),
               static_cast<int>(capacity));
    return statusSnapshot;
  }
  size_t at = std::strlen(snapshot.comment) + 1;
  std::memcpy(image, snapshot.comment, at);
  vexa_bytes::put<double>(image, at, *VexaRtMemStepCounter());
  vexa_bytes::put<double>(image, at + 8, *VexaRtMemAppliedStep());
  at += 16;
  at += VexaSnapshot_Take_CheckSum(model, image + at);
  at += VexaSnapshot_Take_ModelData(model, image + at);
  at += VexaSnapshot_Take_TimingData(model, image + at);
  if (s.dworkBytes) std::memcpy(image + at, Vexa_rtmGetDWork(sim(model)), s.dworkBytes);
  at += s.dworkBytes;
  at += VexaSnapshot_Take_UserData(model, image + at);
  // The image and its name are in place before the entry is queued: the file output reads
  // them on its own thread.
  if (CS_RequestWriteFile(&snapshot.connection) != 0) {
    std::printf("*** Please report request buffer FULL\n");
    return statusSnapshot;
  }
  snapshot.counter++;
  if (statusSnapshot == 5) statusSnapshot = 32;
  const uint64_t cycles = ClockCycles() - t0;
  const int us = cpuSpeedMhz ? static_cast<int>(cycles / cpuSpeedMhz) : 0;
  if (us != 0) {
    const char* slash = std::strrchr(snapshot.fileName, '/');
    const char* back = std::strrchr(snapshot.fileName, '\\');
    const char* last = slash > back ? slash : back;
    const char* name = last ? last + 1 : snapshot.fileName;
    if (verbose) {
      VEXA_NOTICE("Snapshot taken (%s).", name);
      if (global_print_level <= VEXA_PRINT_DEBUG_INIT) VEXA_NOTICE("Estimated time to take a snapshot = %d us.", us);
    } else {
      VEXA_NOTICE(" [%.0f]: Snapshot taken (%s), duration = %d us.", *VexaRtMemStepCounter(), name, us);
    }
  }
  return statusSnapshot;
}

int VexaSnapshot_RestorePrep(void* model) {
  acceptedBytes = 0;
  // Opened without waiting (a FIFO named by the host must not hold the step thread) and only
  // when it is a regular file.
  const int fd = ::open(snapshot.fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !snapshotData) {
    if (fd >= 0) ::close(fd);
    VEXA_ERROR("SNAPSHOT: Cannot open snapshot file.  FILENAME = %s", snapshot.fileName);
    if (statusSnapshot == 14) statusSnapshot = 12;
    return statusSnapshot;
  }
  const size_t room = static_cast<size_t>(capacity) + kVexaSnapFeedbackPlace * kVexaSnapFeedbackPlaces;
  size_t got = 0;
  while (got < room) {
    const ssize_t n = ::read(fd, snapshotData + got, room - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (static_cast<long long>(got) != static_cast<long long>(st.st_size)) {
    VEXA_ERROR("SNAPSHOT: Cannot read snapshot file.");
    VEXA_ERROR("FILENAME = %s. read returns %d instead of expected value %d", snapshot.fileName, static_cast<int>(got),
               static_cast<int>(st.st_size));
    if (statusSnapshot == 14) statusSnapshot = 12;
    return statusSnapshot;
  }
  if (const char* message = check(model, snapshotData, got)) {
    refuse(message);
    return statusSnapshot;
  }
  acceptedBytes = static_cast<uint32_t>(got);
  if (statusSnapshot == 14) statusSnapshot = 13;
  return statusSnapshot;
}

size_t VexaSnapshot_Restore_ModelData(void* model, const uint8_t* src) {
  const Sections s = sectionsOf(model);
  size_t at = 0;
  if (s.params) std::memcpy(s.params, src, s.paramBytes);
  at += s.paramBytes;
  if (snapshot.parametersOnly) return at;
  if (s.blockIO) std::memcpy(s.blockIO, src + at, s.blockIOBytes);
  at += s.blockIOBytes;
  if (s.states) std::memcpy(s.states, src + at, 8 * s.nC);
  at += 8 * s.nC;
  if (s.zc) std::memcpy(s.zc, src + at, 8 * s.nZ);
  at += 8 * s.nZ;
  if (s.nFlags) std::memcpy(s.disabled, src + at, s.nFlags * sizeof(boolean_T));
  at += 8 * s.nFlags;
  at += VexaSnapshot_Copy_ModelData(src + at, sim(model));
  return at;
}

size_t VexaSnapshot_Restore_TimingData(void* model, const uint8_t* src) { return VexaSnapshot_Copy_TimingData(src, sim(model)); }

size_t VexaSnapshot_Restore_DWorkData(void* model, const uint8_t* src) {
  return VexaSnapshot_Copy_DWork(src, Vexa_rtmGetDWork(sim(model)));
}

size_t VexaSnapshot_Restore_UserData(void*, const uint8_t* src) {
  size_t at = 0;
  for (SnapshotRegion* g = snapshot.head; g; g = g->next) {
    // Name and size were compared with this region when the file was accepted.
    at += std::strlen(reinterpret_cast<const char*>(src + at)) + 1 + 4;
    if (g->size > 0) std::memcpy(g->data, src + at, static_cast<size_t>(g->size));
    at += static_cast<size_t>(g->size);
  }
  return at;
}

int VexaSnapshot_Restore(void* model) {
  // Only an image accepted by the preparation of this restore is applied.
  if (!snapshotData || acceptedBytes == 0) {
    if (statusSnapshot == 10) statusSnapshot = 12;
    return statusSnapshot;
  }
  const uint8_t* data = snapshotData;
  size_t at = std::strlen(reinterpret_cast<const char*>(data)) + 1;
  std::memcpy(snapshot.comment, data, at);
  *VexaRtMemStepCounter() = vexa_bytes::get<double>(data, at);
  *VexaRtMemAppliedStep() = vexa_bytes::get<double>(data, at + 8);
  at += 16;
  at += VexaSnapshot_SizeOf_CheckSum(model);
  const Sections s = sectionsOf(model);
  const size_t section = modelDataSection(s);
  const size_t used = VexaSnapshot_Restore_ModelData(model, data + at);
  if (used > section) VEXA_NOTICE("ERROR: restored Model data size is incorrect. Data may have been corrupted.");
  if (!snapshot.parametersOnly) {
    at += section;
    VexaSnapshot_Restore_TimingData(model, data + at);
    at += s.timingBytes;
    if (VexaSnapshot_Restore_DWorkData(model, data + at) > s.dworkBytes)
      VEXA_NOTICE("ERROR: restored DWork data size is incorrect. Data may have been corrupted.");
    at += s.dworkBytes;
    VexaSnapshot_Restore_UserData(model, data + at);
    if (ssnSnapshotRestored) ssnSnapshotRestored();
  }
  acceptedBytes = 0;
  if (statusSnapshot == 10) statusSnapshot = 11;
  return statusSnapshot;
}

}  // extern "C"
