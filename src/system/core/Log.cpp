#include "system/core/Log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

struct Route {
  String name;
  Log::DelegateRecord* record;
  int mask;  // 0 until enabled
};

struct LogState {
  Mutex mutex;
  List<Route> routes;
  bool suspended = false;
  bool keeping = false;
  static constexpr int ringSize = 4096;
  Log::KeptEntry* ring = nullptr;
  int ringStart = 0;
  int ringCount = 0;
  // With no delegate, warnings and errors reach standard error unless VX_LOG_MASK names other
  // levels or the program says its own words instead (setDefaultStderrLevels). The trace lines of
  // failing steps (file, line, signature) are for developers: only VX_LOG_MASK lets them through.
  int stderrMask = Log::WARNING | Log::ERROR;
  bool maskFromEnvironment = false;
};

LogState& state() {
  // Never destroyed: logging may happen from static destructors.
  static LogState* s = [] {
    auto* st = new LogState();
    if (const char* m = std::getenv("VX_LOG_MASK")) {
      st->stderrMask = std::atoi(m);
      st->maskFromEnvironment = true;
    }
    return st;
  }();
  return *s;
}

unsigned long long uptimeMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (unsigned long long)t.tv_sec * 1000ull + (unsigned long long)t.tv_nsec / 1000000ull;
}

}  // namespace


void Log::emit(int level, const String& text, bool trace) {
  LogState& s = state();
  s.mutex.acquire();
  if (s.suspended) {
    s.mutex.release();
    return;
  }
  if (s.keeping) {
    int slot = (s.ringStart + s.ringCount) % LogState::ringSize;
    if (s.ringCount == LogState::ringSize) {
      slot = s.ringStart;
      s.ringStart = (s.ringStart + 1) % LogState::ringSize;
    } else {
      ++s.ringCount;
    }
    s.ring[slot].text = text;
    s.ring[slot].level = level;
    s.ring[slot].uptimeMs = uptimeMs();
  }
  bool delivered = false;
  for (Route& r : s.routes) {
    if (r.mask & level) {
      r.record->date(level, 0);
      r.record->write(level, 0, text.get());
      delivered = true;
    }
  }
  if (!delivered && !s.keeping && (level & s.stderrMask) && (!trace || s.maskFromEnvironment)) {
    std::fputs(text.get(), stderr);
  }
  s.mutex.release();
}

void Log::logFormat(int level, const char* fmt, int count, const Stringizer* const* args) {
  String text;
  text.formatString(fmt, count, args);
  text.append("\n");
  emit(level, text);
}

Status Log::report(Status s, const char* expression, const char* signature, const char* file, int line,
                   const char* extra) {
  String text = String::format("%0(%1): %2: %3 failed", file ? file : "", line, signature ? signature : "",
                               expression ? expression : "");
  if (extra && *extra) {
    text.append(" ");
    text.append(extra);
  }
  text.append("\n");
  emit(ERROR, text, true);
  return s;
}

void Log::errorNoEnter(const char* text) { emit(ERROR, String(text)); }
void Log::infoNoEnter(const char* text) { emit(INFO, String(text)); }

void Log::delegateRegister(const String& name, DelegateRecord* record) {
  LogState& s = state();
  s.mutex.acquire();
  for (Route& r : s.routes)
    if (r.name == name) {
      r.record = record;
      s.mutex.release();
      return;
    }
  s.routes.pushBackItem(Route{name, record, 0});
  s.mutex.release();
}

void Log::delegateUnregister(const String& name) {
  LogState& s = state();
  s.mutex.acquire();
  for (int i = 0; i < s.routes.getCount(); ++i)
    if (s.routes[i].name == name) {
      s.routes.removeItemAt(i);
      break;
    }
  s.mutex.release();
}

void Log::enable(const String& name, const String&, int levelMask) {
  LogState& s = state();
  s.mutex.acquire();
  for (Route& r : s.routes)
    if (r.name == name) r.mask = levelMask;
  s.mutex.release();
}

void Log::removeAllDelegates() {
  LogState& s = state();
  s.mutex.acquire();
  s.routes.clear();
  s.mutex.release();
}

void Log::flush() {
  LogState& s = state();
  s.mutex.acquire();
  for (Route& r : s.routes)
    if (r.mask) r.record->flush();
  s.mutex.release();
  std::fflush(stderr);
}

void Log::setSuspended(bool suspended) {
  LogState& s = state();
  s.mutex.acquire();
  s.suspended = suspended;
  s.mutex.release();
}

void Log::setDefaultStderrLevels(int levelMask) {
  LogState& s = state();
  s.mutex.acquire();
  if (!s.maskFromEnvironment) s.stderrMask = levelMask;
  s.mutex.release();
}

void Log::initializeMemDumpLogger() {
  LogState& s = state();
  s.mutex.acquire();
  if (!s.ring) s.ring = new KeptEntry[LogState::ringSize];
  s.keeping = true;
  s.mutex.release();
}

void Log::stopMemDumpLogger() {
  LogState& s = state();
  s.mutex.acquire();
  s.keeping = false;
  s.mutex.release();
}

int Log::getKeptCount() { return state().ringCount; }

const Log::KeptEntry* Log::getKept(int i) {
  LogState& s = state();
  if (i < 0 || i >= s.ringCount) return nullptr;
  return &s.ring[(s.ringStart + i) % LogState::ringSize];
}
