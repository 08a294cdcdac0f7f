#include "exchange/sim/OverrunCounting.h"

const String& OverrunNotifier::getEventName() {
  static const String name("_overrun");
  return name;
}

Status OverrunNotifier::initialize(SyncExchangerManager& manager) {
  return manager.registerEventRTRaiser<OverrunStats>(mOverrunRaiser, getEventName());
}

void OverrunNotifier::raise(bool overrun, bool correcting) const {
  if (!overrun && !correcting) return;
  OverrunStats stats;
  stats.overrun = overrun;
  stats.correcting = correcting;
  mOverrunRaiser.raise(&stats);
}
