#include "system/threads/VexaTasks.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace Vexa {
struct VexaTask {};
}  // namespace Vexa

namespace {

using Clock = std::chrono::steady_clock;

// A slot's life: FREE -> CLAIMED (a caller took it) -> POSTED (entry and argument are set,
// release) -> DONE (the worker returned from the entry, release) -> FREE (the caller released
// it). STOP ends the worker; it replaces FREE only.
enum : uint32_t { FREE, CLAIMED, POSTED, DONE, STOP };

// One worker and the slot it waits on, on cache lines of its own so that the spinning worker
// and the posting caller touch nothing else of each other.
struct alignas(64) Slot : Vexa::VexaTask {
  std::atomic<uint32_t> state{FREE};
  // 1 while the worker is (about to be) parked: the poster must notify. Seq-cst with `state`
  // so that either the poster sees it or the worker sees the post.
  std::atomic<uint32_t> parked{0};
  Vexa::VexaTaskEntry entry = nullptr;
  void* argument = nullptr;
  int result = 0;
  int cpu = -1;
  std::thread thread;
};
static_assert(alignof(Slot) == 64, "slots do not share cache lines");

long envLong(const char* name, long fallback, long low, long high) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  return *end == '\0' && v >= low && v <= high ? v : fallback;
}

class TasksService final : public Vexa::VexaTasks {
 public:
  TasksService() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return;
    const int available = CPU_COUNT(&mask);
    const int cores = int(envLong("VX_TASK_CORES", available, 1, 1024));
    const int wanted = (cores < available ? cores : available) - 1;
    spin = std::chrono::microseconds(envLong("VX_TASK_SPIN_US", 1000, 0, 10000000));
    if (wanted <= 0) return;
    own = sched_getcpu();
    slots.reset(new Slot[size_t(wanted)]);
    for (int c = 0; c < CPU_SETSIZE && count < wanted; ++c) {
      if (!CPU_ISSET(c, &mask) || c == own) continue;
      Slot& s = slots[size_t(count)];
      s.cpu = c;
      try {
        s.thread = std::thread([this, &s] { work(s); });
      } catch (...) {
        break;
      }
      ++count;
    }
  }

  int getCurrentCoreCount() override {
    const int real = 1 + count;
    const int reported = reportedCores.load(std::memory_order_relaxed);
    return reported >= 0 && reported < real ? reported : real;
  }

  Vexa::VexaTask* startTask(Vexa::VexaTaskEntry entry, void* argument, int) override {
    const int every = failEvery.load(std::memory_order_relaxed);
    if (every > 0 && (starts.fetch_add(1, std::memory_order_relaxed) + 1) % every == 0) return nullptr;
    if (!entry) return nullptr;
    const int here = sched_getcpu();
    for (int i = 0; i < count; ++i) {
      Slot& s = slots[size_t(i)];
      if (s.cpu == here) continue;
      uint32_t expected = FREE;
      if (!s.state.compare_exchange_strong(expected, CLAIMED, std::memory_order_acquire)) continue;
      s.entry = entry;
      s.argument = argument;
      s.state.store(POSTED, std::memory_order_seq_cst);
      if (s.parked.load(std::memory_order_seq_cst)) s.state.notify_one();
      posted.fetch_add(1, std::memory_order_relaxed);
      return &s;
    }
    return nullptr;
  }

  int waitForTask(Vexa::VexaTask* task, int timeoutMs) override {
    if (!task) return -1;
    Slot& s = *static_cast<Slot*>(task);
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (unsigned n = 1; s.state.load(std::memory_order_acquire) != DONE; ++n) {
      Vexa::vexaCpuRelax();
      if (timeoutMs >= 0 && n % 256 == 0 && Clock::now() >= limit) return -1;
    }
    return 0;
  }

  void releaseTask(Vexa::VexaTask* task) override {
    if (!task) return;
    Slot& s = *static_cast<Slot*>(task);
    waitForTask(task, -1);
    s.state.store(FREE, std::memory_order_release);
  }

  void control(int command) {
    if (command > 0) paused.store(false, std::memory_order_relaxed);
    if (command == 0) paused.store(true, std::memory_order_relaxed);
    if (command >= 0) return;
    // A task in flight is released by its owner shortly; only free slots are stopped.
    for (int i = 0; i < count; ++i) {
      Slot& s = slots[size_t(i)];
      for (uint32_t expected = FREE; !s.state.compare_exchange_weak(expected, STOP, std::memory_order_seq_cst);
           expected = FREE)
        if (expected == STOP) break;
      s.state.notify_one();
      if (s.thread.joinable()) s.thread.join();
    }
  }

  void setFailEvery(int k) {
    starts.store(0, std::memory_order_relaxed);
    failEvery.store(k, std::memory_order_relaxed);
  }
  void setReportedCores(int n) { reportedCores.store(n, std::memory_order_relaxed); }
  long getPosted() const { return posted.load(std::memory_order_relaxed); }
  bool pinToStepCore() const {
    if (own < 0) return false;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(own, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }

 private:
  void work(Slot& s) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(s.cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    for (;;) {
      uint32_t state = s.state.load(std::memory_order_acquire);
      Clock::time_point idleSince = Clock::now();
      for (unsigned n = 1; state != POSTED && state != STOP; ++n) {
        const bool idleTooLong = n % 64 == 0 && Clock::now() - idleSince >= spin;
        if (paused.load(std::memory_order_relaxed) || idleTooLong) {
          s.parked.store(1, std::memory_order_seq_cst);
          state = s.state.load(std::memory_order_seq_cst);
          if (state != POSTED && state != STOP) s.state.wait(state, std::memory_order_acquire);
          s.parked.store(0, std::memory_order_relaxed);
          idleSince = Clock::now();
        } else {
          Vexa::vexaCpuRelax();
        }
        state = s.state.load(std::memory_order_acquire);
      }
      if (state == STOP) return;
      s.result = s.entry(s.argument);
      s.state.store(DONE, std::memory_order_release);
    }
  }

  std::unique_ptr<Slot[]> slots;
  int count = 0;
  int own = -1;  // the CPU the workers keep clear of
  std::chrono::microseconds spin{1000};
  std::atomic<bool> paused{false};
  std::atomic<int> failEvery{0};
  std::atomic<long> starts{0};
  std::atomic<long> posted{0};
  std::atomic<int> reportedCores{-1};
};

// Created at the first request and never destroyed: its workers may still be parked when the
// process exits.
std::atomic<TasksService*> created{nullptr};
TasksService& service() {
  static TasksService* instance = new TasksService();
  created.store(instance, std::memory_order_release);
  return *instance;
}

}  // namespace

namespace Vexa {

VexaInstance* VexaCreateInstance(const char* identifier) {
  if (!identifier || std::strcmp(identifier, VEXA_TASKS_IDENTIFIER) != 0) return nullptr;
  return &service();
}

void VexaTasksSetFailEvery(int k) { service().setFailEvery(k); }
void VexaTasksSetReportedCores(int n) { service().setReportedCores(n); }
long VexaTasksPosted() { return service().getPosted(); }
bool VexaTasksPinToStepCore() { return service().pinToStepCore(); }
// Worker control before anyone asked for the service has nothing to act on.
void VexaTasksControl(int command) {
  if (TasksService* s = created.load(std::memory_order_acquire)) s->control(command);
}

}  // namespace Vexa
