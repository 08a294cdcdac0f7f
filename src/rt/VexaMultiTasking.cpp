// Real-time multitasking: each rate of the model on its own thread, released every hit by the
// base rate through its unblock semaphore and answering through its reply semaphore. The step
// loop runs on the base-rate thread and, when a task of its own has the communication rate,
// on the calling thread as the communication thread.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "rt/ModelMain.h"
#include "rtbase/Neighbours.h"
#include "rt/Executive.h"
#include "rtbase/RunState.h"
#include "rt/Shutdown.h"
#include "rt/VexaCpuMask.h"
#include "rtbase/VexaPrint.h"
#include "rt/VexaSyncOs.h"
#include "rtbase/VexaUtils.h"

namespace {

sem_t semWaitThread;
sem_t SubRateThreadReady;
sem_t* semReplyList = nullptr;
sem_t* semUnBlockList = nullptr;
VexaFlagPair* flagReplyList = nullptr;
VexaFlagPair* flagUnblockList = nullptr;
pthread_t* threadHandles = nullptr;
TaskArgList baseArgList, FwArgList;
// Set by the tear-down before it wakes the sub-rate threads for the last time.
std::atomic<bool> rateThreadsStop{false};

std::atomic_ref<int32_t> counter(int32_t& v) { return std::atomic_ref<int32_t>(v); }

bool subRateStopping() { return rateThreadsStop.load(std::memory_order_acquire) || subSig != 0; }

// CPU of a rate thread: consecutive CPUs from the subsystem's, one per task.
CpuMask rateCpuMask(int taskId, int* cpu) {
  int n = VexaNumCpus > 0 ? VexaNumCpus : 1;
  int c = (taskId + _assignedCpuMap[_indexAssignedToPhysNode] - FIRST_TID) % n;
  if (c < 0) c += n;
  *cpu = c;
  CpuMask mask;
  zeroCpuMask(&mask);
  if (c < kCpuMaskMaxCpus) mask.w[c / 32] |= 1u << (c % 32);
  return mask;
}

unsigned long maskBits(const CpuMask& m) { return m.w[0] | (static_cast<unsigned long>(m.w[1]) << 32); }

int kernelThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

// Pins the calling rate thread to its task's CPU. Pinned only: the base-rate thread alone
// meets the CPU barrier, when it shields its CPU at the first run step.
void pinRateThread(int taskId, const char* entry) {
  int cpu;
  CpuMask mask = rateCpuMask(taskId, &cpu);
  int tid = kernelThreadId();
  VEXA_TRACE("%s: assigning model TID %d, OS thread %d, to CPU %lx\n", entry, taskId, tid, maskBits(mask));
  if (ZqAssignCpuMask(&mask) != 0)
    VEXA_ERROR("%s: could not assign subrate (OS thread %d) to CPU %lx\n", entry, tid, maskBits(mask));
}

void* rt_SubRateInitClose(void* received) {
  TaskArgList args = *static_cast<TaskArgList*>(received);
  args.sampleHits = Vexa_rtmGetSampleHitPtr(args.model);
  sem_post(&SubRateThreadReady);  // the creator reuses the record for the next thread
  pinRateThread(args.taskId, "rt_SubRateInitClose");
  rt_SubRate();
  // The task's steps: one per release, until the tear-down.
  for (;;) {
    VexaTaskWait(args.unblockSems, args.unblockFlags, args.taskId);
    if (subRateStopping()) break;
    MdlOutputs(args.taskId);
    MdlUpdate(args.taskId);
    args.discreteTimeUpdate(Vexa_rtmGetTPtr(args.model), Vexa_rtmGetTimingData(args.model), args.taskId);
    VexaTaskPost(args.replySems, args.replyFlags, args.taskId);
  }
  return nullptr;
}

void* rt_BaseRateInitClose(void* received) {
  TaskArgList args = *static_cast<TaskArgList*>(received);
  args.sampleHits = Vexa_rtmGetSampleHitPtr(args.model);
  pinRateThread(args.taskId, "rt_BaseRateInitClose");
  // The software timer signals the thread that waits for it.
  if (sync_OS_ld && VexaSyncOS) VexaRetarget_sync_OS(sync_OS_ld);
  VexaExecutionMainLoop(&args);
  ExecutionMainLoopFinished = 1;
  return nullptr;
}

pthread_t startThread(void* (*entry)(void*), void* args, int priority) {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, entry, args) != 0) return 0;
  // Joined at the tear-down: the semaphores it uses are destroyed only after it has ended.
  if (desiredPrio != 0) ZqSetThreadPrio(thread, priority, desiredAlgo);
  return thread;
}

TaskArgList taskRecord(int task, SimStruct* model, VexaContinuousUpdateFn cu, VexaDiscreteTimeUpdateFn du,
                       VexaNextSampleHitFn nh) {
  return TaskArgList{task,         threadHandles, semReplyList, semUnBlockList, flagReplyList, flagUnblockList,
                     model,        Vexa_rtmGetSampleHitPtr(model), cu, du, nh};
}

bool allocateLists(int n) {
  threadHandles = static_cast<pthread_t*>(std::calloc(static_cast<size_t>(n), sizeof(pthread_t)));
  semReplyList = static_cast<sem_t*>(std::calloc(static_cast<size_t>(n), sizeof(sem_t)));
  semUnBlockList = static_cast<sem_t*>(std::calloc(static_cast<size_t>(n), sizeof(sem_t)));
  flagReplyList = static_cast<VexaFlagPair*>(std::calloc(static_cast<size_t>(n), sizeof(VexaFlagPair)));
  flagUnblockList = static_cast<VexaFlagPair*>(std::calloc(static_cast<size_t>(n), sizeof(VexaFlagPair)));
  if (!threadHandles || !semReplyList || !semUnBlockList || !flagReplyList || !flagUnblockList) return false;
  for (int i = 0; i < n; ++i) {
    // A reply starts posted: the first release finds the previous step finished.
    sem_init(&semReplyList[i], 0, 1);
    sem_init(&semUnBlockList[i], 0, 0);
    flagReplyList[i] = {1, 0};
    flagUnblockList[i] = {0, 0};
  }
  return true;
}

void freeLists(int n) {
  for (int i = 0; semReplyList && semUnBlockList && i < n; ++i) {
    sem_destroy(&semReplyList[i]);
    sem_destroy(&semUnBlockList[i]);
  }
  std::free(threadHandles);
  std::free(semReplyList);
  std::free(semUnBlockList);
  std::free(flagReplyList);
  std::free(flagUnblockList);
  threadHandles = nullptr;
  semReplyList = semUnBlockList = nullptr;
  flagReplyList = flagUnblockList = nullptr;
}

}  // namespace

extern "C" {

int32_t FWtid = -1;
int32_t BaseRatetid = 0;
pthread_t baseRatePid{};
pthread_t fireWirePid{};
std::atomic<int32_t> ExecutionMainLoopFinished{0};
int VexaRateBarrierParticipants(void) {
  // Only the base-rate thread shields its CPU; the other rate threads are pinned when they
  // start. Holding them at the barrier until the first run step would keep a communication
  // thread of its own in pause for ever, and an opener can meet the segment before its
  // creator has set it up.
  return 1;
}

void VexaTaskPost(sem_t* sems, VexaFlagPair* flags, int task) {
  if (VexaLocalVynMode) counter(flags[task].posted).fetch_add(1, std::memory_order_release);
  else sem_post(&sems[task]);
}

int VexaTaskTryWait(sem_t* sems, VexaFlagPair* flags, int task) {
  if (!VexaLocalVynMode) return sem_trywait(&sems[task]) == 0 ? 1 : 0;
  auto posted = counter(flags[task].posted);
  auto consumed = counter(flags[task].consumed);
  if (posted.load(std::memory_order_acquire) == consumed.load(std::memory_order_relaxed)) return 0;
  consumed.fetch_add(1, std::memory_order_relaxed);
  return 1;
}

void VexaTaskWait(sem_t* sems, VexaFlagPair* flags, int task) {
  if (!VexaLocalVynMode) {
    // Interrupted by a signal: go on waiting unless the stop flags say the loops are ending.
    while (sem_wait(&sems[task]) != 0)
      if (errno != EINTR || subSig || baseSig) return;
    return;
  }
  auto posted = counter(flags[task].posted);
  auto consumed = counter(flags[task].consumed);
  while (posted.load(std::memory_order_acquire) == consumed.load(std::memory_order_relaxed))
    if (subSig || baseSig) return;
  consumed.fetch_add(1, std::memory_order_relaxed);
}

void VexaWaitLoopThreadStart(void) {
  while (sem_wait(&semWaitThread) != 0 && errno == EINTR) {
  }
}

void VexaMultiTasking(SimStruct* model, VexaContinuousUpdateFn cu, VexaDiscreteTimeUpdateFn du, VexaNextSampleHitFn nh) {
  VEXA_TRACE("VexaMultiTasking()");
  ExecutionMainLoopFinished = 0;
  rateThreadsStop.store(false, std::memory_order_release);
  baseSig = 0;
  subSig = 0;
  FWtid = -1;
  sem_init(&SubRateThreadReady, 0, 0);
  sem_init(&semWaitThread, 0, 0);
  int lists = NUMST + 1;
  bool startFailed = !allocateLists(lists);
  if (startFailed) VEXA_ERROR("Bad memory allocation (calloc error %d)", errno);
  // Sub-rate threads, slowest last, one priority step below the rate before them.
  for (int i = FIRST_TID + 1; i < NUMST && !startFailed; ++i) {
    double period = Vexa_rtmGetSampleTime(model, i);
    if (period == Vexa_rtsiGetFixedStepSize(Vexa_rtmGetRTWSolverInfo(model)) * FWrate) {
      FWtid = i;
      continue;
    }
    int priority = desiredPrio != 0 ? desiredPrio - (i - FIRST_TID) : 0;
    TaskArgList record = taskRecord(i, model, cu, du, nh);
    pthread_t t = startThread(rt_SubRateInitClose, &record, priority);
    if (!t) {
      VEXA_ERROR("_beginthread ERROR !");
      startFailed = true;
      break;
    }
    threadHandles[i] = t;
    while (sem_wait(&SubRateThreadReady) != 0 && errno == EINTR) {
    }
    VEXA_NOTICE("Running subRate every %fs at priority=%d, thread_id = %lu", period, priority,
                static_cast<unsigned long>(t));
  }
  double baseStep = Vexa_rtmGetSampleTime(model, FIRST_TID);
  if (startFailed) {
    VexaSetErrorStatus(26, "VexaMultiTasking");
  } else if (FWtid == -1) {
    BaseRatetid = FIRST_TID;
    baseRatePid = fireWirePid = pthread_self();
    threadHandles[FIRST_TID] = 0;
    VEXA_NOTICE("Running baseRate/Comm every %fs at priority %d, thread_id=%d", baseStep, desiredPrio,
                static_cast<int>(kernelThreadId()));
    sem_post(&semWaitThread);
    baseArgList = taskRecord(FIRST_TID, model, cu, du, nh);
    VexaExecutionMainLoop(&baseArgList);
  } else {
    BaseRatetid = FIRST_TID;
    baseArgList = taskRecord(FIRST_TID, model, cu, du, nh);
    // Both roles are known before either loop starts.
    fireWirePid = pthread_self();
    pthread_t base = startThread(rt_BaseRateInitClose, &baseArgList, desiredPrio);
    if (!base) {
      VEXA_ERROR("_beginthread ERROR:%d !", errno);
    } else {
      baseRatePid = base;
      threadHandles[FIRST_TID] = base;
      VEXA_NOTICE("Running baseRate every %fs at priority %d, thread_id=%lu", baseStep, desiredPrio,
                  static_cast<unsigned long>(base));
      // The communication task advances its own time after its step.
      FwArgList = taskRecord(FWtid, model, nullptr, du, nullptr);
      if (desiredPrio != 0) ZqSetThreadPrio(0, desiredPrio - (FWtid - FIRST_TID), -1);
      threadHandles[FWtid] = 0;
      VEXA_NOTICE("Running subRate/Comm every %fs at priority %d, thread_id=%lu", Vexa_rtmGetSampleTime(model, FWtid),
                  desiredPrio, static_cast<unsigned long>(pthread_self()));
      sem_post(&semWaitThread);
      sem_post(&semWaitThread);
      VexaExecutionMainLoop(&FwArgList);
      for (int i = 0; i < 10 && !ExecutionMainLoopFinished; ++i) {
        timespec t{0, 100000000};
        nanosleep(&t, nullptr);
      }
    }
  }
  // Tear-down. At the overrun limit (any limit of 0 or below) the threads get a second to
  // finish what they were doing.
  if (VexaStopOnOverrun <= 0 || VexaNbOverrun >= VexaStopOnOverrun) {
    timespec t{1, 0};
    nanosleep(&t, nullptr);
  }
  rateThreadsStop.store(true, std::memory_order_release);
  GBLbuf[0] = 1;
  for (int i = FIRST_TID + 1; threadHandles && i < NUMST; ++i)
    if (threadHandles[i]) VexaTaskPost(semUnBlockList, flagUnblockList, i);
  // Every rate thread has ended before its semaphores go.
  for (int i = FIRST_TID + 1; threadHandles && i < NUMST; ++i)
    if (threadHandles[i]) pthread_join(threadHandles[i], nullptr);
  if (threadHandles && FIRST_TID >= 0 && threadHandles[FIRST_TID]) pthread_join(threadHandles[FIRST_TID], nullptr);
  freeLists(lists);
  sem_destroy(&SubRateThreadReady);
  sem_destroy(&semWaitThread);
}

}  // extern "C"
