#include "exchange/SimCoreAdapter.h"

#include "exchange/DataPointInfo.h"
#include "exchange/ExchangeSerializers.h"
#include "exchange/Modifiers.h"
#include "exchange/SyncExchangerManager.h"
#include "system/containers/UniquePtr.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace InOrOut = Vexa::InOrOut;

BaseSimCoreAdapter::~BaseSimCoreAdapter() = default;

Status BaseSimCoreAdapter::loadConnections(const SyncExchangerConnections& record,
                                           List<ConnectionDefinition> definitions, InOrOut::Type direction) {
  Status result = 0;
  SyncExchangerManager* manager = syncExchangerManager;
  if (!manager) return -1;
  const String& type = Vexa::idAccessor(record.id, 0);
  const Vexa::Modifiers::None none;
  const List<String> noOtherExchanger;
  for (const ConnectionDefinition& definition : definitions) {
    if (abandoned()) return -1;
    const Vexa::Modifiers::Modifier& modifier =
        definition.modifier ? *definition.modifier : static_cast<const Vexa::Modifiers::Modifier&>(none);
    // A driver-interface point belongs to the manager, not to the model: no model lookup knows
    // it, and the registration makes it in the interface of the record's exchanger.
    const DataPointInfo processPoint(definition.dataInProcess, String());
    if (processPoint.isDriverInterface != 1 && !manager->getQueryResultInProcess(processPoint, direction).isFound()) {
      Log::error("Connection point (%0) does not exist in the simulation. Skipping connection.",
                 definition.dataInProcess);
      continue;
    }
    if (manager->registerConnection(definition.dataInProcess, record.id, definition.dataInExchanger, direction,
                                    modifier, nullptr, nullptr, noOtherExchanger, InOrOut::INPUT) == -1) {
      Log::error("Registering connection failed for %0: %1 to %2", type, definition.dataInProcess,
                 definition.dataInExchanger);
      result = -1;
    } else {
      Log::debug("Connection registered for %0: %1 to %2", type, definition.dataInProcess,
                 definition.dataInExchanger);
    }
  }
  return result;
}

bool BaseSimCoreAdapter::abandoned() {
  if (!loadAbandoned || loadAbandoned() == 0) return false;
  if (!abandonReported) Log::warning("I/O Manager: loading of the connections stopped: the model is stopping");
  abandonReported = true;
  return true;
}

Status BaseSimCoreAdapter::loadSyncExchangerConnections(const SyncExchangerConnections& record) {
  if (loadConnections(record, List<ConnectionDefinition>(record.inputs), InOrOut::INPUT) == -1) return -1;
  return loadConnections(record, List<ConnectionDefinition>(record.outputs), InOrOut::OUTPUT) == -1 ? -1 : 0;
}

Status BaseSimCoreAdapter::loadSyncExchangerConnections(const Path& path, const String& format) {
  if (!syncExchangerManager || !FileSystem::fileExists(path)) return -1;
  UniquePtr<const List<SyncExchangerConnections>> loaded(
      InstanceLoader<List<SyncExchangerConnections>>::loadFromFile(path, format, loadAbandoned));
  if (!loaded) {
    abandoned();
    return -1;
  }
  // Highest priority first; a record goes before every placed one of lower or equal
  // priority, so among equals the later record comes first.
  // A stable sort of the records taken last to first: no insertion per record.
  std::vector<std::pair<unsigned int, Integer>> order;
  order.reserve(size_t(loaded->getCount()));
  for (Integer i = loaded->getCount() - 1; i >= 0; --i) {
    const SyncExchangerConnections& record = (*loaded)[i];
    if (record.id.isEmpty()) continue;
    order.emplace_back(Vexa::SyncExchangerPriorities::getSyncExchangerPriority(record.id[0]), i);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  List<SyncExchangerConnections> sorted;
  sorted.setCapacity(Integer(order.size()));
  for (const auto& entry : order) sorted.pushBackItem((*loaded)[entry.second]);
  loaded.reset();
  for (const SyncExchangerConnections& record : sorted) {
    if (abandoned()) return -1;
    createExchanger(record);
  }
  bool failed = false;
  for (const SyncExchangerConnections& record : sorted) {
    if (abandoned()) return -1;
    if (loadSyncExchangerConnections(record) == -1) failed = true;
  }
  for (Vexa::SyncExchanger* exchanger : syncExchangerManager->getExchangersByPriority()) exchanger->onConnectionsDone();
  return failed ? -1 : 0;
}

Status BaseSimCoreAdapter::createExchanger(const SyncExchangerConnections& record) {
  SyncExchangerManager* manager = syncExchangerManager;
  if (!manager) return -1;
  if (manager->getSyncExchanger(record.id)) return 0;
  Vexa::SyncExchanger* exchanger = manager->createSyncExchanger(record.id);
  const String& type = Vexa::idAccessor(record.id, 0);
  if (!exchanger) {
    Log::error("I/O Manager: Impossible to create I/O %0", type);
    return -1;
  }
  if (manager->initializeSyncExchanger(exchanger, record.configFile) == -1 || !exchanger) {
    Log::error("I/O Manager: Impossible to initialize I/O %0", type);
    return -1;
  }
  manager->startSyncExchanger(*exchanger);
  return 0;
}

void BaseSimCoreAdapter::setModelResumed() {
  const U64 ns = U64(timeStep * 1000000000.0);
  const String text = String::format("%0", ns);
  Log::debug("Resume model with time step = %0 ns (code: %1)", text, 0);
  if (syncExchangerManager) syncExchangerManager->raiseEvent(String("ModelResumed"), text);
}

void BaseSimCoreAdapter::setModelPaused() {
  if (syncExchangerManager) syncExchangerManager->raiseEvent(String("ModelPaused"), String());
}
