#pragma once
// What a simulation core (the model's adapter in the model executable) does with the process's
// manager: it keeps the model's base step, reads connection files, creates, initialises and
// starts one exchanger per record in priority order, registers each record's connections and
// raises the model's pause and resume events.
#include "exchange/InOrOut.h"
#include "exchange/SyncExchangerConnections.h"
#include "system/containers/List.h"
#include "system/core/Types.h"
#include "system/text/Path.h"
#include "system/text/String.h"

class SyncExchangerManager;

class BaseSimCoreAdapter {
 public:
  BaseSimCoreAdapter() = default;
  // The manager and its exchangers are not the adapter's.
  virtual ~BaseSimCoreAdapter();

  // Registers each definition with the record's exchanger in that direction (the process
  // point's). A point no lookup knows is skipped with a message; a failed registration makes
  // the result -1 once every definition was tried.
  virtual Status loadConnections(const SyncExchangerConnections& record, List<ConnectionDefinition> definitions,
                                 Vexa::InOrOut::Type direction);
  // The record's inputs, then (unless they failed) its outputs.
  virtual Status loadSyncExchangerConnections(const SyncExchangerConnections& record);
  // Everything one connection file describes; format is "text", "json", "mat" or "tiny_bin".
  // -1 for a missing or undecodable file, or when any record's connections failed.
  virtual Status loadSyncExchangerConnections(const Path& path, const String& format);
  // The record's exchanger exists, is initialised from its configuration file and started;
  // an exchanger already registered under the identifier is left as it is.
  virtual Status createExchanger(const SyncExchangerConnections& record);

  void setTimeStep(double& seconds) { timeStep = seconds; }
  // "ModelResumed" with the step in nanoseconds as text; "ModelPaused" with an empty text.
  void setModelResumed();
  void setModelPaused();

  // Set by the derived adapter; not owned.
  SyncExchangerManager* syncExchangerManager = nullptr;
  // When set, a load asks it while it reads the file, before each record and each connection,
  // and gives up (-1) once it answers non-zero: a process told to stop is not held by a large
  // connection file.
  int (*loadAbandoned)() = nullptr;
  // Seconds.
  double timeStep = 5e-05;

 protected:
  // Whether the load is to give up now; said once.
  bool abandoned();
  bool abandonReported = false;
};
