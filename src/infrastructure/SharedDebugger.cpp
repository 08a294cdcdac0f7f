#include "infrastructure/SharedDebugger.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "network/RemoteObjectsManager.h"
#include "system/core/Log.h"
#include "system/threads/PerformanceCounter.h"
#include "system/threads/Thread.h"

namespace Debugger {
namespace {

constexpr const char* kPortVariable = "VX_SHARED_VALUES_PORT";
constexpr int kAttempts = 5;
constexpr int kPollPauseMs = 100;

std::atomic<int> attemptPauseMs{InternalSharedDebugger::kDefaultAttemptPauseMs};
// 0: none set, the environment's port holds.
std::atomic<int> portSet{0};

}  // namespace

void InternalSharedDebugger::setAttemptPause(int ms) { attemptPauseMs.store(ms < 0 ? 0 : ms); }
int InternalSharedDebugger::getAttemptPause() { return attemptPauseMs.load(); }

int InternalSharedDebugger::portFromText(const char* text) {
  if (!text) return kDefaultPort;
  long port = 0;
  const char* c = text;
  // Six digits already exceed the range: the count stays bounded whatever the text's length.
  for (; *c >= '0' && *c <= '9' && port <= 65535; ++c) port = port * 10 + (*c - '0');
  if (c == text || *c || port < 1 || port > 65535) {
    Log::warning("%0=\"%1\" names no port (1..65535): the shared values are looked for on port %2", kPortVariable,
                 text, kDefaultPort);
    return kDefaultPort;
  }
  return int(port);
}

int InternalSharedDebugger::getPort() {
  if (const int set = portSet.load()) return set;
  static const int fromEnvironment = portFromText(std::getenv(kPortVariable));
  return fromEnvironment;
}

void InternalSharedDebugger::setPort(int port) { portSet.store(port >= 1 && port <= 65535 ? port : 0); }

InternalSharedDebugger::InternalSharedDebugger() {
  RemoteObjectsManager::registerSearch();
  const int pause = getAttemptPause();
  const std::string name = "127.0.0.1:" + std::to_string(getPort()) + "/resources/root/shared_values";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    ObjectPtr found = ObjectPtrsManager::getPointer(Name(name.c_str()), ObjectPtrsManager::Protocol::ALL);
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
