#include "system/threads/Thread.h"

#include <limits.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {
thread_local Thread* current = nullptr;
thread_local bool markedRealTime = false;

class AdoptedThread : public Thread {
 public:
  AdoptedThread* next = nullptr;
};
// Adopted objects stay reachable from here for the life of the process.
std::atomic<AdoptedThread*> adoptedHead{nullptr};

// Written once by the thread that pins the step, before the threads that read it exist or
// while they only start; the flag publishes the set.
cpu_set_t housekeeping, processes;
std::atomic<bool> housekeepingSet{false}, processesSet{false};
}  // namespace

Thread::Thread() = default;

Thread::~Thread() {
  if (started && !deleteSelf) join();
}

void* Thread::entry(void* p) {
  Thread* self = static_cast<Thread*>(p);
  current = self;
  self->tid.store((long long)syscall(SYS_gettid), std::memory_order_release);
  self->body();
  bool selfDelete = self->deleteSelf;
  self->setRunning(false);
  if (selfDelete) {
    pthread_detach(pthread_self());
    delete self;
  }
  current = nullptr;
  return nullptr;
}

Status Thread::start(int stackBytes) {
  if (started && isRunning()) return STATUS_FAILURE;
  if (started) join();
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t stack = stackBytes > 0 ? size_t(stackBytes) : 0;
  if (stack < size_t(PTHREAD_STACK_MIN)) stack = size_t(PTHREAD_STACK_MIN);
  pthread_attr_setstacksize(&attr, stack);
  applyHousekeepingCpus(attr);
  setRunning(true);
  int rc = pthread_create(&handle, &attr, &Thread::entry, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    setRunning(false);
    return STATUS_FAILURE;
  }
  started = true;
  return STATUS_SUCCESS;
}

Status Thread::join() {
  if (!started) return STATUS_FAILURE;
  if (pthread_equal(handle, pthread_self())) return STATUS_FAILURE;
  started = false;
  return pthread_join(handle, nullptr) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

bool Thread::isCurrentThreadRealTime() {
  if (markedRealTime) return true;
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return false;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

void Thread::setCurrentThreadRealTime(bool realTime) { markedRealTime = realTime; }

void Thread::sleep(int ms) {
  if (ms <= 0) {
    sched_yield();
    return;
  }
  timespec t{ms / 1000, long(ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

void Thread::sleepMicro(int us) {
  if (us <= 0) {
    sched_yield();
    return;
  }
  timespec t{us / 1000000, long(us % 1000000) * 1000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

void Thread::yield() { sched_yield(); }

Status Thread::setCore(int core) {
  if (core < 0 || core >= CPU_SETSIZE) return STATUS_FAILURE;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

int Thread::getCurrentCore() { return sched_getcpu(); }

void Thread::setHousekeepingCpus(const cpu_set_t& cpus) {
  if (CPU_COUNT(&cpus) == 0) {
    housekeepingSet.store(false, std::memory_order_release);
    return;
  }
  housekeeping = cpus;
  housekeepingSet.store(true, std::memory_order_release);
}

bool Thread::getHousekeepingCpus(cpu_set_t& cpus) {
  if (!housekeepingSet.load(std::memory_order_acquire)) return false;
  cpus = housekeeping;
  return true;
}

void Thread::setProcessCpus(const cpu_set_t& cpus) {
  if (CPU_COUNT(&cpus) == 0) {
    processesSet.store(false, std::memory_order_release);
    return;
  }
  processes = cpus;
  processesSet.store(true, std::memory_order_release);
}

bool Thread::getProcessCpus(cpu_set_t& cpus) {
  if (!processesSet.load(std::memory_order_acquire)) return getHousekeepingCpus(cpus);
  cpus = processes;
  return true;
}

void Thread::setFreeCpus(const cpu_set_t& free) {
  cpu_set_t threads = free, processes;
  CPU_ZERO(&processes);
  if (CPU_COUNT(&free) >= 2) {
    for (int c = 1; c < CPU_SETSIZE && CPU_COUNT(&processes) == 0; ++c)
      if (CPU_ISSET(c, &free)) CPU_SET(c, &processes);
    CPU_XOR(&threads, &free, &processes);
  }
  setProcessCpus(processes);
  setHousekeepingCpus(threads);
}

void Thread::applyHousekeepingCpus(pthread_attr_t& attr) {
  cpu_set_t cpus;
  if (getHousekeepingCpus(cpus)) pthread_attr_setaffinity_np(&attr, sizeof cpus, &cpus);
}

void Thread::moveToHousekeepingCpus() {
  cpu_set_t cpus;
  if (getHousekeepingCpus(cpus)) pthread_setaffinity_np(pthread_self(), sizeof cpus, &cpus);
}

Thread* Thread::getCurrentThread() {
  if (!current) {
    // Adopted objects are never freed: other threads may still hold the pointer as a key.
    AdoptedThread* adopted = new AdoptedThread();
    adopted->tid.store((long long)syscall(SYS_gettid), std::memory_order_release);
    adopted->next = adoptedHead.load(std::memory_order_relaxed);
    while (!adoptedHead.compare_exchange_weak(adopted->next, adopted, std::memory_order_acq_rel)) {
    }
    current = adopted;
  }
  return current;
}
