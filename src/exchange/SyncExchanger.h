#pragma once
// The base of every exchanger: a party that exchanges data points with the model, or with
// another exchanger, once per step. The manager never calls the step operations directly but
// the monitored wrappers (callBeginNextStep, ...), which time each operation when monitoring
// is on and skip the exchanger's own work in virtual-I/O mode. The measured durations are
// published as read-only data points "SyncExchangerMonitoring/<display name>".
#include <atomic>

#include "exchange/BasicConnectionInfo.h"
#include "exchange/ConnectionGroup.h"
#include "exchange/DataPointQueryResult.h"
#include "exchange/InOrOut.h"
#include "exchange/SyncExchangerTranslator.h"
#include "framework/reflection/SystemEnums.h"
#include "system/containers/Link.h"
#include "system/containers/Pair.h"
#include "system/text/String.h"
#include "system/threads/PerformanceCounter.h"

class DataPointInfo;
// The manager hands itself to initialize; the base class does not use it.
class SyncExchangerManager;

namespace Vexa {

class Connection;
class ConnectionPoint;
class SyncExchangerConfig;
namespace Modifiers {
class Modifier;
}

namespace SyncExchangerMonitoring {
using RTMethod = ::RTMethod;
// "SyncExchangerMonitoring": the first part of every monitoring data point's identifier.
extern const char* const RT_METHOD_DATAPOINT_PREFIX;
// The display name of each duration index; other processes and plug-ins connect by them.
extern const char* const RT_METHOD_NAMES[RTMethod::Count];
// The index of the first display name equal to name, else UnknownMethod.
RTMethod retrieveRTMethodFromString(const String& name);
}  // namespace SyncExchangerMonitoring

// Identifier of an exchanger: a list of texts whose first is the exchanger type.
using ExchangerId = List<String>;
// Its number of elements, and its element i or a shared empty text when i is outside it.
Integer idCounter(const ExchangerId& id);
const String& idAccessor(const ExchangerId& id, Integer i);

class SyncExchanger {
 public:
  // Data-point identifiers with their (name, direction) pairs, as getDataPointIds lists them.
  using DataPointIds = List<Pair<String, List<Pair<String, InOrOut::Type>>>>;

  explicit SyncExchanger(const ExchangerId& id);
  SyncExchanger(const SyncExchanger&) = delete;
  SyncExchanger& operator=(const SyncExchanger&) = delete;

  // ---- virtual operations, in slot order
  virtual ~SyncExchanger();
  virtual Status isCompatibleWithHardware(const SyncExchangerConfig& config, List<String>* errors) const;
  // A connection between a model point and one of this exchanger's points, owned by the caller.
  virtual Connection* executeCreateConnection(const ConnectionPoint& modelPoint, const DataPointInfo& exchangerPointInfo,
                                              const DataPoint::QueryResult& exchangerPoint, InOrOut::Type direction,
                                              const Modifiers::Modifier& modifier);
  virtual void start();
  virtual void waitUntilNextStep();
  virtual void beginNextStep();
  virtual void waitUntilReceiveDone(ConnectionGroup* group);
  virtual void readyToReceive(ConnectionGroup* group);
  virtual void waitUntilSendDone(ConnectionGroup* group);
  virtual void readyToSend(ConnectionGroup* group);
  virtual void afterIO();
  virtual void onConnectionsDone();
  // The direction is the exchanger's side. The base class knows only its monitoring points.
  virtual DataPoint::QueryResult getDataPoint(const String& id, InOrOut::Type direction);
  // A configuration for a dependent exchanger, owned by the caller; none in the base class.
  virtual SyncExchangerConfig* createConfiguration(const SyncExchanger& exchanger) const;
  virtual DataPointIds getDataPointIds() const;
  virtual List<ExchangerId> getDependentExchangers() const;
  virtual List<BasicConnectionInfo> getConnectionsInfos(const SyncExchanger& exchanger) const;
  // Applies the configuration once, before the simulation; null keeps monitoring as it is.
  virtual Status initialize(::SyncExchangerManager* manager, const SyncExchangerConfig* config);
  virtual void stop();
  virtual void uninitialize();
  virtual bool isVirtualIOModeSupported() const;

  // ---- identifiers
  // The elements joined with ";": the key of the manager's exchanger table.
  static String getUniqueID(const ExchangerId& id);
  // "<first> / <last>", for messages; empty for an empty identifier.
  static String getPrintableId(const ExchangerId& id);
  const ExchangerId& getId() const { return mId; }

  bool getSupportRTAMode() const { return mSupportRTAMode; }
  void setIOSendAtStepEnd(bool atStepEnd) { mIOSendAtStepEnd = atStepEnd; }

  // ---- monitored wrappers: the only way the step protocol reaches the step operations.
  // Step thread only; no lock, no allocation. The bracketed call is skipped in virtual-I/O
  // mode; the timing runs either way.
  void callWaitUntilNextStep() {
    if (!mMonitoring) return unmonitored(&SyncExchanger::waitUntilNextStep);
    startTimer();
    if (!mVirtualIOActive) waitUntilNextStep();
    stopTimer(RTMethod::WaitUntilNextStep);
    stopTimer(RTMethod::WaitUntilNextStepLight);
  }
  void callBeginNextStep() {
    if (!mMonitoring) return unmonitored(&SyncExchanger::beginNextStep);
    startTimer();
    if (!mVirtualIOActive) beginNextStep();
    stopTimer(RTMethod::BeginNextStep);
    stopTimer(RTMethod::BeginNextStepLight);
    // The "(L)" spans of the new step begin at its first wait.
    mExchToMdlStarted = false;
    mMdlToExchStarted = false;
  }
  void callWaitUntilReceiveDone(ConnectionGroup* group) {
    monitoredWait(&SyncExchanger::waitUntilReceiveDone, group, mExchToMdlTimer, mExchToMdlStarted,
                  RTMethod::WaitUntilReceiveDone);
  }
  void callReadyToReceive(ConnectionGroup* group) {
    monitoredReady(&SyncExchanger::readyToReceive, group, mExchToMdlTimer, RTMethod::TransferExchangerToModel,
                   RTMethod::ReadyToReceive, RTMethod::TransferExchangerToModelLight);
  }
  void callWaitUntilSendDone(ConnectionGroup* group) {
    monitoredWait(&SyncExchanger::waitUntilSendDone, group, mMdlToExchTimer, mMdlToExchStarted,
                  RTMethod::WaitUntilSendDone);
  }
  void callReadyToSend(ConnectionGroup* group) {
    monitoredReady(&SyncExchanger::readyToSend, group, mMdlToExchTimer, RTMethod::TransferModelToExchanger,
                   RTMethod::ReadyToSend, RTMethod::TransferModelToExchangerLight);
  }
  void callAfterIO() {
    if (!mMonitoring) return unmonitored(&SyncExchanger::afterIO);
    startTimer();
    if (!mVirtualIOActive) afterIO();
    stopTimer(RTMethod::AfterIO);
  }

  // ---- timers, for derived exchangers that time their own phases too. They do not look at
  // mMonitoring.
  void startTimer() { restart(mMethodTimer); }
  // Stores the method timer's duration at index method; an index outside 0 to 12 (possible
  // from exchangers outside the system) writes nothing.
  void stopTimer(SyncExchangerMonitoring::RTMethod method) {
    if (Natural(Integer(method)) >= Natural(RTMethod::Count)) return;
    store(mMethodTimer, method);
  }
  void startExchToMdlTimer() { startOnce(mExchToMdlTimer, mExchToMdlStarted); }
  void startMdlToExchTimer() { startOnce(mMdlToExchTimer, mMdlToExchStarted); }
  void stopExchToMdlTimer() { store(mExchToMdlTimer, RTMethod::TransferExchangerToModelLight); }
  void stopMdlToExchTimer() { store(mMdlToExchTimer, RTMethod::TransferModelToExchangerLight); }

  // ---- state
  // The exchanger's translator in the object tree, set by the manager that made both.
  Link<SyncExchangerTranslator> mTranslator;
  SyncExchangerTranslator* getTranslator() const { return mTranslator.edit(); }
  // Set by the manager when it issues start, cleared when the simulation ends.
  bool mStarted = false;
  // Values a tool sets before initialisation (the manager translator's preInitSyncExchanger);
  // for exchangers outside the system, none of this system reads them.
  String mPreInitText;
  bool mPreInitFlag = true;
  float mPreInitValue1 = 0.0f;
  float mPreInitValue2 = 0.0f;
  List<String> mPreInitList;
  // Set by the manager when the simulation ends: a wait that can block for good (a peer that
  // no longer answers) polls it and gives up, so that the step thread can be stopped.
  std::atomic<bool> mStopRequested{false};
  void requestStop() { mStopRequested.store(true, std::memory_order_release); }
  void clearStopRequest() { mStopRequested.store(false, std::memory_order_release); }
  bool isStopRequested() const { return mStopRequested.load(std::memory_order_acquire); }
  // Derived exchangers outside the system may set these two; nothing here reads them.
  bool mSupportRTAMode = false;
  bool mIOSendAtStepEnd = true;
  // Exchanger to model, and model to exchanger; this exchanger is their owner.
  ConnectionGroup mInputGroup;
  ConnectionGroup mOutputGroup;
  ExchangerId mId;
  // Fixed by initialize: the wrappers then skip the step operations, start and stop are not
  // issued.
  bool mVirtualIOActive = false;
  // Where the manager last found this exchanger in its prepared step order: a hint checked
  // before use, so that placing a connection does not search the whole order. Read and written
  // under the manager's command lock.
  Integer mStepOrderHint = -1;
  // Set by the manager that registered the exchanger when a slave thread serves it: that
  // manager then leaves its start, steps and stop to the slave thread.
  bool mServedBySlave = false;
  bool mMonitoring = false;
  Timer mMethodTimer;
  Timer mExchToMdlTimer;
  Timer mMdlToExchTimer;
  // Whether the "(L)" span of each direction has begun in the current step.
  bool mExchToMdlStarted = false;
  bool mMdlToExchStarted = false;
  // Nanoseconds by RTMethod index; plain values so that a connection reads them in place.
  U64 mMethodDurations[RTMethod::Count] = {};

 private:
  template <class... A>
  void unmonitored(void (SyncExchanger::*operation)(A...), A... arguments) {
    if (!mVirtualIOActive) (this->*operation)(arguments...);
  }
  // A group's wait: its own duration at waitIndex; the first wait of the step starts the
  // direction's "(L)" span; the method timer then runs on over the group's transfers.
  using GroupOperation = void (SyncExchanger::*)(ConnectionGroup*);
  void monitoredWait(GroupOperation wait, ConnectionGroup* group, Timer& span, bool& spanStarted, Integer waitIndex) {
    if (!mMonitoring) return unmonitored(wait, group);
    startTimer();
    startOnce(span, spanStarted);
    if (!mVirtualIOActive) (this->*wait)(group);
    store(mMethodTimer, waitIndex);
    startTimer();
  }
  // A group's ready: the transfers since the wait at transferIndex, its own duration at
  // readyIndex, the "(L)" span so far at spanIndex.
  void monitoredReady(GroupOperation ready, ConnectionGroup* group, Timer& span, Integer transferIndex,
                      Integer readyIndex, Integer spanIndex) {
    if (!mMonitoring) return unmonitored(ready, group);
    store(mMethodTimer, transferIndex);
    startTimer();
    if (!mVirtualIOActive) (this->*ready)(group);
    store(mMethodTimer, readyIndex);
    store(span, spanIndex);
  }
  static void restart(Timer& timer) { timer.startCycles = timer.stopCycles = PerformanceCounter::getCurrent(); }
  static void startOnce(Timer& timer, bool& started) {
    if (started) return;
    started = true;
    restart(timer);
  }
  void store(Timer& timer, Integer index) {
    timer.stop();
    mMethodDurations[index] = PerformanceCounter::getNanosecondsFromCycles(timer.getCycles());
  }
};

}  // namespace Vexa
