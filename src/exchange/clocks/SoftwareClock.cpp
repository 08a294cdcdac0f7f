#include "exchange/clocks/SoftwareClock.h"

#include <new>

#include "exchange/sim/OverrunCounting.h"
#include "system/core/Log.h"
#include "system/core/Memory.h"

namespace Vexa {
namespace Clocks {

void* BaseSoftwareClock::operator new(std::size_t size) noexcept {
  return createNew(size, 1, "SoftwareClock", __FILE__, __LINE__);
}
void BaseSoftwareClock::operator delete(void* memory) noexcept { Memory::release(memory); }

namespace {
ExchangerId clockId() {
  ExchangerId id;
  id.pushBackItem(String("__Clock__"));
  return id;
}
}  // namespace

BaseSoftwareClock::BaseSoftwareClock() : SyncExchanger(clockId()) {}

BaseSoftwareClock::~BaseSoftwareClock() {
  // A clock its manager holds is withdrawn by the manager (its destruction takes the events
  // with it); one deleted on its own must not be called back.
  if (mManager && !isHeldByManager()) withdraw();
}

bool BaseSoftwareClock::isHeldByManager() const {
  // Held under the identifier it was made from, not its own: looked up by address.
  return mManager && mManager->getExchangersByPriority().findIndexOfFirstItem(const_cast<BaseSoftwareClock*>(this)) >= 0;
}

void BaseSoftwareClock::withdraw() {
  ::SyncExchangerManager* manager = mManager;
  mManager = nullptr;
  mOverrunRaiser.mCallbacks = nullptr;
  if (manager) manager->unregisterCallbacks(this);
}

void BaseSoftwareClock::start() {
  const U64 now = mData.mNow();
  mData.mStart = now;
  mData.mNextClock = now;
  mData.mPreviousSlack = 0;
}

Status BaseSoftwareClock::initialize(::SyncExchangerManager* manager, const SyncExchangerConfig* config) {
  SyncExchanger::initialize(manager, config);
  if (!manager) return STATUS_SUCCESS;
  manager->registerCallback<StepTimings>(String(SimEvents::TimeStepChanged_t::key), this,
                                         &BaseSoftwareClock::onTimeStepChanged, -1);
  manager->registerCallback<void>(String(SimEvents::ModelPaused_t::key), this, &BaseSoftwareClock::onModelPaused, -1);
  manager->registerCallback<unsigned long long>(String(SimEvents::ModelResumed_t::key), this,
                                                &BaseSoftwareClock::onModelResumed, -1);
  mManager = manager;
  mData.setTimeStep(manager->getStepTimings().simulationTime);
  PerformanceCounter::initialize();
  manager->registerEventRTRaiser<OverrunStats>(mOverrunRaiser, OverrunNotifier::getEventName());
  return STATUS_SUCCESS;
}

void BaseSoftwareClock::uninitialize() {
  // Whatever holds it: a clock that the manager it subscribed to does not hold (one a slave
  // thread serves, one the factory made alone) would otherwise stay subscribed and be called
  // back once deleted. One its manager is destroying was withdrawn by it already: the second
  // withdrawal finds nothing and waits for nothing.
  withdraw();
  SyncExchanger::uninitialize();
}

void BaseSoftwareClock::notify(bool overrun, bool correcting) {
  if (!overrun && !correcting) return;
  OverrunStats stats;
  stats.overrun = overrun;
  stats.correcting = correcting;
  mOverrunRaiser.raise(&stats);
}

void BaseSoftwareClock::onTimeStepChanged(StepTimings* timings) {
  if (!timings) return;
  Log::debug("BaseSoftwareClock::onTimeStepChanged (Ts = %0 ns)", timings->simulationTime);
  if (timings->simulationTime == 0 && mData.mTimeStep != 0) {
    // With a period of 0 a late HardSync step would never find its next grid point.
    Log::warning("BaseSoftwareClock: a time step of 0 ns is refused, %0 ns kept", mData.mTimeStep);
    return;
  }
  mData.setTimeStep(timings->simulationTime);
}

template <>
void SoftwareClock<SoftwareClocks::Vyn, SoftwareClocks::HardSync>::waitUntilNextStep() {
  U64 elapsed = 0;
  if (beginWait(elapsed)) {
    U64 target = mData.getTarget();
    const bool overrun = elapsed > target;
    if (overrun && mData.mTimeStepCycles > 0) {
      while (target < elapsed) {
        mData.setNextClock();
        target = mData.getTarget();
      }
    }
    busyPollUntil(target);
    mLastRelease = target;
    notify(overrun, false);
  }
  mData.setNextClock();
}

template <>
void SoftwareClock<SoftwareClocks::NonVyn, SoftwareClocks::HardSync>::waitUntilNextStep() {
  U64 elapsed = 0;
  if (beginWait(elapsed)) {
    U64 target = mData.getTarget();
    const bool overrun = elapsed > target;
    if (overrun && mData.mTimeStepCycles > 0) {
      while (target < elapsed) {
        mData.setNextClock();
        target = mData.getTarget();
      }
    }
    // One sleep for the remaining time measured at entry; no second check after waking.
    sleepFor(target > elapsed ? target - elapsed : 0);
    mLastRelease = target;
    notify(overrun, false);
  }
  mData.setNextClock();
}

namespace {
// The SoftSync middle part shared by both waiting kinds: the flags for a slack.
struct SoftSyncFlags {
  bool overrun = false;
  bool correcting = false;
};
SoftSyncFlags softSyncFlags(I64 slack, I64 previousSlack) {
  SoftSyncFlags flags;
  if (slack >= 0) return flags;
  if (slack < previousSlack) flags.overrun = true;
  else flags.correcting = true;
  return flags;
}
}  // namespace

template <>
void SoftwareClock<SoftwareClocks::Vyn, SoftwareClocks::SoftSync>::waitUntilNextStep() {
  U64 elapsed = 0;
  if (beginWait(elapsed)) {
    const U64 target = mData.getTarget();
    const I64 slack = I64(target - elapsed);
    const SoftSyncFlags flags = softSyncFlags(slack, mData.mPreviousSlack);
    if (slack >= 0) {
      busyPollUntil(target);
      mLastRelease = target;
    } else {
      mLastRelease = elapsed;
    }
    mData.mPreviousSlack = slack;
    notify(flags.overrun, flags.correcting);
  }
  mData.setNextClock();
}

template <>
void SoftwareClock<SoftwareClocks::NonVyn, SoftwareClocks::SoftSync>::waitUntilNextStep() {
  U64 elapsed = 0;
  if (beginWait(elapsed)) {
    const U64 target = mData.getTarget();
    const I64 slack = I64(target - elapsed);
    const SoftSyncFlags flags = softSyncFlags(slack, mData.mPreviousSlack);
    if (slack >= 0) {
      sleepFor(U64(slack));
      mLastRelease = target;
    } else {
      mLastRelease = elapsed;
    }
    mData.mPreviousSlack = slack;
    notify(flags.overrun, flags.correcting);
  }
  mData.setNextClock();
}

template class SoftwareClock<SoftwareClocks::Vyn, SoftwareClocks::HardSync>;
template class SoftwareClock<SoftwareClocks::NonVyn, SoftwareClocks::HardSync>;
template class SoftwareClock<SoftwareClocks::Vyn, SoftwareClocks::SoftSync>;
template class SoftwareClock<SoftwareClocks::NonVyn, SoftwareClocks::SoftSync>;

}  // namespace Clocks
}  // namespace Vexa

namespace {
template <class Clock>
Vexa::Clocks::BaseSoftwareClock* makeClock() {
  return new Clock();
}
}  // namespace

Vexa::Clocks::BaseSoftwareClock* SotfwareClockFactory::createClock(const List<String>& id) {
  using namespace Vexa::Clocks;
  const bool words = id.getCount() == 3;
  const String waiting = words ? id[1] : String();
  const String sync = words ? id[2] : String();
  const bool vyn = waiting == "vyn";
  const bool nonVyn = waiting == "non-vyn";
  const bool hard = sync == "hardsync";
  const bool soft = sync == "softsync";
  if (!words || !(vyn || nonVyn) || !(hard || soft)) {
    Log::error("I/O Manager: invalid software clock identifier '%0': expected softwareclock;vyn|non-vyn;hardsync|softsync",
               Vexa::SyncExchanger::getUniqueID(id));
    return nullptr;
  }
  if (vyn && hard) return makeClock<SoftwareClock<SoftwareClocks::Vyn, SoftwareClocks::HardSync>>();
  if (vyn) return makeClock<SoftwareClock<SoftwareClocks::Vyn, SoftwareClocks::SoftSync>>();
  if (hard) return makeClock<SoftwareClock<SoftwareClocks::NonVyn, SoftwareClocks::HardSync>>();
  return makeClock<SoftwareClock<SoftwareClocks::NonVyn, SoftwareClocks::SoftSync>>();
}

Vexa::SyncExchanger* SotfwareClockFactory::create(SyncExchangerManager*, const List<String>& id) {
  return createClock(id);
}

SyncExchangerAbstractFactory* SotfwareClockFactory::makeFactory() { return new (std::nothrow) SotfwareClockFactory(); }
