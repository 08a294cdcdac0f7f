#pragma once
// Commands handed to the thread that serves the manager's real-time queue.
#include "exchange/SyncExchanger.h"

namespace Vexa {

class SyncExchangerCommand {
 public:
  virtual ~SyncExchangerCommand() = default;
  // Serving thread: bounded, no allocation.
  virtual void execute() = 0;
};

// Starts one exchanger unless it runs in virtual-I/O mode.
class SyncExchangerStartEvent : public SyncExchangerCommand {
 public:
  explicit SyncExchangerStartEvent(SyncExchanger* exchanger) : mExchanger(exchanger) {}
  void execute() override {
    if (!mExchanger->mVirtualIOActive) mExchanger->start();
  }
  SyncExchanger* mExchanger;
};

}  // namespace Vexa
