#include "exchange/SyncExchangerManager.h"

#include <new>

#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerTranslator.h"
#include "framework/reflection/GenericDescriptor.h"
#include "system/core/Log.h"

const char* const SyncExchangerManager::BASE_NAME = "sync_exchanger_manager";

namespace {
// The translator goes first: it reads its exchanger until it is gone.
void destroy(Vexa::SyncExchanger* exchanger) {
  if (Vexa::SyncExchangerTranslator* translator = exchanger->mTranslator.edit()) {
    translator->unregisterFromRoot();
    delete translator;
  }
  delete exchanger;
}
}  // namespace

SyncExchangerManager::~SyncExchangerManager() {
  for (Vexa::SyncExchanger* exchanger : mExchangers) destroy(exchanger);
}

const Descriptor* SyncExchangerManager::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* SyncExchangerManager::getClassDescriptor() {
  return ClassDescriptorBuilder<SyncExchangerManager, Object>::build("SyncExchangerManager", [](auto&) {});
}

void SyncExchangerManager::registerExchangerType(const String& type, ExchangerCreator create) {
  TScopedLock<Lock> hold(mExchangersLock);
  mCreators[type] = create;
}

Vexa::SyncExchanger* SyncExchangerManager::getSyncExchanger(const List<String>& id) {
  TScopedLock<Lock> hold(mExchangersLock);
  auto found = mExchangersById.findItem(Vexa::SyncExchanger::getUniqueID(id));
  return found == mExchangersById.getEnd() ? nullptr : found->value;
}

Vexa::SyncExchanger* SyncExchangerManager::createSyncExchanger(const List<String>& id) {
  if (Vexa::SyncExchanger* existing = getSyncExchanger(id)) return existing;
  Vexa::SyncExchanger* made = createNewSyncExchanger(id);
  // Null also when another thread's exchanger of that id took the translator's name first.
  if (!made) return getSyncExchanger(id);
  TScopedLock<Lock> hold(mExchangersLock);
  // Another thread may have made the same one meanwhile: the first registered stays.
  auto raced = mExchangersById.findItem(Vexa::SyncExchanger::getUniqueID(id));
  if (raced != mExchangersById.getEnd()) {
    destroy(made);
    return raced->value;
  }
  mExchangersById.insertItem(Vexa::SyncExchanger::getUniqueID(id), made);
  mExchangers.pushBackItem(made);
  return made;
}

Vexa::SyncExchanger* SyncExchangerManager::createNewSyncExchanger(const List<String>& id) {
  if (id.isEmpty()) {
    Log::error("I/O Manager: No ID provided during Exchanger creation");
    return nullptr;
  }
  Vexa::SyncExchangerConfig::getSyncExchangerConfigMode() = 1;
  ExchangerCreator create = nullptr;
  {
    TScopedLock<Lock> hold(mExchangersLock);
    auto found = mCreators.findItem(id[0]);
    if (found != mCreators.getEnd()) create = found->value;
  }
  if (!create) {
    Log::error("I/O Manager: I/O of type %0 not available on this platform", id[0]);
    return nullptr;
  }
  Vexa::SyncExchanger* exchanger = create(id);
  if (!exchanger) {
    Log::error("I/O Manager: %0 could not be created", Vexa::SyncExchanger::getPrintableId(id));
    return nullptr;
  }
  Log::info("I/O Manager: %0 created", Vexa::SyncExchanger::getPrintableId(id));

  auto* translator = new (std::nothrow) Vexa::SyncExchangerTranslator();
  String name = Vexa::SyncExchanger::getUniqueID(id);
  name.append("/translator");
  if (!translator || Vexa::addNamedChild(*this, *translator, name) == STATUS_FAILURE) {
    Log::error("I/O Manager: no translator for %0", Vexa::SyncExchanger::getPrintableId(id));
    delete translator;
    delete exchanger;
    return nullptr;
  }
  translator->setExchanger(exchanger);
  exchanger->mTranslator = translator;
  return exchanger;
}
