// Interim queue until the real-time command queue lands.
#include "system/containers/SharedPtr.h"
#include "exchange/RTCommands.h"
#include "exchange/SyncExchangerEvents.h"
#include "exchange/SyncExchangerManager.h"

void SyncExchangerManager::queueRTCommandAsync(Vexa::SyncExchangerCommand* command) {
  cleanupRTCommands();
  ++mExecutedRTCommandCount;
  mRTCommands.pushItem(command);
}
void SyncExchangerManager::processRTCommands() {
  Vexa::SyncExchangerCommand* command = nullptr;
  while (mRTCommands.popItem(command)) {
    command->execute();
    mExecutedRTCommands.pushItem(command);
  }
}
void SyncExchangerManager::cleanupRTCommands() {
  Vexa::SyncExchangerCommand* command = nullptr;
  while (mExecutedRTCommands.popItem(command)) {
    --mExecutedRTCommandCount;
    delete command;
  }
}
void SyncExchangerManager::unregisterCallbacks(const void*) {}
void SyncExchangerManager::raiseEventTimeStepChanged() {}
Status SyncExchangerManager::raiseEvent(const String&, const String&) { return STATUS_SUCCESS; }
