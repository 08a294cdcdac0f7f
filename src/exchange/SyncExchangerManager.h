#pragma once
// The I/O manager of a simulation: it makes the process's exchangers by type through the
// factory registry (or a driver library named after the type), keeps them by unique id and in
// priority order, initialises them from their configuration, runs the step protocol over them
// and their connections, and carries the real-time command queue through which other threads
// change what the step thread uses. A root holds it as "sync_exchanger_manager".
//
// Thread rules, in one place: the step thread reads mExchangersByPriority, the connection
// lists, the groups and the event callback lists without a lock; every other thread changes
// them only by queuing a command (mRTCommandLock serialises the queuing threads), which the
// step thread executes at the start of its next step, or the queuing thread itself while the
// model is not running (mRunning 0) and no step phase is under way (enterStepPlace).
// mExchangersLock guards mExchangersById and the creation reservations; it is never taken by
// the step thread.
#include <atomic>
#include <new>

#include "exchange/ConnectionsOptimizer.h"
#include "exchange/DataPointQueryResult.h"
#include "exchange/DriverInterface.h"
#include "exchange/InOrOut.h"
#include "exchange/SyncExchanger.h"
#include "exchange/SyncExchangerConfig.h"
#include "framework/object/Object.h"
#include "framework/reflection/SystemEnums.h"
#include "system/containers/Delegate.h"
#include "system/containers/HashMap.h"
#include "system/containers/Link.h"
#include "system/containers/List.h"
#include "system/containers/ListMap.h"
#include "system/containers/Pair.h"
#include "system/containers/SharedPtr.h"
#include "system/text/Path.h"
#include "system/threads/Atomic.h"
#include "system/threads/Lock.h"
#include "system/threads/LockFreeQueue.h"

namespace Vexa {
class Connection;
class ConnectionPoint;
namespace Modifiers {
class Modifier;
}
// A change prepared on a non-real-time thread, executed on the thread that serves the queue.
class SyncExchangerCommand;
}  // namespace Vexa
namespace Sim {
class Slave;
}
class DeferredDelegates;
class SyncExchangerManager;
class SyncExchangerManagerTranslator;
// A direct raiser of one event: calls its callbacks on the raising thread.
template <class T>
class EventRTRaiser;

// The factory of one exchanger type. Factories are stateless, made once and never freed.
class SyncExchangerAbstractFactory {
 public:
  virtual ~SyncExchangerAbstractFactory() = default;
  // A new exchanger for the identifier, owned by the caller; null when it cannot (the factory
  // says why).
  virtual Vexa::SyncExchanger* create(SyncExchangerManager* manager, const List<String>& id) = 0;
};

// The factory of an exchanger class constructed from its identifier.
template <class Exchanger>
class SyncExchangerFactory : public SyncExchangerAbstractFactory {
 public:
  Vexa::SyncExchanger* create(SyncExchangerManager*, const List<String>& id) override {
    return new (std::nothrow) Exchanger(id);
  }
};

namespace Vexa {
struct SyncExchangerPriorities {
  // The type's row of the priority table, else the "default" row (50). Case-sensitive.
  static unsigned int getSyncExchangerPriority(const String& type);
};
}  // namespace Vexa

class SyncExchangerManager : public Object {
 public:
  // "sync_exchanger_manager": the manager's name under its root.
  static const char* const BASE_NAME;
  // "DAZ_DISABLE_OPTIMIZE_CONNECTION": connection optimisation is off only when the variable
  // is exactly DISABLE_OPTIMIZE_CONNECTION_VALUE ("1").
  static const char* const DISABLE_OPTIMIZE_CONNECTION;
  static const char* const DISABLE_OPTIMIZE_CONNECTION_VALUE;

  using DataPointQuery = Delegate<Vexa::DataPoint::QueryResult(const String&, Vexa::InOrOut::Type)>;
  using ConnectionRegistration =
      Delegate<Status(const Vexa::ConnectionPoint&, Vexa::Connection*, Vexa::InOrOut::Type)>;
  using FactoryMap = ListMap<String, SyncExchangerAbstractFactory*>;
  // Makes an exchanger for the identifier, owned by the caller; null when it cannot.
  using ExchangerCreator = Vexa::SyncExchanger* (*)(const List<String>& id);

  // Real-time handler kinds; there is one.
  enum RT_EVENT : int { RT_EVENT_STEP = 0, RT_EVENT_COUNT };
  using RTHandler = Pair<void (*)(void*), void*>;

  // An event's callbacks in call order and its payload type (null: no payload). Defined with
  // the event registry.
  struct EventCallback;
  class CallbackList;

  SyncExchangerManager();
  SyncExchangerManager(const SyncExchangerManager&) = delete;
  SyncExchangerManager& operator=(const SyncExchangerManager&) = delete;
  // Deletes the slaves, connections and exchangers (each after its translator), the
  // translator, the queued commands and the events.
  ~SyncExchangerManager() override;

  const Descriptor* getDescriptor() const override;
  // "SyncExchangerManager": the methods "getCurrentThreadMode", "requestSyncExchanger" and
  // "raiseEvent".
  static const Descriptor* getClassDescriptor();

  // ---- factory registry (process-wide, in Globals under "gSyncExchangerFactoryList")
  // The registry; null when the process has no Globals.
  static FactoryMap* smFactories();
  // Stores factory under type; a replaced factory is kept (never freed: a thread may still
  // hold it).
  static void registerSyncExchangerFactory(const String& type, SyncExchangerAbstractFactory* factory);
  // A factory that calls create; for test and demo exchangers.
  static void registerExchangerType(const String& type, ExchangerCreator create);

  // How long one call of the manager or of its translator that must reach other processes
  // (creating a subsystem exchanger, connecting pairs named on other servers, the loads of a
  // start-up) may wait on them in all; a peer that never answers fails that call once it is
  // spent, and the rest of the process goes on. 30 s unless set (tests shorten it).
  static constexpr int PEER_WAIT_LIMIT_MS = 30000;
  static int getPeerWaitLimit();
  // ms 0 or less restores the default.
  static void setPeerWaitLimit(int ms);
  // The factory of type, loading "<executable folder>/Drivers/lib<type>.so" when none is
  // registered and the type may name a library; null when none.
  static SyncExchangerAbstractFactory* getSyncExchangerFactory(const String& type);
  // The library's start-up registrations, run once when it is loaded: the manager's enum, the
  // exchanger types built into the library (returned, in registration order), then the
  // descriptors of the manager and its translator.
  static List<String> registerLibraryTypes();
  // Whether type may name a driver library: letters, digits and "_" only, not empty.
  static bool isDriverLibraryType(const String& type);

  // ---- identifiers and creation
  // The text split at every ";".
  static List<String> getExchangerID(const String& text);
  // The registered exchanger of that unique id, else a new registered one; null when it
  // cannot be made. Two threads asking for one id get one exchanger: the second waits for
  // the first's creation.
  Vexa::SyncExchanger* createSyncExchanger(const List<String>& id);
  // A new exchanger with its translator "<unique id>/translator" under this manager; not
  // registered.
  Vexa::SyncExchanger* createNewSyncExchanger(const List<String>& id);
  Vexa::SyncExchanger* getSyncExchanger(const List<String>& id);
  // 0 when an exchanger was destroyed (its translator leaves the tree with it), -1 when none
  // is registered under the id. A slave serving it is ended and joined first.
  Status destroySyncExchanger(const List<String>& id, const bool& uninitialize);
  // Reflected: success when an exchanger of that id exists or could be made. For a pairing
  // type ("subsystem", "slave", "slave_async") only a connecting side's request list of five
  // or more elements is taken (-1 otherwise, nothing made).
  Status requestSyncExchanger(const List<String>& id);
  // The reflected methods count themselves while they run: an owner that has taken the manager
  // from the root waits for the calls already begun before deleting it. False when some call
  // still runs after `limitMs`.
  bool waitForCallsToEnd(int limitMs) const;
  // How long an owner ending its manager waits for the remote calls that found it.
  static constexpr int CALLS_END_LIMIT_MS = 10000;
  // Ends a manager that other processes reach through the root whose command queue is
  // rootQueue (null: none): it leaves the root at once, and is deleted once the commands queued
  // before then have run and the reflected calls already begun have ended. A peer's request
  // may be running on that queue's thread while the owner closes; deleting the manager under
  // it would leave the call in freed memory. A manager still in use after limitMs is kept,
  // never deleted, and reported (false). Once stopTest answers non-zero the process is ending:
  // what would outlive it (its threads, the exchangers that hold more than its memory) is ended
  // as before, and the rest, memory the process's end takes back at once, is left to that end
  // (freeing a large connection file's exchangers one by one took seconds).
  static bool deleteWhenUnreached(SyncExchangerManager* manager, DeferredDelegates* rootQueue,
                                  int limitMs = CALLS_END_LIMIT_MS);
  // The exchangers in step order (step thread, or any thread while the model does not run).
  const List<Vexa::SyncExchanger*>& getExchangersByPriority() const { return mExchangersByPriority; }
  Status getSyncExchangersTranslators(ListMap<String, String>& out);
  // The connection lists the step walks (step thread, or any thread while the model does not run).
  const List<Vexa::Connection*>& getInputConnections() const { return mInputConnections; }
  const List<Vexa::Connection*>& getOutputConnections() const { return mOutputConnections; }
  // How many connections the step's list of direction holds: what the next step walks (any
  // thread; a list change queued for the step thread counts once the step thread took it).
  Integer getPlacedConnectionCount(Vexa::InOrOut::Type direction);

  // ---- initialisation
  void initialize(const DataPointQuery& query, const ConnectionRegistration& registration, const ThreadMode& mode,
                  const String& namePrefix);
  // The configuration a ".json" or ".vexa" file (any case) holds, owned by the caller; null
  // for another extension, a file that does not decode or one of another class.
  static Vexa::SyncExchangerConfig* getDecodedConfig(const Path& path);
  Status initializeSyncExchanger(Vexa::SyncExchanger*& exchanger, const Path& configFile);
  Status initializeSyncExchanger(Vexa::SyncExchanger*& exchanger, const Vexa::SyncExchangerConfig* config);
  Status initializeDependentSyncExchangers(Vexa::SyncExchanger& exchanger);
  // Execution mode 2: a slave thread serves the exchanger; exchanger becomes the slave's end
  // of the link (null when it cannot be made).
  Status initializeSlave(Vexa::SyncExchanger*& exchanger, const Vexa::SyncExchangerConfig* config,
                         const Vexa::ExecutionMode& mode);
  // Registers one connection an exchanger asks for with a dependent exchanger.
  Status registerDependentConnection(const Vexa::BasicConnectionInfo& info);

  Status setThreadMode(ThreadMode mode);
  // Reflected: the first word of the thread mode.
  Status getCurrentThreadMode(ThreadModes* out);
  const String& getNamePrefix() const { return mNamePrefix; }
  SyncExchangerManagerTranslator* getTranslator() const { return mTranslator.edit(); }
  Vexa::SyncExchanger* getClockExchanger() const { return mClockExchanger; }
  bool areConnectionsDone() const { return mConnectionsDone.load(std::memory_order_acquire); }
  void setConnectionsDone() { mConnectionsDone.store(true, std::memory_order_release); }
  bool isOptimizeConnectionsEnabled() const { return mOptimizeConnections; }
  void setSimulationMode(SEM_SimulationMode mode) { mSimulationMode = mode; }
  SEM_SimulationMode getSimulationMode() const { return mSimulationMode; }
  static SyncExchangerManager* getManagerForSlave(Sim::Slave* slave);
  const List<Sim::Slave*>& getSlaves() const { return mSlaves; }
  // The step time in nanoseconds (a slave's loop runs at its owner's).
  U32 getStepTime() const { return mStepTime; }
  // Replace the model's two delegates (a slave puts its own in place after initialize).
  void setDataPointQuery(const DataPointQuery& query) { mDataPointQuery = query; }
  void setConnectionRegistration(const ConnectionRegistration& registration) { mConnectionRegistration = registration; }

  // ---- simulation lifecycle
  // Starts the exchanger once: queued, and run at once while the model does not run.
  Status startSyncExchanger(Vexa::SyncExchanger& exchanger);
  void beginSimulation();
  void endSimulation();
  void setRunning(bool running, unsigned long long time);
  bool isRunning() const { return mRunning.get() != 0; }
  void clearAllConnections();

  // ---- connections between the process's data points and the exchangers' points
  // Joins dataInProcess (direction is the process side's) to dataInExchanger of the exchanger
  // exchangerId, element run by element run, through the modifier; with a non-empty
  // otherExchangerId the exchanger side is on that exchanger, seen with otherDirection.
  // 0 when every pair got its connection or the same registration was made before, else -1
  // (connections made for earlier pairs stay).
  Status registerConnection(const String& dataInProcess, const List<String>& exchangerId,
                            const String& dataInExchanger, Vexa::InOrOut::Type direction,
                            const Vexa::Modifiers::Modifier& modifier, Vexa::DataPoint::TaggedData* processTag,
                            Vexa::DataPoint::TaggedData* exchangerTag, const List<String>& otherExchangerId,
                            Vexa::InOrOut::Type otherDirection);
  Status registerConnection(const String& dataInProcess, const List<String>& exchangerId, Vexa::InOrOut::Type direction,
                            const String& dataInExchanger, const List<String>& otherExchangerId,
                            Vexa::InOrOut::Type otherDirection);
  Status registerConnection(const String& dataInProcess, const List<String>& exchangerId,
                            const String& dataInExchanger, Vexa::InOrOut::Type direction);
  // direction: 0 input, 1 output.
  Status remoteRegisterConnection(const String& dataInProcess, const List<String>& exchangerId,
                                  const String& dataInExchanger, int direction);
  // modifier: the JSON form of a modifier; empty for none. -1, without a message, when the
  // text is not a modifier.
  Status remoteRegisterConnectionWithModifier(const String& dataInProcess, const List<String>& exchangerId,
                                              const String& dataInExchanger, int direction, const String& modifier);
  // Removes every connection of that registration; -1 when it is not registered.
  Status unregisterConnection(const String& dataInProcess, const List<String>& exchangerId,
                              const String& dataInExchanger, Vexa::InOrOut::Type direction);
  // Drops these connections from their registrations, and the registrations left without any
  // (their exchanger is being destroyed with them).
  void forgetRegistrationsOf(const List<Vexa::Connection*>& removed);
  // Takes the connection out of the step's lists; it is deleted once the step no longer uses it.
  void removeConnection(Vexa::Connection* connection, Vexa::InOrOut::Type direction);
  void removeSinkConnection(Vexa::Connection* connection, Vexa::InOrOut::Type direction);
  // What became of a connection handed to addConnection.
  enum class Placement {
    // In the step's lists (or a sink's transfer handler), or with a handler: the manager keeps it.
    PLACED,
    // The model's registration took it (a slave fuses and deletes it): nothing here may keep it.
    TAKEN,
    // Nowhere it could be transferred (a sink without handler): deleted.
    REFUSED,
    // Its lists' edits could not be made (no memory, said): deleted, nothing listed.
    UNLISTED,
  };
  // Hands a new connection to the handlers, else to the model's registration, else to the
  // step's lists (a sink's connection to its transfer handler).
  Placement addConnection(const Vexa::ConnectionPoint& processPoint, Vexa::Connection* connection,
                          Vexa::InOrOut::Type direction);
  // REFUSED, and nothing placed, when the connection's destination holds no transfer handler;
  // UNLISTED when the edits of its lists could not be made.
  Placement addSinkConnection(Vexa::Connection* connection, Vexa::InOrOut::Type direction);
  // Before the first connection of a lower exchanger priority; equal priorities in arrival order.
  static void insertPriorityBased(List<Vexa::Connection*>& list, Vexa::Connection* connection);
  // The model's point (or a driver-interface point when the identifier names one, its braces
  // naming the exchanger); an empty point when nobody knows it.
  Vexa::ConnectionPoint getDataPointInstance(const DataPointInfo& point, Vexa::InOrOut::Type direction);
  Vexa::ConnectionPoint getConnectionPointInProcess(const DataPointInfo& point, Vexa::InOrOut::Type direction);
  Vexa::ConnectionPoint getConnectionPointInDriverInterface(const DataPointInfo& point, Vexa::InOrOut::Type direction);
  // The secondary lookups in order, then the model's query; an empty result when none answers.
  Vexa::DataPoint::QueryResult getQueryResultInProcess(const DataPointInfo& point, Vexa::InOrOut::Type direction);
  // A lookup bound to no exchanger: it stays until the lookups are cleared.
  void addSecondaryDataPointLookup(const DataPointQuery& lookup) {
    mSecondaryDataPointLookups.pushBackItem(Pair<const Vexa::SyncExchanger*, DataPointQuery>(nullptr, lookup));
  }
  void clearAllSecondaryDataPointLookup();
  // Whether a secondary lookup calls a member of object.
  bool hasSecondaryDataPointLookupOf(const void* object) const {
    for (const auto& lookup : mSecondaryDataPointLookups)
      if (lookup.value.isBoundTo(object)) return true;
    return false;
  }
  void addConnectionHandler(const ConnectionRegistration& handler) { mConnectionHandlers.pushBackItem(handler); }
  // The connections of one registration key, in creation order; null when not registered.
  const List<Vexa::Connection*>* getRegisteredConnections(const String& key) const;
  static String getRegistrationKey(const String& dataInProcess, const List<String>& exchangerId,
                                   const String& dataInExchanger);
  DriverInterfaceManager& getDriverInterfaces() { return mDriverInterfaces; }
  // Merges connections of one kind into consolidated ones where the creators offer them; off
  // when DAZ_DISABLE_OPTIMIZE_CONNECTION is "1". -1, nothing merged, while the model runs.
  // postConnectionsDone runs it.
  Status optimizeAllConnections();

  // ---- real-time command queue
  // Takes the command; callers hold mRTCommandLock. Waits while 33 commands are in flight.
  void queueRTCommandAsync(Vexa::SyncExchangerCommand* command);
  // Takes mRTCommandLock, queues, and serves the queue in this thread when the model does
  // not run.
  void queueRTCommand(Vexa::SyncExchangerCommand* command);
  // Executes every waiting command in order (the serving thread only).
  void processRTCommands();
  // Deletes every executed command (queuing side).
  void cleanupRTCommands();
  // Commands queued and not yet deleted; any thread.
  int getRTCommandsInFlight() const;
  // Returns once every command queued before the call has been executed (serving them in this
  // thread while the model does not run). Not on the serving thread.
  void waitForRTCommandsExecuted();
  // Serves every waiting command in this thread: for the thread that owns the step path while
  // it does not step yet (a slave waiting for its first connection).
  void waitForRTCommandsServedHere();
  // Takes the step thread's place, to serve the queue or change a list the step walks, while
  // the model does not run: once no step phase is under way (waiting for the one under way to
  // end), true, and the step phases wait until leaveStepPlace. False, and nothing taken, while
  // the model runs: the step thread serves what is queued. Any non-real-time thread.
  bool enterStepPlace();
  void leaveStepPlace();
  // processRTCommands in the step thread's place; false when the model runs.
  bool serveInPlaceOfStep();
  // Prepares an edit of the input (INPUT) or output connection list on its latest prepared
  // version and queues it; the policies are those of exchange/SyncExchangerCommands.h. -1 when
  // the edit changes nothing: nothing is queued, nothing deleted.
  template <class Policy>
  Status queueConnectionListEdit(Vexa::InOrOut::Type direction, Vexa::Connection* connection,
                                 Vexa::Connection* replacement = nullptr);

  // ---- events
  Vexa::SharedPtr<CallbackList> registerEvent(const String& name, const Descriptor* payloadType);
  template <class T, class C>
  Status registerCallback(const String& name, C* object, void (C::*method)(T*), short priority);
  template <class T>
  Status registerEventRTRaiser(EventRTRaiser<T>& raiser, const String& name);
  // Withdraws every callback bound to object (an exchanger being destroyed).
  void unregisterCallbacks(const void* object);
  // Reflected: queues the event with a text payload.
  Status raiseEvent(const String& name, const String& value);
  template <class T>
  Status raiseEventEx(const String& name, const T& value);
  void registerRTHandler(RT_EVENT event, void (*function)(void*), void* data);

  // ---- step protocol (step thread)
  Status waitForNextStep();
  void beginNextStep();
  void executeInputs();
  void executeOutputs();
  // The model made all its connections: merges those of one kind (optimizeAllConnections),
  // then tells every exchanger.
  void postConnectionsDone();
  // Asked while the connections are merged: once it answers non-zero (the model stops) the
  // kinds not merged yet stay as they are. Null: never.
  int (*stopTest)() = nullptr;
  void setIOSendAtStepEnd(bool atStepEnd);
  void setStepTime(unsigned int ns);
  void setStepTime(unsigned int stepTime, unsigned int simulationTime);
  void raiseEventTimeStepChanged();
  // The step times now (any thread).
  StepTimings getStepTimings() const;
  // Asks exchangers blocked in a wait to give up (endSimulation); cleared by beginSimulation.
  // Returns once no other thread is inside a step phase.
  void requestStop();
  void clearStopRequest();
  bool isStopRequested() const { return mStopRequested.load(std::memory_order_acquire); }

 private:
  friend class SyncExchangerManagerTranslator;
  struct ExchangerListCommand;
  // Inserts into the prepared step list by priority and hands it to the step thread.
  void insertByPriority(Vexa::SyncExchanger* exchanger);
  Status addCallback(const String& name, const Descriptor* payloadType, const EventCallback& callback);
  Status raiseEventInstance(const String& name, const Instance& value);
  // The serving side of the queue, taken by one thread at a time; the step thread skips a
  // step's serving rather than wait.
  bool tryServeRTCommands();
  // The edits of one change of a sink's lists, each made ready (its command allocated, its
  // copy of the list prepared) before any is queued: a change is queued whole or not at all.
  struct ListEdits;
  // Adds to edits an edit of a list a sink's transfer walks, prepared on its latest prepared
  // version (shadow, or what an earlier edit of the same change makes of it); the command,
  // filed under label, deletes the connection at its clean-up only when owns is set. An edit
  // that changes nothing is left out; false when its command could not be made.
  template <class Policy>
  bool prepareListEdit(ListEdits& edits, List<Vexa::Connection*>& target, List<Vexa::Connection*>& shadow,
                       Vexa::Connection* connection, Vexa::Connection* replacement, bool owns, const char* label);
  // Queues the prepared edits in their order and moves each shadow on (under mRTCommandLock).
  void queueListEdits(ListEdits& edits);
  // An addition made in place in both target and shadow, without a command, when the model
  // does not run and every queued command was executed (under mRTCommandLock). False when the
  // command road must be taken.
  template <class Policy>
  bool addInPlaceWhileStopped(List<Vexa::Connection*>& target, List<Vexa::Connection*>& shadow,
                              Vexa::Connection* connection);
  // The latest prepared version of a transfer handler's list (under mRTCommandLock).
  List<Vexa::Connection*>& handlerListShadow(List<Vexa::Connection*>* list);
  // The edits that take one sink out of its handler's list, and out of the output list or
  // in favour of the handler's next one there; its handler's edit deletes it (under
  // mRTCommandLock). False, with nothing queued and both lists as they were, when one of them
  // could not be made.
  bool queueSinkRemoval(List<Vexa::Connection*>& handlerList, Vexa::Connection* connection);
  // The same for every sink of the exchanger's groups, in whatever handler; appends them to
  // removed, which does not own them (under mRTCommandLock).
  void queueSinkRemovalsOf(const Vexa::SyncExchanger* exchanger, List<Vexa::Connection*>& removed);
  // Every sink of the exchanger's groups (of every exchanger for null), with the list of the
  // handler it is in (under mRTCommandLock).
  List<Pair<List<Vexa::Connection*>*, Vexa::Connection*>> sinksOf(const Vexa::SyncExchanger* exchanger);
  // Every sink out of its handler's list and the output list, each deleted once; the step
  // thread must no longer run.
  void removeAllSinks();
  // The process ends: its slaves, sinks and the exchangers that hold more than its own memory
  // are ended; what is left is memory only, kept to the process's end.
  void endForProcessEnd();
  // The registration key's share of a consolidated connection taken out: the connection is made
  // again for the other registrations it stands for and put in its place. False when it stands
  // for this registration alone (or is no consolidated one): the caller removes it.
  bool takeOutOfMerge(const String& key, Vexa::Connection* connection, Vexa::InOrOut::Type direction);
  // removeConnection and removeSinkConnection; false when a sink's removal was refused for want
  // of memory (the connection is still listed and transferred).
  bool takeOutConnection(Vexa::Connection* connection, Vexa::InOrOut::Type direction);
  bool takeOutSinkConnection(Vexa::Connection* connection, Vexa::InOrOut::Type direction);
  // Each registration whose connections were merged names the consolidated connection instead.
  void recordMerges(List<ConnectionsOptimizer::Merge>& merges);

  // Real-time handlers per RT_EVENT; nothing calls them.
  List<RTHandler> mRTHandlers[RT_EVENT_COUNT];
  DataPointQuery mDataPointQuery;
  ConnectionRegistration mConnectionRegistration;
  // The lookups of exchangers that serve others, by the exchanger they call: they leave with it.
  List<Pair<const Vexa::SyncExchanger*, DataPointQuery>> mSecondaryDataPointLookups;
  List<ConnectionRegistration> mConnectionHandlers;
  String mNamePrefix;
  ThreadMode mThreadMode;
  // Owns the exchangers, in creation order; guarded by mExchangersLock. Hashed: a file of many
  // records makes as many exchangers, each found and added in constant time.
  HashMap<String, Vexa::SyncExchanger*> mExchangersById;
  // The same exchangers, highest priority first, equal priorities in creation order. Read by
  // the step thread without a lock; changed only through a command while the model runs.
  List<Vexa::SyncExchanger*> mExchangersByPriority;
  // The latest prepared version of mExchangersByPriority, under mRTCommandLock.
  List<Vexa::SyncExchanger*> mExchangersByPriorityShadow;
  Lock mExchangersLock;
  // Unique ids being made right now (under mExchangersLock); a second creator of one waits.
  List<String> mCreationsInProgress;
  Vexa::SyncExchanger* mClockExchanger = nullptr;
  U32 mStepTime = 0;
  U32 mSimulationTime = 0;
  Atomic mRunning;
  List<Vexa::Connection*> mInputConnections;
  List<Vexa::Connection*> mOutputConnections;
  // The latest prepared versions of the two lists, under mRTCommandLock.
  List<Vexa::Connection*> mInputConnectionsShadow;
  List<Vexa::Connection*> mOutputConnectionsShadow;
  HashMap<String, List<Vexa::Connection*>> mRegisteredConnections;
  // The working direction of each registration key: a removal takes it from the list it is in.
  HashMap<String, Vexa::InOrOut::Type> mRegisteredDirections;
  // The consolidated connections of optimizeAllConnections, each with the registration key of
  // every connection it replaced (in the merge's order; empty for a connection of none).
  struct MergedRegistrations {
    ConnectionsOptimizer::Merge merge;
    List<String> keys;
  };
  List<MergedRegistrations> mMerged;
  // Latest prepared versions of the transfer handlers' core lists, under mRTCommandLock.
  ListMap<List<Vexa::Connection*>*, List<Vexa::Connection*>> mHandlerListShadows;
  DriverInterfaceManager mDriverInterfaces{
      DriverInterfaceManager::ExchangerLookup(this, &SyncExchangerManager::getSyncExchanger)};
  List<Sim::Slave*> mSlaves;
  SEM_SimulationMode mSimulationMode = SEM_SimulationMode::Not_Set;
  bool mOptimizeConnections = true;
  ListMap<String, Vexa::SharedPtr<CallbackList>> mEvents;
  std::atomic<bool> mConnectionsDone{false};
  // Commands queued and not yet deleted.
  int mExecutedRTCommandCount = 0;
  LockFreeQueue<Vexa::SyncExchangerCommand*> mRTCommands;
  LockFreeQueue<Vexa::SyncExchangerCommand*> mExecutedRTCommands;
  Lock mRTCommandLock;
  std::atomic<bool> mStopRequested{false};
  // Between beginSimulation and endSimulation: an exchanger made meanwhile starts at once.
  std::atomic<bool> mSimulationBegun{false};
  mutable std::atomic<int> mCallsInProgress{0};
  // One reflected call in progress, for waitForCallsToEnd.
  class CallInProgress {
   public:
    explicit CallInProgress(std::atomic<int>& count) : mCount(count) { mCount.fetch_add(1, std::memory_order_acq_rel); }
    ~CallInProgress() { mCount.fetch_sub(1, std::memory_order_acq_rel); }
    CallInProgress(const CallInProgress&) = delete;
    CallInProgress& operator=(const CallInProgress&) = delete;

   private:
    std::atomic<int>& mCount;
  };
  // Nodes of deleted commands, reused for the next ones (under mRTCommandLock).
  LockFreeQueue<Vexa::SyncExchangerCommand*> mFreeRTCommandNodes;
  // Commands queued since construction (under mRTCommandLock).
  unsigned long long mRTCommandsQueued = 0;
  // Written by the serving thread: a cache line away from what the queuing threads write.
  // Whether a thread is executing queued commands right now.
  alignas(64) std::atomic<bool> mServingRTCommands{false};
  // Commands executed since construction.
  std::atomic<unsigned long long> mRTCommandsExecuted{0};
  // The thread inside a step phase, else null: a stop request waits for it to leave.
  std::atomic<const void*> mStepThread{nullptr};
  // The hand-over between the step thread and the threads that act in its place while the
  // model does not run. Each side announces itself, then looks at the other (sequentially
  // consistent, so at least one of two that meet sees the other): an actor counts itself in
  // mOffStepActors and backs off when the model runs or a phase is under way; a phase marks
  // mStepThread and waits while actors are in, unless mStepOwnsLists: a resume sets it once
  // the actors that came before it have left, and any later one sees the model running.
  std::atomic<int> mOffStepActors{0};
  std::atomic<bool> mStepOwnsLists{false};
  // mRunning as the hand-over sees it (set after it, cleared before it).
  std::atomic<bool> mResumed{false};
  Link<SyncExchangerManagerTranslator> mTranslator;
};
