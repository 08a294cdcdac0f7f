#pragma once
// Base class of the framework's threads, and the per-thread identity every thread has.
#include <pthread.h>
#include <sched.h>

#include <atomic>

#include "system/core/Types.h"

class BaseCircularProcessor;

class Thread {
 public:
  Thread();
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs body() on a new pthread with at least stackBytes of stack.
  Status start(int stackBytes = 0x100000);
  Status join();
  virtual bool isRunning() const { return running.load(std::memory_order_acquire); }
  void setRunning(bool r) { running.store(r, std::memory_order_release); }
  // The object deletes itself once body() has returned.
  void deleteOnExit() { deleteSelf = true; }
  // The processing thread of a queue answers with itself (framework/object/CircularProcessing).
  virtual BaseCircularProcessor* getAsCircularProcessor() { return nullptr; }
  // 64-bit kernel thread id (0 before the thread started).
  long long getId() const { return tid.load(std::memory_order_acquire); }

  static void sleep(int ms);
  // sleepMicro(0) still yields once.
  static void sleepMicro(int us);
  static void yield();
  // Pins the calling thread to one CPU; failure is returned, never fatal.
  static Status setCore(int core);
  static int getCurrentCore();
  // The Thread of the calling thread: its own object for threads started here, an adopted
  // object (never null, never freed) for any other thread.
  static Thread* getCurrentThread();
  // Whether the calling thread has real-time duties: it runs under a real-time policy (FIFO or
  // round robin) or marked itself so. Code that may block or wait on a peer refuses such threads.
  static bool isCurrentThreadRealTime();
  // Marks (or unmarks) the calling thread as real-time whatever its policy: the step loop
  // marks itself where the platform grants no real-time policy.
  static void setCurrentThreadRealTime(bool realTime);

  // The CPUs left to everything the real-time threads do not own: the process's CPUs less
  // those of its step and rate threads. Set by the executive when it pins its step thread
  // (threads and processes created by a pinned thread would otherwise inherit its CPU); empty
  // until then and in programs without one, and then nothing is moved. An empty set clears it.
  static void setHousekeepingCpus(const cpu_set_t& cpus);
  static bool getHousekeepingCpus(cpu_set_t& cpus);
  // Gives a thread about to be created the housekeeping CPUs (no effect while none are set).
  static void applyHousekeepingCpus(pthread_attr_t& attr);
  // Moves the calling thread onto them (no effect while none are set).
  static void moveToHousekeepingCpus();
  // The CPUs for the processes the model starts (its asynchronous peers), when some are kept
  // for them apart from the housekeeping threads': a peer that polls then has a core that no
  // thread of the model takes from it. Unset (or cleared by an empty set): the housekeeping CPUs.
  static void setProcessCpus(const cpu_set_t& cpus);
  static bool getProcessCpus(cpu_set_t& cpus);
  // Both from the CPUs no real-time thread uses: with two or more, the processes get the lowest
  // but CPU 0 (which the system and the CPU-0 threads use) to themselves and the threads the
  // others; with one, they share it.
  static void setFreeCpus(const cpu_set_t& free);

 protected:
  virtual Status body() { return STATUS_SUCCESS; }

 private:
  static void* entry(void* self);
  pthread_t handle{};
  bool started = false;
  bool deleteSelf = false;
  std::atomic<bool> running{false};
  std::atomic<long long> tid{0};
};

namespace ThreadLocalValueHelper {
inline Thread* getCurrentThread() { return Thread::getCurrentThread(); }
}  // namespace ThreadLocalValueHelper
