#include "comm/VexaSnapshot.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "comm/HostLinkUtil.h"
#include "rtbase/ByteFields.h"
#include "rtbase/NodeMap.h"
#include "rtbase/RunState.h"
#include "rtbase/VexaPrint.h"

extern "C" {
SnapshotService snapshot{};
uint8_t* snapshotData = nullptr;
}

namespace {

constexpr uint16_t kTake = 51, kRestore = 52;
constexpr uint32_t kSnapFieldShift = 5, kSnapFieldMask = 15u;  // bits 5-8 of status word 0
constexpr const char* kFailureText = "An error occurs while taking or restoring a snapshot.";

bool initialised = false;   // the image is sized: no more regions
uint32_t acknowledged = 0;  // files written that the step loop has seen
uint32_t failuresSeen = 0;
VexaSnapshotFeedbackRecord lastFeedback{0, 0, ""};
char lastFeedbackText[kVexaSnapFeedbackPlace];

double stepCount() { return VexaStepCount(); }

// Copies `text` into `dst` of `size` bytes; false (and `dst` left empty) when it does not fit.
bool copyWhole(char* dst, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  if (n >= size) {
    dst[0] = '\0';
    return false;
  }
  std::memcpy(dst, text, n + 1);
  return true;
}

// The current file name, also into buffer 0's control area where the file output reads it.
bool setFileName(const char* name) {
  if (!copyWhole(snapshot.fileName, sizeof snapshot.fileName, name)) {
    VEXA_ERROR("SNAPSHOT: file name too long (%d characters at most): %.80s...", kVexaSnapFileName - 1, name);
    return false;
  }
  if (uint8_t* control = CS_ClientControlArea(&snapshot.connection))
    std::memcpy(control + kVexaClientPath, snapshot.fileName, sizeof snapshot.fileName);
  return true;
}

void setFileKind(uint32_t kind) {
  if (uint8_t* control = CS_ClientControlArea(&snapshot.connection)) vexa_bytes::put(control, kVexaClientFileValue, kind);
}

bool master() { return VexaMaster != 0; }

// The parts one after the other, cut to `size` with the terminator.
void joinCut(char* dst, size_t size, std::initializer_list<const char*> parts) {
  size_t at = 0;
  for (const char* p : parts)
    for (; *p && at + 1 < size; ++p) dst[at++] = *p;
  dst[at] = '\0';
}

// Room for a base name and what follows it; names longer than a file name are refused.
constexpr size_t kNameRoom = 2 * kVexaSnapBaseName + 32;

void refuseDisabled(uint16_t command) {
  if (command == kTake) {
    VexaSnapshot_Feedback(kTake, 19, "Snapshot not taken because snapshot is disabled.");
    VEXA_WARNING(" [%.0f]: Snapshot not taken. Snapshot disabled", stepCount());
  } else if (command == kRestore) {
    VexaSnapshot_Feedback(kRestore, 19, "Snapshot not restored because snapshot is disabled.");
    VEXA_WARNING(" [%.0f]: Snapshot not restored. Snapshot disabled", stepCount());
  }
}

// The host's file name resolved against the model's folder; false when the result does not
// fit a file name (it is refused, never cut into the name of another file).
bool resolvePath(const char* name, char (&path)[kVexaSnapFileName]) {
  if (name[0] == '/') return copyWhole(path, sizeof path, name);
  const int n = std::snprintf(path, sizeof path, "%s/%s", originalModelPath, name);
  if (n < 0 || n >= static_cast<int>(sizeof path)) {
    path[0] = '\0';
    return false;
  }
  return true;
}

void buildNames() {
  char model[kVexaSnapBaseName] = "";
  char sub[kVexaSnapBaseName] = "";
  FindOriginalModelName(MODEL_NAME, model, sizeof model);
  if (!FindSubSysName(MODEL_NAME, VexaMaster, sub, sizeof sub)) sub[0] = '\0';
  joinCut(snapshot.baseName, sizeof snapshot.baseName, {originalModelPath, "/", model, "_", sub});
  joinCut(snapshot.zeroBaseName, sizeof snapshot.zeroBaseName, {originalModelPath, "/zq", model, "_", sub});
}

}  // namespace

extern "C" {

int VexaSnapshotRegister(void* data, int size, const char* name) {
  if (!snapshotEnabled) return -1;
  if (initialised || size < 0 || (size > 0 && !data)) {
    // The image was sized from the regions known at initialisation: a later one has no room.
    VEXA_ERROR("VexaSnapshotRegister: region \"%s\" refused (%s)", name ? name : "",
               initialised ? "registered after the snapshot initialisation" : "invalid size or address");
    return -1;
  }
  auto* node = static_cast<SnapshotRegion*>(std::calloc(1, sizeof(SnapshotRegion)));
  char* copy = strdup(name ? name : "");
  if (!node || !copy) {
    std::free(node);
    std::free(copy);
    VEXA_ERROR("VexaSnapshotRegister: INVALID ELEMENT IN THE FILE");
    return -1;
  }
  node->data = data;
  node->size = size;
  node->name = copy;
  if (snapshot.tail) snapshot.tail->next = node;
  else snapshot.head = node;
  snapshot.tail = node;
  return 1;
}

int VexaSnapshot_Init_FileName(void*) {
  buildNames();
  return 1;
}

int VexaSnapshot_Alloc(CS_Connection* c) {
  if (int r = CS_Register(0, 0, c, 1); r != 0) {
    VEXA_ERROR("VexaSnapshot_Alloc : error %d registering", r);
    return r;
  }
  return 0;
}

int VexaSnapshot_Init(void* model) {
  VexaSnapshot_Close();
  snapshot.parametersOnly = 0;
  if (snapshotEnabled) {
    const char* only = std::getenv("SNAPSHOT_PARAMETER_ONLY");
    if (only && strcasecmp(only, "ON") == 0) {
      snapshot.parametersOnly = 1;
      VEXA_INFO_INIT("Snapshot will restore parameters only.");
    }
  }
  snapshot.counter = 1;
  buildNames();
  const uint32_t capacity = snapshotEnabled ? VexaSnapshot_ComputeCapacity(model) : 0;
  const uint32_t feedback = kVexaSnapFeedbackPlace * kVexaSnapFeedbackPlaces;
  snapshot.connection = CS_Connection{};
  snapshot.connection.client = 3;
  snapshot.connection.buffersCount = 2;
  snapshot.connection.bufferSize = static_cast<int32_t>(capacity + feedback);
  if (VexaSnapshot_Alloc(&snapshot.connection) != 0 || CS_SetFileBuffer(&snapshot.connection, capacity) != 0) return -1;
  initialised = true;
  acknowledged = failuresSeen = 0;
  if (!snapshotEnabled) return 1;
  snapshot.image = snapshot.connection.buffers[0];
  snapshotData = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(capacity) + feedback));
  if (!snapshotData) {
    VEXA_ERROR("VexaSnapshot, line:%d, memory allocation error", 277);
    return 12;
  }
  return 1;
}

void VexaSnapshot_Close(void) {
  std::free(snapshotData);
  snapshotData = nullptr;
  snapshot.image = nullptr;
  snapshot.connection = CS_Connection{};
  snapshot.fileName[0] = '\0';
  snapshot.comment[0] = '\0';
  lastFeedback = {0, 0, ""};
  initialised = false;
}

int VexaSnapshot_Recv(void*, const uint8_t* payload, int32_t length) {
  snapshot.firstFeedback = 0;
  if (!payload) {
    VEXA_ERROR("Data pointer invalid");
    return -1;
  }
  // Outside input: the fields are read only as far as the request reaches.
  if (length < 8 + kVexaSnapFileName) {
    VEXA_ERROR("SNAPSHOT: request of %d bytes refused", length);
    return -1;
  }
  const uint16_t numbered = vexa_bytes::get<uint16_t>(payload, 0);
  const uint16_t command = vexa_bytes::get<uint16_t>(payload, 2);
  const uint16_t number = vexa_bytes::get<uint16_t>(payload, 6);
  if (!snapshotEnabled) {
    refuseDisabled(command);
    return 0;
  }
  if (command != kTake && command != kRestore) return 0;
  // The path field may come unterminated: one that fills it is refused, never cut.
  const char* field = reinterpret_cast<const char*>(payload + 8);
  const size_t n = strnlen(field, kVexaSnapFileName);
  char name[kVexaSnapFileName], path[kVexaSnapFileName], file[kVexaSnapFileName];
  bool fits = n < kVexaSnapFileName;
  if (fits) {
    std::memcpy(name, field, n);
    name[n] = '\0';
    fits = resolvePath(name, path);
  }
  // The file names are absolute: a resolved path starts with '/' (the working folder is
  // absolute), and gets no second one in front, which the names printed in errors would show.
  const char* root = path[0] == '/' ? "" : "/";
  if (fits && command == kTake) {
    const int k = numbered && number < snapshot.counter ? number : snapshot.counter;
    const int w = std::snprintf(file, sizeof file, "%s%s_%d%s", root, path, k, ".snap");
    fits = w > 0 && w < static_cast<int>(sizeof file);
  } else if (fits) {
    const int w = std::snprintf(file, sizeof file, "%s%s", root, path);
    fits = w > 0 && w < static_cast<int>(sizeof file);
  }
  if (!fits) {
    VEXA_ERROR("SNAPSHOT: file name refused: it does not fit %d characters", kVexaSnapFileName - 1);
    VexaSnapshot_Feedback(static_cast<short>(command), 1, kFailureText);
    return 0;
  }
  if (((StatusLocal.w[0] >> kSnapFieldShift) & kSnapFieldMask) != 0) {
    VexaSnapshot_Feedback(kTake, 16, "A snapshot command is currently in progress. Try again later");
    VEXA_WARNING(" [%.0f]: A snapshot command is currently in progress. Try again later", stepCount());
    return 0;
  }
  setFileName(file);
  if (command == kTake) {
    const int32_t room = length - (8 + kVexaSnapFileName);
    const size_t most = room < kVexaSnapComment ? static_cast<size_t>(room) : static_cast<size_t>(kVexaSnapComment);
    const char* comment = reinterpret_cast<const char*>(payload + 8 + kVexaSnapFileName);
    const size_t c = strnlen(comment, most);
    const size_t kept = c < kVexaSnapComment ? c : kVexaSnapComment - 1;
    std::memcpy(snapshot.comment, comment, kept);
    snapshot.comment[kept] = '\0';
  }
  snapshotCommand = command == kTake ? 1 : 14;
  return 0;
}

int VexaSnapshot_Feedback(short command, short status, const char* text) {
  const char* t = text ? text : "";
  std::snprintf(lastFeedbackText, sizeof lastFeedbackText, "%s", t);
  lastFeedback = {command, status, lastFeedbackText};
  if (!master()) return 0;
  uint8_t frame[kVexaSnapFeedbackPlace] = {};
  size_t len = std::strlen(t);
  if (len > kVexaSnapFeedbackPlace - kVexaSnapFeedbackText - 1) len = kVexaSnapFeedbackPlace - kVexaSnapFeedbackText - 1;
  const int32_t message = static_cast<int32_t>(len + 1);
  vexa_bytes::put<uint16_t>(frame, 2, 3);
  vexa_bytes::put<uint16_t>(frame, 9, static_cast<uint16_t>(command));
  vexa_bytes::put<uint16_t>(frame, 11, snapshot.firstFeedback ? 0xFFFF : 0);
  snapshot.firstFeedback = 1;
  vexa_bytes::put<uint16_t>(frame, 13, static_cast<uint16_t>(status));
  vexa_bytes::put<uint16_t>(frame, 25, 1);
  vexa_bytes::put<int32_t>(frame, 27, message);
  vexa_bytes::put<int32_t>(frame, 35, message + kVexaSnapFeedbackText);
  std::memcpy(frame + kVexaSnapFeedbackText, t, len);
  return CS_RequestSendData(frame, &snapshot.connection);
}

VexaSnapshotFeedbackRecord VexaSnapshot_LastFeedback(void) { return lastFeedback; }

int VexaSnapshot_IsDone(void) {
  uint32_t written = 0, failed = 0;
  CS_FileCounts(&snapshot.connection, &written, &failed);
  if (written == acknowledged) return 0;
  ++acknowledged;
  // A file that could not be written completely is no snapshot: the failure feedback, never
  // a reported success.
  if (failed != failuresSeen) {
    ++failuresSeen;
    VEXA_ERROR("SNAPSHOT: Cannot write snapshot file.  FILENAME = %s", snapshot.fileName);
    statusSnapshot = 12;
    return 12;
  }
  statusSnapshot = 9;
  return 9;
}

int VexaSnapshot_WaitIsDone(void) {
  for (int64_t end = vexa_link::nowMs() + 600000;;) {
    VexaTargetRequest_Handle(-1, nullptr);
    if (int r = VexaSnapshot_IsDone(); r != 0) return r;
    if (vexa_link::nowMs() >= end) return 0;
    vexa_link::sleepMs(1);
  }
}

void VexaSnapshot_StepZero(void* model) {
  if (!snapshotEnabled || !snapshot.image) return;
  char name[kNameRoom];
  joinCut(name, sizeof name, {snapshot.zeroBaseName, "_0", ".snap"});
  if (setFileName(name)) {
    std::snprintf(snapshot.comment, sizeof snapshot.comment, "%s", "Snapshot taken by Tembra at step 0");
    setFileKind(2);
    VexaSnapshot_Take(model, 1, 1);
    VexaSnapshot_WaitIsDone();
  }
  statusSnapshot = 0;
  const char* initial = std::getenv("SNAPSHOT_INIT_RESTORE_FILE");
  if (!initial) return;
  VEXA_NOTICE("Snapshot initial file (%s) will be restored.", initial);
  std::snprintf(snapshot.initRestoreFile, sizeof snapshot.initRestoreFile, "%s", initial);
  if (std::strlen(snapshot.initRestoreFile) < 2) return;
  char sub[kVexaSnapBaseName] = "";
  if (!FindSubSysName(MODEL_NAME, VexaMaster, sub, sizeof sub)) sub[0] = '\0';
  joinCut(name, sizeof name, {snapshot.initRestoreFile, "_", sub, "_0.snap"});
  if (!setFileName(name)) return;
  snapshotCommand = 14;
  snapshot.firstFeedback = 1;
}

void VexaSnapshot_UseBaseName(int stepZero) {
  char name[kNameRoom];
  char number[16];
  std::snprintf(number, sizeof number, "_%u", static_cast<unsigned>(snapshot.counter));
  joinCut(name, sizeof name, {snapshot.baseName, stepZero ? "_0" : number, ".snap"});
  setFileName(name);
}

}  // extern "C"
