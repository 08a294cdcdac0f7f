// The monitoring logger: probe registry, the current step's stamps and their history, and the
// time base that lines up the subsystems of one machine through a small shared memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "comm/VexaMonitoring.h"
#include "comm/VexaMonitoringStamps.h"
#include "rtbase/Clock.h"
#include "rtbase/NodeMap.h"
#include "rtbase/VexaPrint.h"

extern "C" {
mon_logger* pMonLogger = nullptr;
int32_t VexaMonitoringSyncPolls = 1000;
}

namespace {

// Synchronisation memory: counter origin and speed of the machine's first subsystem, then the
// ready word, which is written last (release) and read first (acquire).
constexpr size_t kSyncBytes = 28;
constexpr size_t kSyncTscRef = 0, kSyncCpuMHz = 8, kSyncReady = 20, kSyncCounterCard = 24;

constexpr const char* kInternalProbes[kMonInternalProbes] = {
    "Sync Handler Jitter", "Synchronized IOs", "Status Update", "Data Acquisition", "New Data Acquisition",
    "Signals Change", "User Blobs", "Send Status", "Multi-Receive", "Handle target requests",
    "Handle host requests", "Pre-execution computation time", "Major computation time",
    "Minor computation time", "Post-execution computation time", "Execution Cycle", "Total Step Size",
    "Idle wait for clock", "Idle wait for comm", "Idle wait for io", "Total idle", "Number of Overruns",
    "Update LV panels"};

struct LoggerState {
  mon_logger* record = nullptr;
  bool boss = false, alone = false, single = false, counterCard = false;
  double cpuMHz = 0;
  int logicalNode = 0, master = 0, extended = 0;
  uint32_t loadId = 0, fullModelId = 0;
  char modelName[4096] = {};
  bool closed = false;
  unsigned char* sync = nullptr;
  int syncFd = -1;
  bool syncOwned = false;
  char syncName[4200] = {};
  uint64_t lastBoundary = 0;
};
LoggerState st;

bool on() { return st.record && st.record->enabled; }

void sleep10ms() {
  timespec t{0, 10000000};
  nanosleep(&t, nullptr);
}

int polls() { return VexaMonitoringSyncPolls * (st.extended ? 30 : 1); }

void releaseSync() {
  if (st.sync) munmap(st.sync, kSyncBytes);
  if (st.syncOwned) shm_unlink(st.syncName);
  if (st.syncFd >= 0) ::close(st.syncFd);
  st.sync = nullptr;
  st.syncFd = -1;
  st.syncOwned = false;
}

// Everything the record owns, back to null (also a record left by an earlier start-up).
void releaseRecord(mon_logger* m) {
  if (!m) return;
  if (m->history)
    for (int i = 0; i < m->historyDepth; ++i) std::free(m->history[i]);
  for (void* p : {static_cast<void*>(m->times), static_cast<void*>(m->acqValues), static_cast<void*>(m->history),
                  static_cast<void*>(m->historySteps), static_cast<void*>(m->names), static_cast<void*>(m->nameList),
                  static_cast<void*>(m->probeKinds), static_cast<void*>(m->probeSelected),
                  static_cast<void*>(m->sendProbeIds), static_cast<void*>(m->recvProbeIds),
                  static_cast<void*>(m->stats)})
    std::free(p);
  m->times = m->acqValues = m->historySteps = nullptr;
  m->history = nullptr;
  m->names = m->nameList = nullptr;
  m->probeKinds = nullptr;
  m->probeSelected = nullptr;
  m->sendProbeIds = m->recvProbeIds = nullptr;
  m->stats = nullptr;
  m->nbProbes = m->nbLinkProbes = m->nbIoWaitProbes = m->nameListSize = m->linkProbeTableSize = 0;
}

// Opens the memory another subsystem created, once it has its full size.
bool openSync() {
  int fd = shm_open(st.syncName, O_RDONLY, 0);
  if (fd < 0) return false;
  struct stat s{};
  if (fstat(fd, &s) != 0 || s.st_size < static_cast<off_t>(kSyncBytes)) {
    ::close(fd);
    return false;
  }
  void* p = mmap(nullptr, kSyncBytes, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  st.sync = static_cast<unsigned char*>(p);
  st.syncFd = fd;
  return true;
}

int createSync() {
  int fd = shm_open(st.syncName, O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    VEXA_WARNING("Monitoring start: synchronization memory already exists!");
    return 7;
  }
  void* p = MAP_FAILED;
  if (fd >= 0 && ftruncate(fd, kSyncBytes) == 0) p = mmap(nullptr, kSyncBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    if (fd >= 0) {
      ::close(fd);
      shm_unlink(st.syncName);
    }
    VEXA_ERROR("Monitoring start: cannot create memory!");
    return 12;
  }
  st.sync = static_cast<unsigned char*>(p);
  st.syncFd = fd;
  st.syncOwned = true;
  VEXA_INFO_RUN("Monitoring shmem created");
  std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(st.sync + kSyncCounterCard)).store(0, std::memory_order_relaxed);
  return 0;
}

std::atomic_ref<int32_t> readyWord() { return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(st.sync + kSyncReady)); }

void startTimeLine(int level) {
  VexaPrintClass(level, VEXA_PREFIX_NONE, __FILE__, "Monitoring: start time = %.3f ms, using CPU speed = %.0f MHz",
                 st.record->startTimeUs / 1000.0, st.record->cpuMHz);
}

// Appends to a buffer of the registry; false (buffer unchanged) when memory is short.
template <class T>
bool grow(T*& buffer, size_t count) {
  void* p = std::realloc(buffer, count * sizeof(T));
  if (!p) return false;
  buffer = static_cast<T*>(p);
  return true;
}

bool registerLink(const char* format, int node, uint16_t* table) {
  const char* sub = GetSubSysNameFromLogNode(node);
  char name[kMonNameBytes + 64];
  std::snprintf(name, sizeof name, format, sub ? sub : "");
  int id = VexaMonitoring_Register(name, 1);
  if (id == -3 && !st.closed) return false;  // memory
  if (id < 0) return true;
  if (node >= 0 && node < st.record->linkProbeTableSize) table[node] = static_cast<uint16_t>(id);
  st.record->nbLinkProbes++;
  return true;
}

}  // namespace

extern "C" {

int VexaMonitoring_InitLogger(mon_logger* record, int firstOfMachine, int nbSubSysOnNode, int nbSubSys, double cpuMHz,
                              int logicalNode, int masterFlag, int extendedTimeouts, uint32_t loadId,
                              uint32_t fullModelId, const char* modelName) {
  if (!record) {
    VEXA_ERROR("Monitoring init: please report internal initialization error 1");
    return 22;
  }
  releaseSync();
  if (st.record && st.record != record) releaseRecord(st.record);
  releaseRecord(record);
  st = LoggerState{};
  st.record = record;
  pMonLogger = record;
  st.boss = firstOfMachine != 0;
  st.alone = nbSubSysOnNode <= 1;
  st.single = nbSubSys <= 1;
  st.counterCard = nbSubSysOnNode != nbSubSys;
  st.cpuMHz = cpuMHz;
  st.logicalNode = logicalNode;
  st.master = masterFlag;
  st.extended = extendedTimeouts;
  st.loadId = loadId;
  st.fullModelId = fullModelId;
  std::snprintf(st.modelName, sizeof st.modelName, "%s", modelName ? modelName : "");
  if (st.single) return 0;
  if (std::getenv("MONITORING_HARDWARE")) VEXA_NOTICE("Monitoring: using ZQHSDIO card to synchronize events");
  else st.counterCard = false;
  st.syncName[0] = '/';
  VexaMonitoring_SyncMemoryName(st.syncName + 1, sizeof st.syncName - 1, st.modelName, fullModelId, loadId);
  if (st.boss) {
    st.counterCard = false;
    if (st.alone) return 0;
    return createSync();
  }
  VEXA_INFO_RUN("Monitoring: finding synchronization data from other subsys on this machine ...");
  for (int i = 0; i < polls(); ++i) {
    if (openSync()) return 0;
    sleep10ms();
  }
  VEXA_WARNING("Monitoring start: timed out waiting for synchronization data!");
  return 11;
}

void VexaMonitoring_SyncMemoryName(char* buffer, int size, const char* modelName, uint32_t fullModelId,
                                   uint32_t loadId) {
  std::snprintf(buffer, static_cast<size_t>(size), "%s_%s_%d_%d", "ZQ_MONIT", modelName ? modelName : "",
                static_cast<int>(fullModelId), static_cast<int>(loadId));
}

int VexaMonitoring_Register(const char* name, int kind) {
  if (!on()) return -1;
  mon_logger* m = st.record;
  if (!name || !*name) {
    VEXA_ERROR("Invalid event name. Event names cannot be NULL or empty!");
    return -2;
  }
  if (st.closed) {
    VEXA_ERROR("Cannot register event \"%s\". It is too late!", name);
    return -3;
  }
  const bool ioWait = std::strstr(name, "ex1_wait") != nullptr;
  if (ioWait && m->nbIoWaitProbes >= kMonMaxIoWaitProbes) {
    VEXA_WARNING("Monitoring: Maximum number of event for Vexa-RT IO event has been reached. No more registration are allowed.");
    return -1;
  }
  for (int i = 0; i < m->nbProbes; ++i)
    if (std::strncmp(m->names + static_cast<size_t>(i) * kMonNameBytes, name, kMonNameBytes) == 0) {
      VEXA_WARNING("Monitoring: event \"%s\" will be registered only once.", name);
      return -1;
    }
  const size_t length = std::strlen(name);
  if (length >= static_cast<size_t>(kMonNameBytes)) {
    VEXA_ERROR("Even name \"%s\" is too long. Maximum is %d characters", name, kMonNameBytes);
    return -4;
  }
  const int id = m->nbProbes;
  if (id >= kMonNoProbe || !grow(m->names, static_cast<size_t>(id + 1) * kMonNameBytes) ||
      !grow(m->nameList, static_cast<size_t>(m->nameListSize) + length + 1) || !grow(m->probeKinds, id + 1u)) {
    VEXA_ERROR("Memory allocation error while registering event \"%s\"", name);
    return -3;
  }
  char* slot = m->names + static_cast<size_t>(id) * kMonNameBytes;
  std::memset(slot, 0, kMonNameBytes);
  std::memcpy(slot, name, length);
  std::memcpy(m->nameList + m->nameListSize, name, length + 1);
  m->nameListSize += static_cast<int32_t>(length + 1);
  m->probeKinds[id] = kind;
  m->nbProbes = id + 1;
  if (ioWait) m->ioWaitProbes[m->nbIoWaitProbes++] = static_cast<uint16_t>(id);
  VexaPrintClass(id < kMonInternalProbes ? VEXA_PRINT_DEBUG_RUN : VEXA_PRINT_DEBUG_INIT, VEXA_PREFIX_NONE, __FILE__,
                 "id %2d given to event \"%s\"", id, name);
  return id;
}

int VexaMonitoring_RegisterInternalProbes(void) {
  VEXA_INFO_INIT("Registering internal probes ...");
  if (!on()) {
    VEXA_ERROR("The Monitoring has not been initialized yet!");
    return -1;
  }
  mon_logger* m = st.record;
  for (int id = 0; id < kMonInternalProbes; ++id) {
    if (VexaMonitoring_Register(kInternalProbes[id], id == kMonTotalStepSize ? 0 : 1) != id) {
      VEXA_ERROR("Please report monitoring internal error 1");
      return -2;
    }
  }
  if (m->nbProbes != kMonInternalProbes) {
    VEXA_ERROR("Please report monitoring internal error 1");
    return -3;
  }
  LogicalNodeTable nodes = GetAllLogicalNodesOfModel();
  int highest = st.logicalNode;
  for (int i = 0; i < kMaxLogicalNodes && nodes.nodes[i] != 0; ++i)
    if (nodes.nodes[i] > highest) highest = nodes.nodes[i];
  std::free(m->sendProbeIds);
  std::free(m->recvProbeIds);
  m->linkProbeTableSize = 0;
  m->sendProbeIds = static_cast<uint16_t*>(std::calloc(highest + 1, sizeof(uint16_t)));
  m->recvProbeIds = static_cast<uint16_t*>(std::calloc(highest + 1, sizeof(uint16_t)));
  if (!m->sendProbeIds || !m->recvProbeIds) {
    VEXA_ERROR("Memory allocation error registering comm_rt events");
    return -4;
  }
  m->linkProbeTableSize = highest + 1;
  m->nbLinkProbes = 0;
  m->nbIoWaitProbes = 0;
  // A slave's first pair is its master's (the first node of the map); the master is not
  // registered a second time in the loop, which would only warn.
  const int masterNode = nodes.nodes[0];
  auto pair = [&](int node) {
    return registerLink("Send_RT to %s", node, m->sendProbeIds) && registerLink("Recv_RT from %s", node, m->recvProbeIds);
  };
  bool ok = true;
  if (!st.master && masterNode != 0 && masterNode != st.logicalNode) ok = pair(masterNode);
  for (int i = 0; ok && i < kMaxLogicalNodes && nodes.nodes[i] != 0; ++i) {
    const int node = nodes.nodes[i];
    if (node == st.logicalNode || (!st.master && node == masterNode)) continue;
    ok = pair(node);
  }
  if (!ok) {
    VEXA_ERROR("Memory allocation error registering comm_rt events");
    return -4;
  }
  VEXA_INFO_INIT("Done registering %d internal probes.", kMonInternalProbes);
  return 0;
}

int VexaMonitoring_FinishLoggerInit(void) {
  if (!on()) return 0;
  mon_logger* m = st.record;
  m->historyIndex = 0;
  m->timesBytes = 16 * m->nbProbes;
  const int signals = 2 * m->nbProbes;
  if (m->historyDepth > signals) {
    // Each history entry has its step number in historySteps, which holds 2 x nbProbes.
    VEXA_WARNING("Monitoring: MONITORING_LOGSTEP %d is above the %d steps the history holds; %d steps are kept.",
                 m->historyDepth, signals, signals);
    m->historyDepth = signals;
  }
  if (m->historyDepth < 0) m->historyDepth = 0;
  const size_t stamps = static_cast<size_t>(signals) * sizeof(double);
  auto fail = [](size_t bytes) {
    VEXA_ERROR("Error allocating %d bytes of memory for monitoring!", static_cast<int>(bytes));
    return -1;
  };
  if (!(m->times = static_cast<double*>(std::calloc(signals, sizeof(double))))) return fail(stamps);
  if (!(m->acqValues = static_cast<double*>(std::calloc(signals, sizeof(double))))) return fail(stamps);
  if (!(m->history = static_cast<double**>(std::calloc(m->historyDepth > 0 ? m->historyDepth : 1, sizeof(double*)))))
    return fail(m->historyDepth * sizeof(double*));
  for (int i = 0; i < m->historyDepth; ++i)
    if (!(m->history[i] = static_cast<double*>(std::calloc(signals, sizeof(double))))) return fail(stamps);
  if (!(m->historySteps = static_cast<double*>(std::calloc(signals, sizeof(double))))) return fail(stamps);
  VEXA_INFO_INIT("Acq source memory created for monitoring, %d probes, %d signals", m->nbProbes, signals);
  if (!(m->probeSelected = static_cast<uint8_t*>(std::calloc(m->nbProbes, 1)))) return fail(m->nbProbes);
  // The statistics too: the step thread allocates nothing once the registry is closed.
  if (!(m->stats = static_cast<mon_stats*>(std::calloc(m->nbProbes, sizeof(mon_stats)))))
    return fail(m->nbProbes * sizeof(mon_stats));
  st.closed = true;
  VEXA_INFO_INIT("Monitoring Logger initialization completed.");
  return 0;
}

int VexaMonitoring_SyncLogger(void) {
  if (!on() || st.single || !st.boss) return 0;
  mon_logger* m = st.record;
  m->cpuMHz = st.cpuMHz;
  m->startTimeUs = 0;
  m->tscRef = ClockCycles();
  startTimeLine(VEXA_PRINT_ALWAYS);
  return 0;
}

int VexaMonitoring_StartLogger(void) {
  if (!on()) return 0;
  mon_logger* m = st.record;
  if (st.single) {
    m->cpuMHz = st.cpuMHz;
    m->startTimeUs = 0;
    m->tscRef = ClockCycles();
    startTimeLine(VEXA_PRINT_DEBUG_RUN);
    return 0;
  }
  if (st.boss) {
    if (st.alone || !st.syncOwned || !st.sync) return 0;
    uint64_t ref = m->tscRef;
    double mhz = m->cpuMHz;
    std::memcpy(st.sync + kSyncTscRef, &ref, 8);
    std::memcpy(st.sync + kSyncCpuMHz, &mhz, 8);
    readyWord().store(1, std::memory_order_release);
    return 0;
  }
  VEXA_INFO_RUN("Monitoring: finding synchronization data from other subsys on this machine ...");
  bool ready = false;
  for (int i = 0; st.sync && i < polls() && !(ready = readyWord().load(std::memory_order_acquire) == 1); ++i) sleep10ms();
  if (!ready) {
    VEXA_WARNING("Monitoring start: timed out waiting for synchronization data!");
    return 11;
  }
  const uint64_t now = ClockCycles();
  uint64_t ref;
  double mhz;
  std::memcpy(&ref, st.sync + kSyncTscRef, 8);
  std::memcpy(&mhz, st.sync + kSyncCpuMHz, 8);
  m->tscRef = now;
  // Written by another process: a speed that is not a positive number keeps ours, and the
  // start time is 0; so is a reference in the future or one more than 2^32 us away.
  const bool usable = std::isfinite(mhz) && mhz > 0;
  m->cpuMHz = usable ? mhz : st.cpuMHz;
  double us = usable && now > ref ? static_cast<double>(now - ref) / mhz : 0;
  m->startTimeUs = us < 4294967296.0 ? static_cast<double>(static_cast<uint32_t>(us)) : 0;
  VEXA_INFO_RUN("Monitoring: synchronization data found.");
  startTimeLine(VEXA_PRINT_DEBUG_RUN);
  return 0;
}

void VexaMonitoring_CheckLogger(void) {}

void VexaMonitoring_CloseLogger(void) {
  // The synchronisation memory goes whether or not monitoring stayed on: a later start-up
  // error must not leave it behind.
  releaseSync();
  if (st.record) releaseRecord(st.record);
  st.closed = false;
}

void VexaMonitoring_LogStart(int id) {
  mon_logger* m = pMonLogger;
  if (!m || !m->enabled || !m->times || static_cast<unsigned>(id) >= static_cast<unsigned>(m->nbProbes)) return;
  vexa_mon::stamp(m->times + 2 * id, static_cast<double>(ClockCycles()));
}

void VexaMonitoring_LogStop(int id) {
  mon_logger* m = pMonLogger;
  if (!m || !m->enabled || !m->times || static_cast<unsigned>(id) >= static_cast<unsigned>(m->nbProbes)) return;
  vexa_mon::stamp(m->times + 2 * id + 1, static_cast<double>(ClockCycles()));
}

void VexaMonitoring_SetStamps(int id, uint64_t start, uint64_t stop) {
  mon_logger* m = pMonLogger;
  if (!m || !m->enabled || !m->times || static_cast<unsigned>(id) >= static_cast<unsigned>(m->nbProbes)) return;
  vexa_mon::stamp(m->times + 2 * id, static_cast<double>(start));
  vexa_mon::stamp(m->times + 2 * id + 1, static_cast<double>(stop));
}

uint16_t VexaMonitoring_LinkProbe(int node, int send) {
  mon_logger* m = pMonLogger;
  if (!m || !m->enabled || node < 0 || node >= m->linkProbeTableSize) return 0;
  const uint16_t* table = send ? m->sendProbeIds : m->recvProbeIds;
  return table ? table[node] : 0;
}

uint16_t VexaMonitoring_GetProbeId(const char* name) {
  if (!on() || !name || st.record->nbProbes == 0) return kMonNoProbe;
  for (int i = 0; i < st.record->nbProbes; ++i)
    if (std::strcmp(st.record->names + static_cast<size_t>(i) * kMonNameBytes, name) == 0) return static_cast<uint16_t>(i);
  return kMonNoProbe;
}

mon_logger* VexaMonitoring_GetLogger(void) { return st.record; }
uint64_t VexaMonitoring_ReadCpuClock(void) { return ClockCycles(); }
uint64_t VexaMonitoring_ReadCounter(void) { return 0; }

void MON_LOG_TEST(void) {
  VexaPrint("Cpu speed MHz = %.3f\n", st.cpuMHz);
  for (int i = 0; i < 50; ++i) {
    uint64_t a = ClockCycles();
    uint64_t value = VexaMonitoring_ReadCounter();
    uint64_t ticks = ClockCycles() - a;
    int us = st.cpuMHz > 0 ? static_cast<int>(static_cast<double>(ticks) / st.cpuMHz) : 0;
    VexaPrint("%3d - duree = %d, (%d) (%d)\n", i, static_cast<int>(ticks), us, static_cast<int>(value));
  }
}

void VexaMonitoring_ClearBoundary(void) {
  st.lastBoundary = 0;
  mon_logger* m = pMonLogger;
  if (m && m->times) vexa_mon::stamp(m->times + 2 * kMonExecutionCycle, 0);
}

void VexaMonitoring_CloseStep(double stepNumber, double calcStepSeconds, int overruns) {
  mon_logger* m = pMonLogger;
  if (!m || !m->enabled || !m->times) return;
  const uint64_t now = ClockCycles();
  double* t = m->times;
  using vexa_mon::stamp;
  stamp(t + 2 * kMonTotalStepSize, static_cast<double>(st.lastBoundary));
  stamp(t + 2 * kMonTotalStepSize + 1, static_cast<double>(now));
  stamp(t + 2 * kMonExecutionCycle + 1, static_cast<double>(now));
  stamp(t + 2 * kMonOverruns, calcStepSeconds);
  stamp(t + 2 * kMonOverruns + 1, static_cast<double>(overruns));
  const int n = 2 * m->nbProbes;
  // The monitoring acquisition group sends the closed step's stamps.
  if (m->acqValues)
    for (int i = 0; i < n; ++i) m->acqValues[i] = vexa_mon::read(t + i);
  if (m->historyDepth > 0) {
    if (m->historyIndex >= m->historyDepth || m->historyIndex < 0) m->historyIndex = 0;
    double* entry = m->history[m->historyIndex];
    for (int i = 0; i < n; ++i) entry[i] = vexa_mon::read(t + i);
    m->historySteps[m->historyIndex] = stepNumber;
    m->historyIndex++;
  }
  if (m->displayEnabled && m->stats) {
    if (int r = VexaMonitoring_Analyze(m)) {
      VEXA_ERROR("ZqMonitor: error %d analyzing monitoring values.", r);
      VEXA_ERROR("ZqMonitor: the block will be disabled.");
      m->displayEnabled = 0;
    }
  }
  for (int i = 0; i < n; ++i) stamp(t + i, 0);
  // The next cycle starts here: the wait for the clock and the next step's work.
  stamp(t + 2 * kMonExecutionCycle, static_cast<double>(now));
  st.lastBoundary = now;
}

int VexaMonitoring_DisplayOnPause(void) { return on() && st.record->displayOnPause == 1 ? 1 : 0; }
int VexaMonitoring_DisplayOnReset(void) { return on() && st.record->displayOnReset == 1 ? 1 : 0; }

}  // extern "C"
