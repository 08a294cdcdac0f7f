#include "blocks/genAsyncCtrl.h"

#include <sys/mman.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blocks/AsyncCtrl.h"
#include "blocks/BlockParams.h"
#include "blocks/genAsyncCtrl_process.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"
#include "rt/VexaIO.h"
#include "rtbase/VexaPrint.h"
#include "rtbase/VexaUtils.h"
#include "system/threads/VexaSem16.h"

using namespace asyncshm;

SimStruct* GenAsyncCtrlS = nullptr;
int init_error = 0;

namespace {

constexpr int kMinParams = 27;
std::atomic<int> closePollMs{100};

GenAsyncCtrlData* record(SimStruct* S) {
  return ssGetPWork(S) ? static_cast<GenAsyncCtrlData*>(ssGetPWork(S)[0]) : nullptr;
}

void sleepMs(int ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

void mdlInitializeSizes(SimStruct* S) {
  if (ssGetSFcnParamsCount(S) < kMinParams) {
    ssSetNumSFcnParams(S, kMinParams);
    ssSetErrorStatus(S, "Too few parameters provided, expects at least 27 parameters.");
    return;
  }
  ssSetNumSFcnParams(S, ssGetSFcnParamsCount(S));
  ssSetNumContStates(S, 0);
  ssSetNumDiscStates(S, 0);
  if (!ssSetNumInputPorts(S, 0) || !ssSetNumOutputPorts(S, 0)) return;
  blocks::declareRecordWork(S, 18);
}

void mdlInitializeSampleTimes(SimStruct* S) {
  ssSetSampleTime(S, 0, CONTINUOUS_SAMPLE_TIME);
  ssSetOffsetTime(S, 0, FIXED_IN_MINOR_STEP_OFFSET);
}

// Replaces the first "$(NAME)" reference by NAME's value ("." when unset); false when the
// result would not fit the 200-byte path.
bool expandPath(char (&path)[200]) {
  const char* open = std::strstr(path, "$(");
  if (!open) return true;
  const char* close = std::strchr(open + 2, ')');
  if (!close) return true;
  const std::string name(open + 2, close);
  const char* value = std::getenv(name.c_str());
  if (!value && name != "TEMBRA_ROOT")
    VEXA_WARNING("Environment variable %s does not exist. Current directory will be used instead.", name.c_str());
  const std::string result = std::string(value ? value : ".") + (close + 1);
  if (result.size() >= sizeof path) {
    VEXA_ERROR("GenAsyncCtrl: the executable path '%s' is longer than %zu characters", result.c_str(),
               sizeof path - 1);
    return false;
  }
  std::memcpy(path, result.c_str(), result.size() + 1);
  return true;
}

void freeRecord(SimStruct* S, GenAsyncCtrlData* d) {
  if (!d) return;
  releaseProcessLauncher(d->launcher);
  // What the start registered goes with the record: a model started again in this process
  // registers its controller anew, and no callback is left holding the freed record.
  VexaIoUnregister(d);
  if (AsyncCtrlNode* node = AsyncCtrlFind(d->id); node && node->peer == d->peer) AsyncCtrlRemove(node);
  if (GenAsyncCtrlS == S) GenAsyncCtrlS = nullptr;
  delete d->peer;
  std::free(d->extras);
  std::free(d);
  ssGetPWork(S)[0] = nullptr;
}

void mdlInitializeConditions(SimStruct* S) {
  if (!tembrastruct || !ssGetPWork(S) || record(S)) return;
  load_driver();
  auto* d = static_cast<GenAsyncCtrlData*>(std::calloc(1, sizeof(GenAsyncCtrlData)));
  if (!d) return;
  ssGetPWork(S)[0] = d;
  d->shmDescriptor = -1;
  d->shm = static_cast<unsigned char*>(MAP_FAILED);
  d->pid = -1;
  d->S = S;
  d->peer = new AsyncPeer;
  d->id = blocks::idParam(S, 0);
  d->area[kCtrlId] = d->id;
  for (int i = 0; i < kCtrlRealCount; ++i) put<double>(d->area, kCtrlReals + 8 * i, blocks::param(S, 1 + i));
  for (int i = 0; i < kCtrlTextCount; ++i)
    rt_mxGetString(ssGetSFcnParam(S, 13 + i), reinterpret_cast<char*>(d->area + kCtrlTexts + kTextSlot * i),
                   kTextSlot);
  const bool pathCut = rt_mxGetString(ssGetSFcnParam(S, 25), d->exePath, sizeof d->exePath) != 0;
  d->userValue = blocks::intParam(S, 26);
  d->extraCount = ssGetSFcnParamsCount(S) - kMinParams;
  if (d->extraCount > 0) {
    d->extras = static_cast<double*>(std::calloc(static_cast<size_t>(d->extraCount), sizeof(double)));
    for (int i = 0; d->extras && i < d->extraCount; ++i) d->extras[i] = blocks::param(S, kMinParams + i);
  }
  GenAsyncCtrlS = S;
  init_error = 0;
  int result = pathCut || (d->extraCount > 0 && !d->extras) ? -1 : VexaInit_GenAsync_Ctrl(d);
  if (pathCut) VEXA_ERROR("GenAsyncCtrl: the executable path is longer than 199 characters");
  if (result == -1) {
    VEXA_ERROR("ZqGenAsyncCtrl block: Initialization ERROR");
    VexaSetErrorStatus(42, "sfun_gen_async_ctrl");
    init_error = 1;
    d->initFailed = true;
  }
}

void writeExecState(GenAsyncCtrlData* d) {
  if (GenAsyncCtrlHasMemory(d)) put<int32_t>(d->shm, kExecState, VexaExecState);
}

void mdlOutputs(SimStruct* S, int_T) { writeExecState(record(S)); }

void mdlTerminate(SimStruct* S) {
  GenAsyncCtrlData* d = record(S);
  if (!d) return;
  if (!d->initFailed) {
    writeExecState(d);
    VexaClose_GenAsync_Ctrl(d);
  }
  freeRecord(S, d);
}

void stamp(GenAsyncCtrlData* d, uint32_t offset) {
  const uint64_t tsc = __rdtsc();
  put<uint64_t>(d->area, offset, tsc);
  if (GenAsyncCtrlHasMemory(d)) put<uint64_t>(d->shm + d->ctrlArea, offset, tsc);
}

// The widths and extra counts of a controller's send and receive blocks, in registration order.
bool readLists(uint8_t id, std::vector<int32_t>& sendW, std::vector<int32_t>& sendE, std::vector<int32_t>& recvW,
               std::vector<int32_t>& recvE) {
  auto read = [id](auto get, std::vector<int32_t>& w, std::vector<int32_t>& e) {
    int32_t n = 0;
    int32_t* widths = nullptr;
    int32_t* extras = nullptr;
    if (get(id, &n, &widths, &extras) != 0) return false;
    if (n > 0) {
      w.assign(widths, widths + n);
      e.assign(extras, extras + n);
      std::free(widths);
      std::free(extras);
    }
    return true;
  };
  return read(GetAsyncSend, sendW, sendE) && read(GetAsyncRecv, recvW, recvE);
}

int closeLoops() {
  const char* v = std::getenv("VEXA_ASYNC_CLOSE_NBR_100MS_LOOPS");
  if (!v || !v[0] || std::strcmp(v, "-1") == 0 || std::strcmp(v, "0") == 0) return 40;
  const long n = std::strtol(v, nullptr, 10);
  if (n < 1) return 1;
  return n > 36000 ? 36000 : static_cast<int>(n);  // at most an hour
}

}  // namespace

bool GenAsyncCtrlHasMemory(const GenAsyncCtrlData* d) {
  return d && d->shm && d->shm != static_cast<unsigned char*>(MAP_FAILED);
}

void GenAsyncCtrlSetClosePollMs(int ms) { closePollMs.store(ms > 0 ? ms : 1); }

bool AsyncShmName(uint8_t id, char (&name)[260]) {
  const int n = std::snprintf(name, sizeof name, "%s_%s_%d_%d", "AsyncP", MODEL_NAME, static_cast<int>(getpid()), id);
  return n > 0 && n < static_cast<int>(sizeof name);
}

asyncshm::Layout AsyncCtrlLayout(uint8_t id) {
  asyncshm::Layout invalid;
  int32_t size = 0;
  if (GetCtrlMemorySize(id, &size) != 0) return invalid;
  std::vector<int32_t> sendW, sendE, recvW, recvE;
  if (!readLists(id, sendW, sendE, recvW, recvE)) return invalid;
  // The controller's own extra count follows from the size it stored.
  asyncshm::Layout l = computeLayout(sendW, sendE, recvW, recvE, 0);
  if (!l.valid || size < static_cast<int32_t>(l.size) || (size - l.size) % 8 != 0) return invalid;
  l = computeLayout(sendW, sendE, recvW, recvE, static_cast<int32_t>((size - l.size) / 8));
  l.valid = l.valid && static_cast<int32_t>(l.size) == size;
  return l;
}

extern "C" {

void sfun_gen_async_ctrl(SimStruct* S) {
  ssSetmdlInitializeSizes(S, mdlInitializeSizes);
  ssSetmdlInitializeSampleTimes(S, mdlInitializeSampleTimes);
  ssSetmdlInitializeConditions(S, mdlInitializeConditions);
  ssSetmdlOutputs(S, mdlOutputs);
  ssSetmdlTerminate(S, mdlTerminate);
}

int VexaInit_GenAsync_Ctrl(GenAsyncCtrlData* d) {
  const int added = AddAsyncCtrl(d->id);
  if (added == -1) {
    VEXA_ERROR("GenAsyncCtrl: A Controller with ID %d already exist", d->id);
    return -1;
  }
  if (added != 0) return -1;
  AsyncCtrlFind(d->id)->peer = d->peer;
  // A path that does not fit is refused before anything is registered, so a refused
  // controller neither creates its memory nor starts a process.
  if (!expandPath(d->exePath)) return -1;
  // One sample time (0.0) for all after-initialisation callbacks: the registry orders by
  // priority only within one sample time.
  Register_CB_Init(d, CB_AfterInit_GenAsync_Ctrl, 2, 0.0);
  Register_CB_Init(d, CB_AfterInit_GenAsyncSpawnExe, 4, 0.0);
  Register_CB_FromPause(d, CB_FromPause);
  Register_CB_Pause(d, CB_Pause);
  Register_CB_PreReset(d, CB_PreReset);
  Register_CB_PreExecute(d, CB_PreExecute, 1, 0.0);
  return 0;
}

void CB_AfterInit_GenAsync_Ctrl(void* p) {
  auto* d = static_cast<GenAsyncCtrlData*>(p);
  std::vector<int32_t> sendW, sendE, recvW, recvE;
  const bool listed = readLists(d->id, sendW, sendE, recvW, recvE);
  const int nS = static_cast<int>(sendW.size());
  const int nR = static_cast<int>(recvW.size());
  const Layout l = computeLayout(sendW, sendE, recvW, recvE, d->extraCount > 0 ? d->extraCount : 0);
  if (!listed || !l.valid) {
    VEXA_ERROR("Cannot create shared memory");
    return;
  }
  d->shmSize = static_cast<int32_t>(l.size);
  d->ctrlArea = l.ctrlArea;
  SetCtrlMemorySize(d->id, d->shmSize);
  if (!AsyncShmName(d->id, d->shmName)) {
    VEXA_ERROR("Cannot create shared memory");
    VexaSetErrorStatus(42, "genAsyncCtrl_misc");
    return;
  }
  void* base = VexaShMemInit(d->shmName, l.size, &d->shmDescriptor, 1);
  if (base == MAP_FAILED) {
    VEXA_ERROR("Cannot create shared memory");
    return;
  }
  d->shm = static_cast<unsigned char*>(base);
  VEXA_TRACE("Shared memory created");
  unsigned char* m = d->shm;
  put<int32_t>(m, kSendCount, nS);
  put<int32_t>(m, kRecvCount, nR);
  put<int32_t>(m, kExecState, VexaExecState);
  put<int32_t>(m, kUserValue, d->userValue);
  vx_sem_slot_init(m + kPostedSem, 0);
  vx_sem_slot_init(m + kSpareSem, 0);
  vx_sem_slot_init(m + kCtrlLockSem, 1);
  put<int32_t>(m, kCtrlAreaOffset, static_cast<int32_t>(l.ctrlArea));
  for (int i = 0; i < nS; ++i) {
    put<int32_t>(m, kOffsetTable + 4 * i, static_cast<int32_t>(l.send[i]));
    put<int32_t>(m, l.send[i] + kSendDataSize, 8 * sendW[i]);
  }
  for (int i = 0; i < nR; ++i) {
    put<int32_t>(m, kOffsetTable + 4 * (nS + i), static_cast<int32_t>(l.recv[i]));
    put<int32_t>(m, l.recv[i] + kRecvDataSize, 8 * recvW[i]);
  }
  std::memcpy(m + l.ctrlArea, d->area, kLeavePauseTsc);
  put<int32_t>(m, l.extraRegion, d->extraCount > 0 ? d->extraCount : 0);
  for (int i = 0; i < d->extraCount; ++i) put<double>(m, l.extraRegion + 4 + 8 * i, d->extras[i]);
  for (int i = 0; i < nS; ++i) put<int32_t>(m, l.sendExtra[i], sendE[i]);
  for (int i = 0; i < nR; ++i) put<int32_t>(m, l.recvExtra[i], recvE[i]);
}

void CB_PreExecute(void* p) {
  auto* d = static_cast<GenAsyncCtrlData*>(p);
  if (!GenAsyncCtrlHasMemory(d)) return;
  VexaSem16* lock = vx_sem_slot(d->shm + kCtrlLockSem);
  if (AsyncPeerWait(d->peer, lock) != 0) return;  // no stamps this step rather than a hung step
  unsigned char* a = d->shm + d->ctrlArea;
  std::memcpy(a + kLeavePauseTsc, d->area + kLeavePauseTsc, 8);
  put<uint64_t>(a, kStepTsc, __rdtsc());
  put<double>(a, kStepTime, ssGetT(d->S));
  vx_sem_post(lock);
}

void CB_AfterInit_GenAsyncSpawnExe(void* p) {
  auto* d = static_cast<GenAsyncCtrlData*>(p);
  char sizeText[16];
  std::snprintf(sizeText, sizeof sizeText, "%d", d->shmSize);
  const char* shell = "RedHawk";
  char systemName[4200];
  std::snprintf(systemName, sizeof systemName, "%s_%s_%d", "ZQ_TR_SYS", MODEL_NAME, static_cast<int>(getpid()));
  d->pid = -1;
  char debugName[32];
  std::snprintf(debugName, sizeof debugName, "ASYNC_CTRL%d_DEBUG", d->id);
  const char* debug = std::getenv(debugName);
  if (access(d->exePath, F_OK) != 0) {
    VEXA_WARNING("Asynchronous process executable (%s) not found. It will not be started.", d->exePath);
    return;
  }
  if (debug) {
    std::string value = debug;
    for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    d->peer->mode.store(static_cast<int>(AsyncPeerMode::Manual), std::memory_order_release);
    if (value == "MANUAL")
      VEXA_WARNING("The asynchronous process '%s' was not started. You should start it manually\n          by entering "
                   "the following command in a %s shell: \n\n          %s %s %s %s\n",
                   d->exePath, shell, d->exePath, d->shmName, sizeText, systemName);
    return;
  }
  // The file is not made executable here: one that is not is refused like a failed start.
  int error = access(d->exePath, X_OK) == 0 ? 0 : EACCES;
  ProcessLauncher* launcher = nullptr;
  int pid = -1;
  if (!error) error = launchProcess(d->exePath, d->shmName, sizeText, systemName, &launcher, &pid);
  if (error) {
    VEXA_ERROR("Cannot launch asynchronous application '%s'\n    error: %s\nYou can start it manually by entering the "
               "following command:\n    %s %s %s %s",
               d->exePath, std::strerror(error), d->exePath, d->shmName, sizeText, systemName);
    return;
  }
  d->pid = pid;
  d->launcher = launcher;
  d->peer->launcher = launcher;
  d->peer->mode.store(static_cast<int>(AsyncPeerMode::Started), std::memory_order_release);
  VEXA_NOTICE("Asynchronous application '%s' launched", d->exePath);
}

void CB_Pause(void* p) { stamp(static_cast<GenAsyncCtrlData*>(p), kEnterPauseTsc); }
void CB_FromPause(void* p) { stamp(static_cast<GenAsyncCtrlData*>(p), kLeavePauseTsc); }
void CB_PreReset(void* p) { writeExecState(static_cast<GenAsyncCtrlData*>(p)); }

int VexaClose_GenAsync_Ctrl(GenAsyncCtrlData* d) {
  if (GenAsyncCtrlHasMemory(d)) {
    put<int32_t>(d->shm, kExecState, kExecStateClosed);
    vx_sem_post(vx_sem_slot(d->shm + kPostedSem));
  }
  const int poll = closePollMs.load();
  sleepMs(poll);
  const int loops = closeLoops();
  if (d->pid == -1) {
    VEXA_WARNING("Shared memory not closed because asynchronous application '%s' may still be alive. Remove it "
                 "manually.",
                 d->exePath);
    return 0;
  }
  // Our own child: a process that ended counts as gone even before it is reaped.
  auto alive = [d] { return d->launcher && d->launcher->mProcess.isRunning(); };
  if (alive()) {
    VEXA_TRACE("Waiting for asynchronous application '%s' to quit ...", d->exePath);
    for (int i = 0; i < loops && alive(); ++i) {
      sleepMs(poll);
      VEXA_TRACE("...");
    }
  }
  if (alive()) {
    VEXA_WARNING("Shared memory not closed because asynchronous application '%s' is still alive. Remove it manually.",
                 d->exePath);
  } else if (GenAsyncCtrlHasMemory(d)) {
    VEXA_TRACE("Cleaning Asynchronous shared memory");
    VexaCloseMemory(d->shmName, d->shm, static_cast<size_t>(d->shmSize));
    d->shm = static_cast<unsigned char*>(MAP_FAILED);
    if (d->shmDescriptor >= 0) close(d->shmDescriptor);
    d->shmDescriptor = -1;
  }
  waitProcess(d->launcher);
  return 0;
}

}  // extern "C"
