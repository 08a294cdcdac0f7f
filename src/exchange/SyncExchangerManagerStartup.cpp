// What the manager's library registers when it is loaded, in this order: the manager's enum
// descriptor, the exchanger types built into the library, then the descriptors of the manager
// and of its translator. A plug-in loaded later finds the same factory registry (in Globals)
// and adds its own types to it.
#include <array>
#include <iterator>
#include "exchange/LoopbackExchanger.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/SyncExchangerManagerTranslator.h"
#include "exchange/clocks/SoftwareClock.h"
#include "exchange/subsystem/SlaveExchangers.h"
#include "exchange/subsystem/SubSystemExchangerFactory.h"
#include "framework/reflection/SystemEnums.h"

namespace {

// The exchanger types built into this library, in registration order: "subsystem", "slave",
// "slave_async", "self" (the loopback), then "softwareclock". A row makes a new factory, stored
// under its type in place of any earlier one.
struct BuiltInExchanger {
  const char* type;
  SyncExchangerAbstractFactory* (*makeFactory)();
};
const BuiltInExchanger kBuiltInExchangers[] = {
    {"subsystem", &SubSystemExchangerFactory::makeFactory},
    {"slave", &SlaveExchangerFactory::makeFactory},
    {"slave_async", &SlaveAsyncExchangerFactory::makeFactory},
    {"self", &LoopbackExchanger::makeFactory},
    {"softwareclock", &SotfwareClockFactory::makeFactory},
    {nullptr, nullptr},  // end of the table
};

}  // namespace

List<String> SyncExchangerManager::registerLibraryTypes() {
  List<String> registered;
  [[maybe_unused]] const bool enums = SEM_SimulationMode::getClassDescriptor() != nullptr;
  // Each built-in factory is made once: registering the types again keeps the same factories
  // instead of replacing them with new ones.
  constexpr std::size_t kRows = std::size(kBuiltInExchangers);
  static const std::array<SyncExchangerAbstractFactory*, kRows> made = [] {
    std::array<SyncExchangerAbstractFactory*, kRows> factories{};
    for (std::size_t i = 0; kBuiltInExchangers[i].type; ++i) factories[i] = kBuiltInExchangers[i].makeFactory();
    return factories;
  }();
  for (std::size_t i = 0; kBuiltInExchangers[i].type; ++i) {
    registerSyncExchangerFactory(String(kBuiltInExchangers[i].type), made[i]);
    registered.pushBackItem(String(kBuiltInExchangers[i].type));
  }
  [[maybe_unused]] const bool classes = getClassDescriptor() && SyncExchangerManagerTranslator::getClassDescriptor();
  return registered;
}

namespace {
[[maybe_unused]] const bool registrator = !SyncExchangerManager::registerLibraryTypes().isEmpty() || true;
}  // namespace
