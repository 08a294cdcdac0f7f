#pragma once
// Routes the framework's log lines to a block's Simulink interface, under a handle name.
#include "adapter/Simulink.h"
#include "system/containers/List.h"
#include "system/core/Global.h"
#include "system/core/Log.h"

class LogSimulink {
 public:
  class LogSimulinkDelegate : public Log::DelegateRecord {
   public:
    LogSimulinkDelegate(const String& handle, Simulink* interface) : name(handle), simulink(interface) {}
    // Error, warning, information and debug lines, with single "\n" line ends; others dropped.
    Status write(int level, unsigned flags, const char* text) override;
    // "Error: " or "Warning: " before such lines; no time stamp.
    Status date(int level, unsigned flags) override;
    Status flush() override { return STATUS_SUCCESS; }
    // Registers with the log for the four levels; -1 without an interface.
    Status pushDelegates();

    String name;
    Simulink* simulink;
  };
  using Delegates = List<LogSimulinkDelegate*>;

  // -1 for a null interface or an empty name; else appends a delegate (kept to the process's
  // end) and registers it.
  static Status registerHandle(const String& name, Simulink* simulink);
};

// "LogSimulinkDelegates" in the process's Globals.
Global<LogSimulink::Delegates>& logSimulinkDelegates();
