#pragma once
// The thread that serves an exchanger configured to run in a thread of its own. It runs a sim
// core with a manager of its own (the inner manager), for which the served exchanger plays the
// part of the model: every connection the inner manager makes between one of the served
// exchanger's points and one of its own exchangers (the link to the owning manager) is fused
// into one exchanger-to-exchanger connection, which the slave's model transfers each step.
//
// Threads: the slave thread owns the inner manager's step path. Connections are fused on the
// thread that registers them and reach the slave thread only through the inner manager's
// real-time command queue. Other threads touch the slave through stop() (the run flag) and
// the destructor (which joins).
#include <atomic>
#include <mutex>

#include "exchange/Connection.h"
#include "exchange/SyncExchangerConfig.h"
#include "exchange/sim/SimCore.h"
#include "system/containers/List.h"
#include "system/threads/Atomic.h"
#include "system/threads/Event.h"
#include "system/threads/Thread.h"

namespace Sim {

class Slave : public Thread {
 public:
  // The relay model: transfers every fused connection once per step, in the order they were
  // made.
  class SlaveModel : public Model {
   public:
    SlaveModel() = default;
    // Deletes the fused connections (the slave has ended its thread by then).
    ~SlaveModel() override;
    void step() override;

    // Registering thread: appends the connection to the prepared list and hands the new list
    // to the step thread through manager's queue. Never touches the list the step walks.
    void handOver(SyncExchangerManager& manager, Vexa::ExchangerToExchangerConnection* connection);
    // Slave thread: the fused connections it transfers.
    const List<Vexa::ExchangerToExchangerConnection*>& getConnections() const { return mConnections; }
    // The exchanger the slave serves: its beginning of each step comes before the transfers.
    Vexa::SyncExchanger* mServed = nullptr;
    // Slave thread, before the first step: the values towards the link sent once, so that an
    // asynchronous peer, whose first read waits for a first value, gets one before it reads
    // (the link's lock-step variants hand over their own first value).
    void sendInitialOutputs(const Vexa::SyncExchanger* served);
    // Any thread: how many connections were fused (handed over or not yet).
    int getFusedCount() const;
    // Deletes every fused connection; only once the slave thread has ended and before the
    // groups they count themselves into go.
    void release();

   private:
    // Walked by the step thread only; replaced whole by a queued command.
    List<Vexa::ExchangerToExchangerConnection*> mConnections;
    // The latest prepared version and every connection ever fused (for their deletion).
    mutable std::mutex mPreparedLock;
    List<Vexa::ExchangerToExchangerConnection*> mPrepared;
    List<Vexa::ExchangerToExchangerConnection*> mOwned;
  };

  // The loop control of the slave thread.
  class SimCoreActions {
   public:
    explicit SimCoreActions(Slave* slave) : mSlave(slave) {}
    // Waits until a first connection has been fused or the run flag is cleared.
    void beforeRun();
    bool isRunning() const { return mRunning.get() != 0; }
    // Pauses and ends the inner simulation.
    void afterRun(SimCore& core);

    Atomic mRunning{1};
    Slave* mSlave;
  };

  // The thread's system name starts with this prefix (the object's full name adds a Guid).
  static const char* const NAME_PREFIX;  // "SimCoreSlave"
  // How long the wait for a first connection sleeps between two looks at it, in ms.
  static constexpr int kConnectionWaitMs = 100;

  // owner: the manager that asked for the slave; its step time becomes the slave model's at
  // the start of the run.
  Slave(Vexa::SyncExchanger* exchanger, const Vexa::ExecutionMode& mode, const ThreadMode& threadMode,
        SyncExchangerManager* owner = nullptr);
  // Ends the inner simulation, clears the run flag, joins the thread, then deletes the inner
  // manager and the fused connections. When the thread never ran, the served exchanger is
  // uninitialised here instead of on it.
  ~Slave() override;

  // Clears the run flag and makes the inner step's waits give up; the loop ends after the step
  // under way and the slave thread ends the inner simulation.
  void stop();
  // The slave's end of the link to the owner, made by the inner manager; null when it cannot.
  Vexa::SyncExchanger* createLink(const List<String>& id);
  // Starts the thread, once, with the system's 1 MiB stack.
  void startOnce();
  SyncExchangerManager* getManager() const { return mSimCore.getManager(); }
  const String& getSlaveName() const { return mName; }
  const Vexa::ExecutionMode& getExecutionMode() const { return mMode; }
  SlaveModel& getSlaveModel() { return mSlaveModel; }
  Vexa::SyncExchanger* getExchanger() const { return mExchanger; }
  // The slave's end of the link (made by createLink), and the owner's end it is paired with
  // (in the owner's manager); null before the link is made.
  Vexa::SyncExchanger* getLink() const { return mLink; }
  Vexa::SyncExchanger* getOwnerEndOfLink() const;
  bool isRunFlagSet() const { return mActions.isRunning(); }
  // Steps the slave loop has run (read at the end of a run).
  U64 getStepsCount() const { return mSimCore.getMonitor().getStepsCount(); }

  // The inner manager's data-point query: the served exchanger's point of the opposite
  // direction (what the inner manager reads is what the served exchanger outputs).
  Vexa::DataPoint::QueryResult requestDataPoint(const String& name, Vexa::InOrOut::Type direction);
  // The inner manager's connection registration: fuses the connection with the matching one
  // of the served exchanger and deletes both singles. Always 0 (the connection is taken).
  Status newConnectionMade(const Vexa::ConnectionPoint& point, Vexa::Connection* connection,
                           Vexa::InOrOut::Type direction);

 protected:
  Status body() override;

 private:
  Vexa::SyncExchanger* mExchanger;
  Vexa::SyncExchanger* mLink = nullptr;
  Vexa::ExecutionMode mMode;
  SyncExchangerManager* mOwner;
  String mName;
  SlaveModel mSlaveModel;
  SimCoreActions mActions{this};
  // Set by a fused connection and by stop: ends the wait for a first connection at once.
  Event mWake{false, false};
  std::atomic<bool> mStarted{false};
  std::atomic<bool> mBodyRan{false};
  SimCore mSimCore;
};

}  // namespace Sim
