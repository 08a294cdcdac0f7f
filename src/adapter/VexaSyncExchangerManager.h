#pragma once
// The executive's way into the data-exchange layer: the process's one adapter, which joins the
// node's object root, owns the process's `SyncExchangerManager` under it, answers the
// manager's data-point queries from the model's registry, loads the connection files of the
// working folder when the simulation starts and runs the step halves around every model step.
// The executive drives it through the C functions "VexaSyncExchangerManager_*" declared with
// the executive's other neighbours (rtbase/Neighbours.h).
#include "exchange/DataPointQueryResult.h"
#include "exchange/InOrOut.h"
#include "exchange/SimCoreAdapter.h"
#include "infrastructure/GlobalRoot.h"
#include "system/containers/List.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Types.h"
#include "system/text/Path.h"
#include "system/text/String.h"

class MasterRoot;
class RodiZoModel;
struct OverrunStats;
namespace Vexa {
class Connection;
class ConnectionPoint;
}  // namespace Vexa

// Display names of the simulation modes, indexed by the mode (0 to 4).
struct SyncExhchangerManagerInfo {
  static const char* const SimModeInfo[5];
};

class VexaSyncExchangerManager : public BaseSimCoreAdapter {
 public:
  using OverrunCallback = void (*)();

  VexaSyncExchangerManager();
  ~VexaSyncExchangerManager() override;

  // Joins the node root, makes the manager "sync_exchanger_manager" under it and subscribes
  // the root to pause and resume; -1 when there is no root to join.
  Status initialize();
  // The manager leaves the tree and goes; the root's owner's stop is cleared and the root is
  // released.
  void uninitialize();
  // The stop a write of 2 into the root's "state" calls while this model holds the root
  // (MasterRoot::setOwnerStop): kept for a root joined later, set on the one joined already.
  void setRootStop(void (*stop)());
  // Loads the connection files, sets the step time and begins the simulation.
  void beginSimulation();
  void endSimulation();
  int onBeforeStep();
  void onBeforeStepNoWait();
  void onWaitBeforeNextStep();
  // The output half; 0 (the C entry answers 1, which is what the executive relies on).
  int onAfterStep();
  void setRunning(bool running, unsigned long long time);
  // 1 when the point was added, 0 otherwise (the registry's answer).
  int registerModelDataPoint(const char* name, void* address, const char* typeName, Vexa::InOrOut::Type direction,
                             int count);

  // The manager's delegates: points the model registered, then its parameters (in) or its
  // acquisition sources (out). The model never takes a connection itself: -1.
  Vexa::DataPoint::QueryResult getDataPoint(const String& name, Vexa::InOrOut::Type direction) const;
  Status connectionRegistration(const Vexa::ConnectionPoint& point, Vexa::Connection* connection,
                                Vexa::InOrOut::Type direction);

  void onOverrunDetected(OverrunStats* stats);
  // Every raise of the manager's overrun event then calls callback; null subscribes nothing.
  void registerSyncExchangerOnOverrunDetectedCallBack(OverrunCallback callback);

  // The connection files of the working folder: "connections_dib_ios*.vexa" by name, then
  // "connections.vexa", then "connections.json". No failure reaches the caller.
  void initializeConnections();
  // Appends the names of folder's files matching pattern (one wildcard) to found.
  static void getConnectionFiles(const char& wildcard, const String& pattern, const Path& folder, List<String>& found);

  // Seconds to the manager's nanoseconds; false (nothing set) when the step is not a positive
  // number of nanoseconds below 2^32.
  static bool toNanoseconds(double seconds, unsigned int& ns);

  Vexa::SharedPtr<BaseGlobalRoot> mGlobalRoot;
  RodiZoModel* mModel;
  Integer mSimulationMode;
  bool mVynMode;
  OverrunCallback mOnOverrunDetected;
  void (*mRootStop)() = nullptr;

 private:
  // The joined root as a master root; null before initialize and after uninitialize.
  MasterRoot* masterRoot() const;
};

// The process's adapter; null until VexaSyncExchangerManager_SystemInitialize.
VexaSyncExchangerManager* getVexaSyncExchangerManager();
