#include "adapter/ZqInOut.h"

#include "adapter/BlockId.h"
#include "exchange/SyncExchangerManager.h"
#include "infrastructure/GlobalRoot.h"
#include "system/core/Log.h"

Global<ZqInOut::ConnectionRegistrator>& gZqInOutRegistrator() {
  static Global<ZqInOut::ConnectionRegistrator> registrator("ZqInOutRegistrator");
  return registrator;
}

void ZqInOut::add(const String& name, int count, const String& kind) const {
  if (auto* registrator = gZqInOutRegistrator().get()) registrator->add(name, count, kind, this);
}

Status ZqInOut::ConnectionRegistrator::init() {
  Root* root = BaseGlobalRoot::getGlobalRoot() ? GlobalRoot::get() : nullptr;
  Object* found = root ? root->editChildObject(Name(SyncExchangerManager::BASE_NAME)) : nullptr;
  auto* manager = found ? static_cast<SyncExchangerManager*>(found->editAsObject(SyncExchangerManager::getClassDescriptor()))
                        : nullptr;
  // Installed in the manager there now; the one it was installed in may have gone since
  // (uninitialised, a new one made for the next start-up), taking the lookup with it.
  if (mInitialized && manager && manager->hasSecondaryDataPointLookupOf(this)) return STATUS_SUCCESS;
  mInitialized = false;
  if (!manager) {
    Log::error("Unable to register ZqInOut blocks: SyncExchangerManager does not exist");
    return STATUS_FAILURE;
  }
  Log::dev("ZqInOut: callback registration... ");
  manager->addSecondaryDataPointLookup(
      SyncExchangerManager::DataPointQuery(static_cast<const ConnectionRegistrator*>(this), &ConnectionRegistrator::getDataPoint));
  mInitialized = true;
  return STATUS_SUCCESS;
}

void ZqInOut::ConnectionRegistrator::add(const String& name, int count, const String& kind, const ZqInOut* point) {
  (void)init();
  String key(kind);
  key.append(":");
  key.append(name);
  Vexa::DataPoint::QueryResult value;
  if (point) value.value = point->mInstance;
  value.count = count;
  (kind == String("ZqInput") ? mInputs : mOutputs).insertItem(key, value);
}

Vexa::DataPoint::QueryResult ZqInOut::ConnectionRegistrator::getDataPoint(const String& key,
                                                                          Vexa::InOrOut::Type direction) const {
  Vexa::DataPoint::QueryResult result;
  const PointMap& map = direction == Vexa::InOrOut::INPUT ? mInputs : mOutputs;
  auto found = map.findItem(key);
  if (found != map.getEnd()) {
    result = found->value;
    if (!result.isFound()) Log::warning("failed to find expected ZqInOut instance: \"%0\"", key);
  }
  if (!result.extraData) BlockId::setDataPointBlockId(result, key);
  return result;
}
