#pragma once
// Named texts and flags shared by the processes of this machine through one common object,
// "shared_values" under the root answering on 127.0.0.1:2125 (or on the port that
// VX_SHARED_VALUES_PORT names, so that separate groups of processes, such as parallel test runs,
// keep their values apart). A flag is a value of no content.
// Whether that object could be reached at the first use decides the life of the process: when
// it could not, every share does nothing and every query fails at once.
#include "framework/object/ObjectPtr.h"
#include "system/core/Global.h"
#include "system/core/Posix.h"
#include "system/text/Stringizer.h"

namespace Debugger {

class InternalSharedDebugger {
 public:
  // Longest text taken from the shared values: what a peer answers is bounded before use.
  static constexpr Integer kMaxValueLength = 4096;
  // The pause after each failed attempt to reach the object (five attempts in all).
  static constexpr int kDefaultAttemptPauseMs = 1000;
  // The port of the root that serves the object when VX_SHARED_VALUES_PORT names none.
  static constexpr int kDefaultPort = 2125;

  // Looks for the shared-values object: up to five attempts, each followed by a pause when it
  // fails. Blocks about five seconds when nobody serves it; logs nothing.
  InternalSharedDebugger();

  // Stores value under name; does nothing when the object was not reached. The call's own
  // failure is ignored.
  void shareValue(const String& name, const String& value);
  // Queries every 100 ms until a value exists under name, then moves it into value (its former
  // content dropped) and succeeds. Fails without touching value when the object was not
  // reached, when a query cannot be served, when the answer is longer than kMaxValueLength,
  // or when timeoutMs ran out (taken unsigned: a negative one waits without limit). At least
  // one query is made, also with 0.
  Status getSharedValue(const String& name, String& value, Integer timeoutMs);

  // The pause between attempts of instances made afterwards; tests shorten it.
  static void setAttemptPause(int ms);
  static int getAttemptPause();

  // The port instances look at: set by setPort, else the one VX_SHARED_VALUES_PORT names, the
  // variable being read once, at the first call.
  static int getPort();
  // The port of instances made afterwards (tests use one of their own); 0 returns to the
  // environment's.
  static void setPort(int port);
  // The port a text of VX_SHARED_VALUES_PORT names: decimal digits only, 1..65535. Null (no
  // variable) gives kDefaultPort; any other text gives it too, with a warning.
  static int portFromText(const char* text);

  ObjectRef remoteDebugger;
};

}  // namespace Debugger

// The holder of the process's instance, made on first use and never deleted.
Global<Debugger::InternalSharedDebugger>* gSharedDebugger();

class SharedDebugger {
 public:
  // Shares the empty text under name.
  static void raiseFlag(const String& name);
  // Success as soon as a value of any content exists under name; the value is dropped.
  static Status waitForFlag(const String& name, Integer timeoutMs);
  static void shareStringValue(const String& name, const String& value);
  static Status getSharedStringValue(const String& name, String& value, Integer timeoutMs);

  // A process id shared as its decimal text.
  static void shareValue(const String& name, const Posix::ProcessId& pid);
  // A value read back from its text form; fails, leaving value alone, when the text does not
  // read as one.
  template <class T>
  static Status getSharedValue(const String& name, T& value, Integer timeoutMs) {
    String text;
    if (getSharedStringValue(name, text, timeoutMs) == STATUS_FAILURE) return STATUS_FAILURE;
    T read{};
    if (!stringToValue(text, read)) return STATUS_FAILURE;
    value = read;
    return STATUS_SUCCESS;
  }
};
