#include "comm/VexaDataLog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "rtbase/Clock.h"
#include "rtbase/VexaPrint.h"

namespace {

int readerTries = 5000;
int readerIntervalMs = 1;

int currentStep() { return static_cast<int>(VexaStepCount()); }

ZqDataLogList* listAt(int index) {
  if (index < 0 || index >= kVexaDataLogMaxLists) return nullptr;
  return ZqDataLog[index];
}

// A reader takes the list for a display or a save; false when it stayed busy.
bool takeForReading(ZqDataLogList* list) {
  for (int i = 0; i < readerTries; ++i) {
    int32_t expected = 0;
    if (list->busy.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return true;
    ::usleep(static_cast<useconds_t>(readerIntervalMs) * 1000);
  }
  return false;
}

void release(ZqDataLogList* list) { list->busy.store(0, std::memory_order_release); }

bool used(const ZqDataLogEntry& e) { return e.format[0] != '\0'; }

// The entries to show: up to count of the latest, walking back from the place before the
// write index; the first place and how many follow it.
int choose(const ZqDataLogList* list, int count, int* first) {
  const int cap = list->capacity;
  int limit = count < cap ? count : cap;  // a full ring is walked once, never twice
  int p = list->writeIndex == 0 ? cap - 1 : list->writeIndex - 1;
  int passed = 0;
  while (passed < limit && used(list->entries[p])) {
    ++passed;
    p = p == 0 ? cap - 1 : p - 1;
  }
  *first = p + 1 == cap ? 0 : p + 1;
  return passed;
}

// Hands each chosen entry, oldest first, with its formatted message to show; an entry whose
// argument count is out of range is counted but not shown. The number counted.
template <class Show>
int forEachChosen(const ZqDataLogList* list, int count, Show show) {
  int first = 0;
  int n = choose(list, count, &first);
  char message[512];
  for (int i = 0, p = first; i < n; ++i, p = p + 1 == list->capacity ? 0 : p + 1) {
    const ZqDataLogEntry& e = list->entries[p];
    if (e.argCount < 0 || e.argCount > kVexaDataLogMaxArgs) continue;
    VexaDataLogFormat(message, sizeof message, e.format, e.args, e.argCount);
    show(e, message);
  }
  return n;
}

// Copies one directive's text literally.
void appendText(char*& o, char* end, const char* from, size_t n) {
  for (size_t i = 0; i < n && o < end; ++i) *o++ = from[i];
}

}  // namespace

extern "C" {

ZqDataLogList* ZqDataLog[kVexaDataLogMaxLists];
int32_t ZqDataLogNbList = 0;

int VexaInitDataLog(int capacity, const char* label) {
  if (capacity > kVexaDataLogMaxEntries) {
    VEXA_ERROR("VexaInitDataLog: number of list entries too large, max is %d", kVexaDataLogMaxEntries);
    VEXA_ERROR("VexaInitDataLog: model can run but no entries can be saved or displayed");
    return -1;
  }
  ZqDataLogList* list = nullptr;
  if (ZqDataLogNbList < kVexaDataLogMaxLists) list = new (std::nothrow) ZqDataLogList();
  if (!list) {
    VEXA_ERROR("VexaInitDataLog: too many lists created, max is %d", kVexaDataLogMaxLists);
    VEXA_ERROR("VexaInitDataLog: model can run but no entries can be saved or displayed for exceeding lists");
    return -1;
  }
  // A list needs a place for at least one entry; calloc marks every entry free.
  void* entries = capacity > 0 ? std::calloc(static_cast<size_t>(capacity), sizeof(ZqDataLogEntry)) : nullptr;
  if (!entries) {
    VEXA_ERROR("VexaInitDataLog: number of list entries too large, max is %d", kVexaDataLogMaxEntries);
    VEXA_ERROR("VexaInitDataLog: model can run but no entries can be saved or displayed for exceeding lists");
    delete list;
    return -1;
  }
  list->entries = static_cast<ZqDataLogEntry*>(entries);
  std::snprintf(list->label, sizeof list->label, "%s", label ? label : "No label");
  list->writeIndex = 0;
  list->capacity = capacity;
  list->busy.store(0, std::memory_order_relaxed);
  int index = ZqDataLogNbList;
  ZqDataLog[index] = list;
  ZqDataLogNbList = index + 1;
  return index;
}

void VexaCloseDataLog(int index) {
  ZqDataLogList* list = listAt(index);
  if (!list) return;
  ZqDataLog[index] = nullptr;
  std::free(list->entries);
  delete list;
}

int VexaAddDataLog(int index, const char* format, int count, ...) {
  ZqDataLogList* list = listAt(index);
  if (!list || !format || format[0] == '\0' || count < 0 || count > kVexaDataLogMaxArgs) return -1;
  int32_t expected = 0;
  if (!list->busy.compare_exchange_strong(expected, 2, std::memory_order_acquire)) return -1;
  ZqDataLogEntry& e = list->entries[list->writeIndex];
  std::strncpy(e.format, format, sizeof e.format - 1);
  e.format[sizeof e.format - 1] = '\0';
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < kVexaDataLogMaxArgs; ++i) e.args[i] = i < count ? va_arg(ap, int) : 0;
  va_end(ap);
  e.argCount = count;
  e.step = currentStep();
  e.stamp = static_cast<uint32_t>(ClockCycles());
  list->writeIndex = list->writeIndex + 1 == list->capacity ? 0 : list->writeIndex + 1;
  release(list);
  return 0;
}

void VexaDisplayDataLog(int index, int count) {
  ZqDataLogList* list = listAt(index);
  if (!list) return;
  VEXA_NOTICE("Displaying up to %d from Data Log labelled : %s", count, list->label);
  VEXA_NOTICE("Displaying entries before step %d", currentStep());
  if (!takeForReading(list)) {
    VEXA_ERROR("ZQ_DISPLAY_DATA_LOG Timed out because log is used by another thread");
    VEXA_NOTICE("Displayed 0 entries");
    return;
  }
  int n = forEachChosen(list, count, [](const ZqDataLogEntry& e, const char* message) {
    VEXA_NOTICE("STEP[%d] (%8lu) --> %s", e.step, static_cast<unsigned long>(e.stamp), message);
  });
  release(list);
  VEXA_NOTICE("Displayed %d entries", n);
}

void VexaSaveDataLog(int index, int count, const char* path, char plain) {
  ZqDataLogList* list = listAt(index);
  if (!list) return;
  VEXA_NOTICE("Saving up to %d from Data Log labelled %s", count, list->label);
  VEXA_NOTICE("Saving entries before step %d", currentStep());
  if (!takeForReading(list)) {
    VEXA_ERROR("ZQ_SAVE_DATA_LOG Timed out because log is used by another thread");
    VEXA_NOTICE("Saved 0 entries");
    return;
  }
  std::FILE* f = path ? std::fopen(path, "w") : nullptr;
  if (!f) {
    release(list);
    VEXA_ERROR("ZQ_SAVE_DATA_LOG could not open file %s", path ? path : "(null)");
    VEXA_NOTICE("Saved 0 entries");
    return;
  }
  if (!plain) {
    std::fprintf(f, "Displaying up to %d from Data Log labelled %s\n", count, list->label);
    std::fprintf(f, "Displaying entries before step %d\n", currentStep());
  }
  int n = forEachChosen(list, count, [&](const ZqDataLogEntry& e, const char* message) {
    if (!plain) std::fprintf(f, "STEP[%d] (%8lu) --> ", e.step, static_cast<unsigned long>(e.stamp));
    std::fprintf(f, "%s\n", message);
  });
  release(list);
  if (!plain) std::fprintf(f, "Displayed %d entries", n);
  bool written = std::ferror(f) == 0;
  if (std::fclose(f) != 0) written = false;
  if (!written) {
    VEXA_ERROR("ZQ_SAVE_DATA_LOG could not write file %s", path);
    VEXA_NOTICE("Saved 0 entries");
    return;
  }
  VEXA_NOTICE("Saved %d entries", n);
}

}  // extern "C"

void VexaDataLogSetReaderWait(int tries, int intervalMs) {
  readerTries = tries > 0 ? tries : 1;
  readerIntervalMs = intervalMs >= 0 ? intervalMs : 0;
}

void VexaDataLogFormat(char* out, int size, const char* format, const int32_t* args, int count) {
  if (!out || size <= 0) return;
  char* o = out;
  char* end = out + size - 1;
  int next = 0;
  for (const char* p = format ? format : ""; *p && o < end;) {
    if (*p != '%') {
      *o++ = *p++;
      continue;
    }
    if (p[1] == '%') {
      *o++ = '%';
      p += 2;
      continue;
    }
    // %[flags][width][.precision][length]conversion, digits only: no '*', no positions.
    const char* q = p + 1;
    char convSpec[32];
    int s = 0;
    convSpec[s++] = '%';
    while (*q && std::strchr("-+ #0", *q) && s < 8) convSpec[s++] = *q++;
    for (int d = 0; *q >= '0' && *q <= '9' && d < 3; ++d) convSpec[s++] = *q++;
    if (*q == '.') {
      convSpec[s++] = *q++;
      for (int d = 0; *q >= '0' && *q <= '9' && d < 3; ++d) convSpec[s++] = *q++;
    }
    int shortness = 0;  // 1 h, 2 hh
    while (*q == 'h') ++shortness, ++q;
    while (*q == 'l') ++q;  // the stored values are 32-bit whatever the length asks
    char conv = *q;
    bool integer = conv && std::strchr("diuoxXc", conv) && shortness <= 2;
    if (!integer || next >= count) {
      // Not an integer conversion, or no argument left for it: shown as written.
      const char* stop = conv ? q + 1 : q;
      appendText(o, end, p, static_cast<size_t>(stop - p));
      p = stop;
      continue;
    }
    convSpec[s++] = conv;
    convSpec[s] = '\0';
    int32_t v = args[next++];
    bool isSigned = conv == 'd' || conv == 'i';
    char piece[96];
    if (conv == 'c') std::snprintf(piece, sizeof piece, convSpec, static_cast<int>(static_cast<unsigned char>(v)));
    else if (shortness == 2)
      isSigned ? std::snprintf(piece, sizeof piece, convSpec, static_cast<int>(static_cast<signed char>(v)))
               : std::snprintf(piece, sizeof piece, convSpec, static_cast<unsigned>(static_cast<unsigned char>(v)));
    else if (shortness == 1)
      isSigned ? std::snprintf(piece, sizeof piece, convSpec, static_cast<int>(static_cast<short>(v)))
               : std::snprintf(piece, sizeof piece, convSpec, static_cast<unsigned>(static_cast<unsigned short>(v)));
    else
      isSigned ? std::snprintf(piece, sizeof piece, convSpec, static_cast<int>(v))
               : std::snprintf(piece, sizeof piece, convSpec, static_cast<unsigned>(v));
    appendText(o, end, piece, std::strlen(piece));
    p = q + 1;
  }
  *o = '\0';
}

void VexaDataLogReset() {
  for (int i = 0; i < kVexaDataLogMaxLists; ++i) VexaCloseDataLog(i);
  ZqDataLogNbList = 0;
}
