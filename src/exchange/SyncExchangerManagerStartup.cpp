// What the manager's library registers when it is loaded, in this order: the manager's enum
// descriptor, the exchanger types built into the library, then the descriptors of the manager
// and of its translator. A plug-in loaded later finds the same factory registry (in Globals)
// and adds its own types to it.
#include "exchange/SyncExchangerManager.h"
#include "exchange/SyncExchangerManagerTranslator.h"
#include "exchange/subsystem/SubSystemExchangerFactory.h"
#include "framework/reflection/SystemEnums.h"

namespace {

// The exchanger types built into this library, in registration order. Each exchanger adds its
// row here when it is built: "subsystem", "slave", "slave_async", "self" (the loopback), then
// "softwareclock". A row makes a new factory, stored under its type in place of any earlier
// one.
struct BuiltInExchanger {
  const char* type;
  SyncExchangerAbstractFactory* (*makeFactory)();
};
const BuiltInExchanger kBuiltInExchangers[] = {
    {"subsystem", &SubSystemExchangerFactory::makeFactory},
    {nullptr, nullptr},  // end of the table
};

}  // namespace

List<String> SyncExchangerManager::registerLibraryTypes() {
  List<String> registered;
  [[maybe_unused]] const bool enums = SEM_SimulationMode::getClassDescriptor() != nullptr;
  for (const BuiltInExchanger* row = kBuiltInExchangers; row->type; ++row) {
    registerSyncExchangerFactory(String(row->type), row->makeFactory());
    registered.pushBackItem(String(row->type));
  }
  [[maybe_unused]] const bool classes = getClassDescriptor() && SyncExchangerManagerTranslator::getClassDescriptor();
  return registered;
}

namespace {
[[maybe_unused]] const bool registrator = !SyncExchangerManager::registerLibraryTypes().isEmpty() || true;
}  // namespace
