#include "comm/SystemSlots.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "comm/TargetRequest.h"
#include "comm/HostLinkUtil.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/VexaPrint.h"

namespace {

using namespace vexa_link;

using namespace vexa_sys;

std::atomic<uint8_t*> current{nullptr};

// A slot still unready after ten attempts is skipped only once it has been unready this long:
// a writer that was merely preempted between reserving and filling its slot would otherwise
// lose its record on a busy machine, while one that died still gets skipped.
std::atomic<int> unreadyWaitMs{1000};
std::atomic<int64_t> firstUnreadyMs{0};
std::atomic<void (*)()> beforeReadyHook{nullptr};

int64_t monotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

template <class T>
std::atomic_ref<T> field(uint8_t* base, size_t offset) {
  return std::atomic_ref<T>(*reinterpret_cast<T*>(base + offset));
}

uint8_t* slotAt(uint8_t* mem, uint32_t index) { return mem + kSlots + static_cast<size_t>(kSlotBytes) * index; }

std::string shmName(const char* name) { return name && name[0] == '/' ? name : std::string("/") + (name ? name : ""); }

uint8_t* mapName(const char* name, uint32_t limit, int* descriptor, bool create) {
  if (descriptor) *descriptor = -1;
  if (!name || !name[0] || limit == 0) return nullptr;
  const std::string n = shmName(name);
  size_t size = memorySize(limit);
  int fd;
  if (create) {
    ::shm_unlink(n.c_str());
    fd = ::shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      ::close(fd);
      ::shm_unlink(n.c_str());
      return nullptr;
    }
  } else {
    fd = ::shm_open(n.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < size) {
      ::close(fd);
      return nullptr;
    }
    // Its creator may have given it more slots than this process's limit: the writers use
    // the slot count of its header, so all of it is mapped.
    size = static_cast<size_t>(st.st_size);
  }
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    if (create) ::shm_unlink(n.c_str());
    return nullptr;
  }
  if (!create) {
    // The header's sizes are what every slot access and the unmapping go by: they must
    // describe exactly this memory.
    const uint8_t* m = static_cast<const uint8_t*>(p);
    const uint32_t slots = get32(m + kSlotAreaSize) / kSlotBytes;
    if (get32(m + kSlotAreaSize) % kSlotBytes != 0 || get32(m + kTotalSize) != size ||
        memorySize(slots) != size) {
      ::munmap(p, size);
      ::close(fd);
      return nullptr;
    }
  }
  if (descriptor) *descriptor = fd;
  else ::close(fd);
  return static_cast<uint8_t*>(p);
}

// Reserves one slot: the used counter only moves while a slot is free. Several threads and
// processes write records, so the counter and the write index move atomically.
bool reserveSlot(uint8_t* mem, uint32_t limit, uint32_t& index) {
  auto used = field<uint32_t>(mem, kUsed);
  auto released = field<uint32_t>(mem, kReleased);
  uint32_t u = used.load(std::memory_order_acquire);
  do {
    if (released.load(std::memory_order_acquire) - u == 0) return false;
  } while (!used.compare_exchange_weak(u, u + 1, std::memory_order_acq_rel));
  auto write = field<uint32_t>(mem, kWriteIndex);
  uint32_t w = write.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = w + 1 >= limit ? 0 : w + 1;
  } while (!write.compare_exchange_weak(w, next, std::memory_order_acq_rel));
  index = w < limit ? w : 0;
  return true;
}


int printToSlots(const char* text, int length) { return VexaSysMem_Current() ? VexaSysPrint(text, length) : 0; }
void sendPrintsNow() { VexaTargetRequest_Handle(-1, nullptr); }
const VexaHostPrintSink kPrintSink{printToSlots, VexaSysMem_Immediate, sendPrintsNow};
}  // namespace

extern "C" {

uint32_t VexaSysMem_LimitFromEnvironment(void) {
  uint32_t limit = kDefaultLimit;
  if (const char* v = std::getenv("VEXA_PRINT_MAX")) {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(v, &end, 10);
    // A number of at least 0 above the current print limit raises it; the memory stays
    // within a 32-bit size.
    const long cap = static_cast<long>((UINT32_MAX - kFixedBytes) / kSlotBytes) - 5;
    if (end != v && errno == 0 && n >= 0 && n > static_cast<long>(limit) - 5) limit = static_cast<uint32_t>((n > cap ? cap : n) + 5);
  }
  return limit;
}

uint8_t* VexaSysMem_Create(const char* name, uint32_t limit, int* descriptor) {
  uint8_t* mem = mapName(name, limit, descriptor, true);
  if (!mem) return nullptr;
  const size_t size = memorySize(limit);
  put32(mem + kPid, static_cast<uint32_t>(::getpid()));
  put32(mem + kTotalSize, static_cast<uint32_t>(size));
  put32(mem + kSlotAreaSize, kSlotBytes * limit);
  put32(mem + kReleased, limit);
  put32(mem + kUsed, 0);
  put32(mem + kLogValue, 1);
  // Queue entries start "not written" so that a consumer never takes one a producer is
  // still filling.
  for (size_t q : {kQueue0, kQueue1})
    for (uint32_t i = 0; i < kQueueEntries; ++i) put32(mem + q + 8u * i, static_cast<uint32_t>(-2));
  return mem;
}

uint8_t* VexaSysMem_Open(const char* name, uint32_t limit, int* descriptor) {
  return mapName(name, limit, descriptor, false);
}

void VexaSysMem_Close(const char* name, uint8_t* mem, int descriptor, int unlink) {
  if (mem && mem != reinterpret_cast<uint8_t*>(-1)) {
    if (current.load() == mem) current.store(nullptr);
    size_t size = get32(mem + kTotalSize);
    if (size >= kFixedBytes) ::munmap(mem, size);
  }
  if (unlink && name && name[0]) ::shm_unlink(shmName(name).c_str());
  if (descriptor > 0) ::close(descriptor);
}

void VexaSysMem_Use(uint8_t* mem) {
  current.store(mem, std::memory_order_release);
  // From now on the runtime's prints become print records in this memory.
  if (mem) VexaHostPrint_SetSink(&kPrintSink);
}
uint8_t* VexaSysMem_Current(void) { return current.load(std::memory_order_acquire); }

uint32_t VexaSysMem_Limit(const uint8_t* mem) { return mem ? get32(mem + kSlotAreaSize) / kSlotBytes : 0; }

int VexaSysMem_Immediate(void) {
  uint8_t* mem = VexaSysMem_Current();
  return mem && field<uint8_t>(mem, kImmediate).load(std::memory_order_acquire) == 1 ? 1 : 0;
}

int CS_RequestSysSendData(const VexaSysRecord* rec, const char* text, int length) {
  uint8_t* mem = VexaSysMem_Current();
  if (!mem || !rec) return -1;
  const uint32_t limit = VexaSysMem_Limit(mem);
  if (limit < 6) return -1;
  auto released = field<uint32_t>(mem, kReleased);
  auto used = field<uint32_t>(mem, kUsed);
  uint32_t free = released.load(std::memory_order_acquire) - used.load(std::memory_order_acquire);
  if (free == 0) {
    std::printf("*** system command %d dropped\n", rec->command);
    return -1;
  }
  VexaSysRecord record = *rec;
  char warning[kMaxText];
  const bool print = rec->command == 5;
  auto warnings = field<uint32_t>(mem, kPrintsBeforeWarning);
  if (print && free <= 6) {
    if (free < 6) {
      std::printf("*** system print command dropped (%.*s)\n", length > 0 ? length : 0, text ? text : "");
      return -1;
    }
    uint32_t expected = 0;
    if (warnings.compare_exchange_strong(expected, limit - 5, std::memory_order_acq_rel)) {
      std::snprintf(warning, sizeof warning,
                    "\n%s*** There are too many prints from this target subsystem (max. per execution cycle = %d).\n"
                    "%s*** Some messages may be dropped! Use the \"VEXA_PRINT_MAX\" user variable for more prints.\n\n",
                    "WARNING: ", static_cast<int>(limit - 5), "WARNING: ");
      std::printf("*** system print buffer is full, adding \"buffer full\" message.\n");
      text = warning;
      length = static_cast<int>(std::strlen(warning));
      record.kind = -1;
    } else {
      uint32_t w = warnings.load(std::memory_order_acquire);
      while (w > 0 && !warnings.compare_exchange_weak(w, w - 1, std::memory_order_acq_rel)) {
      }
    }
  } else if (print) {
    uint32_t w = warnings.load(std::memory_order_acquire);
    while (w > 0 && !warnings.compare_exchange_weak(w, w - 1, std::memory_order_acq_rel)) {
    }
  }
  uint32_t index = 0;
  if (!reserveSlot(mem, limit, index)) {
    std::printf("*** Please report system request warning 1\n");
    return -1;
  }
  uint8_t* slot = slotAt(mem, index);
  auto ready = field<uint8_t>(slot, kFReady);
  ready.store(0, std::memory_order_relaxed);
  // A text that does not fit its slot is cut, never spilled into the next one.
  if (!text || length < 0) length = 0;
  if (length > static_cast<int>(kMaxText) - 1) length = static_cast<int>(kMaxText) - 1;
  const uint32_t textLength = length > 0 ? static_cast<uint32_t>(length) + 1 : 0;
  std::memset(slot, 0, kFrameHeader);
  put16(slot, 39);
  put32(slot + 4, 0);
  slot[8] = 1;
  put16(slot + kFCode, record.command);
  put16(slot + kFKind, static_cast<uint16_t>(record.kind));
  put16(slot + kFValue, record.value);
  put16(slot + kFCount, record.count);
  put32(slot + kFTextLength, textLength);
  put32(slot + kFStep, VexaStepCount() > 0 ? static_cast<uint32_t>(VexaStepCount()) : 0);
  put32(slot + kFLength, kFrameHeader + textLength);
  slot[kFMode] = static_cast<uint8_t>(record.modeLetter);
  put32(slot + kFFileValue, record.fileValue);
  put16(slot + kFHostState, record.hostState);
  put16(slot + kFTrailing, static_cast<uint16_t>(record.trailing));
  if (textLength) {
    std::memcpy(slot + kFrameHeader, text, static_cast<size_t>(length));
    slot[kFrameHeader + length] = 0;
  }
  if (auto hook = beforeReadyHook.load(std::memory_order_acquire)) hook();
  ready.store(1, std::memory_order_release);
  if (field<uint8_t>(mem, kImmediate).load(std::memory_order_acquire) == 0) {
    field<uint32_t>(mem, kEarlyWritten).fetch_add(1, std::memory_order_acq_rel);
    return 0;
  }
  // One client-0 entry means "send the next system frame".
  auto written = field<uint32_t>(mem + kQueue1, kQWritten);
  auto taken = field<uint32_t>(mem + kQueue1, kQReadCount);
  uint32_t w = written.load(std::memory_order_acquire);
  do {
    if (w - taken.load(std::memory_order_acquire) >= kQueueEntries) {
      std::printf("*** Please report request buffer FULL\n");
      return 0;
    }
  } while (!written.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel));
  uint32_t i = w % kQueueEntries;
  field<int32_t>(mem + kQueue1, 8u * i + 4).store(0, std::memory_order_relaxed);
  field<int32_t>(mem + kQueue1, 8u * i).store(0, std::memory_order_release);
  field<uint32_t>(mem + kQueue1, kQWrite).store((w + 1) % kQueueEntries, std::memory_order_relaxed);
  return 0;
}

void VexaSysMem_SetUnreadyWait(int milliseconds) { unreadyWaitMs.store(milliseconds < 0 ? 0 : milliseconds); }
void VexaSysMem_SetBeforeReadyHook(void (*hook)(void)) { beforeReadyHook.store(hook, std::memory_order_release); }

int VexaSysPrint(const char* text, int length) {
  VexaSysRecord rec{5, -1, 0, 1, 0, 0, 0, 0};
  return CS_RequestSysSendData(&rec, text, length);
}

int TR_SendSysData(int startupMode) {
  uint8_t* mem = VexaSysMem_Current();
  if (!mem) return 0;
  const uint32_t limit = VexaSysMem_Limit(mem);
  const int hostLoc = vexa_tr::hostLocation();
  auto putBack = [&] {
    if (startupMode) {
      field<uint32_t>(mem, kEarlyWritten).fetch_add(1, std::memory_order_acq_rel);
      return;
    }
    auto written = field<uint32_t>(mem + kQueue1, kQWritten);
    uint32_t w = written.fetch_add(1, std::memory_order_acq_rel);
    uint32_t i = w % kQueueEntries;
    field<int32_t>(mem + kQueue1, 8u * i).store(0, std::memory_order_release);
  };
  TargetReq* req = vexa_tr::freeRequest(hostLoc, 1);
  if (!req) {
    putBack();
    return 16;
  }
  auto readIndex = field<uint32_t>(mem, kReadIndex);
  uint32_t r = readIndex.load(std::memory_order_acquire) % limit;
  uint8_t* slot = slotAt(mem, r);
  auto advance = [&] { readIndex.store(r + 1 >= limit ? 0 : r + 1, std::memory_order_release); };
  if (slot[kFLocked]) {
    slot[kFLocked] = 0;
    vexa_tr::releaseFrame(0, static_cast<int>(r));
    advance();
    return 0;
  }
  if (field<uint8_t>(slot, kFReady).load(std::memory_order_acquire) != 1) {
    auto tries = field<uint32_t>(mem, kUnreadyTries);
    uint32_t t = tries.fetch_add(1, std::memory_order_acq_rel) + 1;
    const int64_t now = monotonicMs();
    if (t == 1) firstUnreadyMs.store(now, std::memory_order_relaxed);
    if (t < 10 || now - firstUnreadyMs.load(std::memory_order_relaxed) < unreadyWaitMs.load(std::memory_order_relaxed)) {
      if (t < 10) std::printf("______System ctrl: wait %d before lock\n", static_cast<int>(t));
      putBack();
      return 16;
    }
    tries.store(0, std::memory_order_release);
    std::printf("______System ctrl: frame locked\n");
    vexa_tr::releaseFrame(0, static_cast<int>(r));
    advance();
    return 0;
  }
  field<uint32_t>(mem, kUnreadyTries).store(0, std::memory_order_relaxed);
  const uint16_t command = get16(slot + kFCode);
  uint32_t frameLength = get32(slot + kFLength);
  if (frameLength < kFrameHeader || frameLength > kSlotBytes) frameLength = kFrameHeader;
  const uint32_t textLength = get32(slot + kFTextLength);
  const bool printWithText = command == 5 && textLength > 0 && textLength <= kMaxText;
  req->destination = 0;
  req->client = 0;
  req->buffer = static_cast<uint16_t>(r);
  req->hasFrame = 1;
  req->frame = slot;
  req->headerLength = frameLength;
  req->chunkIndex = 0;
  req->last = 1;
  req->length = frameLength;
  // A print's slot is released after its log-file flush, unless the host output runs later
  // than the file output (send thread against main thread): then after the transmission.
  const int fileLoc = vexa_tr::fileLocation();
  const bool hostReleases = !printWithText || (hostLoc == 1 && fileLoc == 0);
  req->release = hostReleases ? 1 : 0;
  if (command == 13 || command == 14 || command == 15) vexa_tr::startClosingNotification();
  vexa_tr::submit(hostLoc, 1, req);
  if (printWithText) {
    // Every print also goes to the system log; the flush releases the slot.
    for (int op : {1, 3}) {
      TargetReq* f = nullptr;
      for (int tries = 0; tries < 1000 && !(f = vexa_tr::freeRequest(fileLoc, 1)); ++tries) usleep(100);
      if (!f) {
        if (op == 3 && !hostReleases) vexa_tr::releaseFrame(0, static_cast<int>(r));
        continue;
      }
      f->destination = 1;
      f->client = 0;
      f->buffer = static_cast<uint16_t>(r);
      f->fileOperation = op;
      f->printLevel = 0;
      f->segments = op == 1 ? 1 : 0;
      f->segment[0] = {slot + kFrameHeader, textLength - 1};
      f->release = op == 3 && !hostReleases ? 1 : 0;
      vexa_tr::submit(fileLoc, 1, f);
    }
  }
  advance();
  return 0;
}

}  // extern "C"
