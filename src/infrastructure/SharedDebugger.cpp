#include "infrastructure/SharedDebugger.h"

#include <atomic>

#include "network/RemoteObjectsManager.h"
#include "system/threads/PerformanceCounter.h"
#include "system/threads/Thread.h"

namespace Debugger {
namespace {

constexpr const char* kSharedValuesName = "127.0.0.1:2125/resources/root/shared_values";
constexpr int kAttempts = 5;
constexpr int kPollPauseMs = 100;

std::atomic<int> attemptPauseMs{InternalSharedDebugger::kDefaultAttemptPauseMs};

}  // namespace

void InternalSharedDebugger::setAttemptPause(int ms) { attemptPauseMs.store(ms < 0 ? 0 : ms); }
int InternalSharedDebugger::getAttemptPause() { return attemptPauseMs.load(); }

InternalSharedDebugger::InternalSharedDebugger() {
  RemoteObjectsManager::registerSearch();
  const int pause = getAttemptPause();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ObjectPtr found = ObjectPtrsManager::getPointer(Name(kSharedValuesName), ObjectPtrsManager::Protocol::ALL);
    if (found) {
      remoteDebugger = found;
      return;
    }
    Thread::sleep(pause);
  }
}

void InternalSharedDebugger::shareValue(const String& name, const String& value) {
  if (!remoteDebugger) return;
  (void)remoteDebugger.call("setValue", name, value);
}

Status InternalSharedDebugger::getSharedValue(const String& name, String& value, Integer timeoutMs) {
  if (!remoteDebugger) return STATUS_FAILURE;
  // A negative time-out, taken unsigned, is a wait of about 50 days.
  const U64 limitMs = U64(U32(timeoutMs));
  const U64 start = PerformanceCounter::getCurrent();
  for (;;) {
    String received;
    bool found = false;
    if (remoteDebugger.call("getValue", name, &received, &found) == STATUS_FAILURE) return STATUS_FAILURE;
    if (found) {
      if (received.getCount() > kMaxValueLength) return STATUS_FAILURE;
      value = std::move(received);
      return STATUS_SUCCESS;
    }
    const U64 elapsedMs = PerformanceCounter::getNanosecondsFromCycles(PerformanceCounter::getCurrent() - start) / 1000000;
    if (elapsedMs >= limitMs) return STATUS_FAILURE;
    Thread::sleep(kPollPauseMs);
  }
}

}  // namespace Debugger

Global<Debugger::InternalSharedDebugger>* gSharedDebugger() {
  static Global<Debugger::InternalSharedDebugger> holder("InternalSharedDebugger");
  return &holder;
}

namespace {
Debugger::InternalSharedDebugger* instance() { return gSharedDebugger()->get(); }
}  // namespace

void SharedDebugger::raiseFlag(const String& name) { shareStringValue(name, String()); }

Status SharedDebugger::waitForFlag(const String& name, Integer timeoutMs) {
  String dropped;
  return getSharedStringValue(name, dropped, timeoutMs);
}

void SharedDebugger::shareStringValue(const String& name, const String& value) {
  if (Debugger::InternalSharedDebugger* debugger = instance()) debugger->shareValue(name, value);
}

Status SharedDebugger::getSharedStringValue(const String& name, String& value, Integer timeoutMs) {
  Debugger::InternalSharedDebugger* debugger = instance();
  return debugger ? debugger->getSharedValue(name, value, timeoutMs) : STATUS_FAILURE;
}

void SharedDebugger::shareValue(const String& name, const Posix::ProcessId& pid) {
  String text;
  valueToString(int(pid), text);
  shareStringValue(name, text);
}
