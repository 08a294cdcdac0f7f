#include "exchange/SyncExchangerManagerTranslator.h"

#include "exchange/ExchangeReflection.h"
#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerManager.h"
#include "exchange/SyncExchangerTranslator.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/serialization/SerializableInstance.h"
#include "system/core/Log.h"

const Descriptor* SyncExchangerManagerTranslator::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* SyncExchangerManagerTranslator::getClassDescriptor() {
  return ClassDescriptorBuilder<SyncExchangerManagerTranslator, Object>::build(
      "SyncExchangerManagerTranslator", [](auto& b) {
        b.field("state", &SyncExchangerManagerTranslator::state);
        b.field("dirty", &SyncExchangerManagerTranslator::dirty);
        Vexa::Reflection::addMethod(b, "preInitSyncExchanger", &SyncExchangerManagerTranslator::preInitSyncExchanger);
        Vexa::Reflection::addMethod(b, "initSyncExchanger", &SyncExchangerManagerTranslator::initSyncExchanger);
        Vexa::Reflection::addMethod(b, "setSyncExchangersInitialized",
                              &SyncExchangerManagerTranslator::setSyncExchangersInitialized);
      });
}

Status SyncExchangerManagerTranslator::preInitSyncExchanger(const List<String>& id, const String& text, bool flag,
                                                            float value1, float value2, const List<String>& list) {
  if (!mManager) return STATUS_FAILURE;
  Vexa::SyncExchanger* exchanger = mManager->getSyncExchanger(id);
  if (!exchanger) return STATUS_FAILURE;
  exchanger->mPreInitText = text;
  exchanger->mPreInitFlag = flag;
  exchanger->mPreInitValue1 = value1;
  exchanger->mPreInitValue2 = value2;
  exchanger->mPreInitList = list;
  return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::initSyncExchanger(const ObjectPtr& exchangerRef,
                                                         const SerializableInstance& configInstance,
                                                         ObjectPtr* result) {
  // Remote input: the configuration must be one, whatever class the caller sent.
  Object* held = configInstance.getObject();
  auto* config = held ? static_cast<Vexa::SyncExchangerConfig*>(
                            held->editAsObject(Vexa::SyncExchangerConfig::getClassDescriptor()))
                      : nullptr;
  const Object* referred = nullptr;
  if (exchangerRef) {
    auto target = *exchangerRef;
    if (target) referred = target->getLocalReference();
  }
  auto* translator =
      referred ? static_cast<const Vexa::SyncExchangerTranslator*>(
                     referred->getAsObject(Vexa::SyncExchangerTranslator::getClassDescriptor()))
               : nullptr;
  if (!mManager || !translator || !config) {
    Log::error("I/O Manager: Unable to initialize I/O (invalid argument)");
    return STATUS_FAILURE;
  }
  config->update();
  Vexa::SyncExchanger* exchanger = translator->getExchanger();
  const String referredName = exchangerRef.getName().toString();
  if (!exchanger || mManager->initializeSyncExchanger(exchanger, config) == STATUS_FAILURE) {
    Log::debug("I/O Manager: Failed to initialize I/O %0", referredName);
    return STATUS_FAILURE;
  }
  mManager->raiseEventTimeStepChanged();
  if (Vexa::SyncExchangerTranslator* own = exchanger->getTranslator()) own->setExchanger(exchanger);
  mManager->startSyncExchanger(*exchanger);
  if (exchanger->getId().getCount() != 3)
    return VX_REPORT(STATUS_FAILURE, "syncExchanger->getId().getCount() == 3");
  Log::info("I/O Manager: %0 is started", exchanger->getId()[2]);
  if (result) *result = ObjectPtr(exchanger->getTranslator());
  return STATUS_SUCCESS;
}

Status SyncExchangerManagerTranslator::setSyncExchangersInitialized() {
  if (!mManager) return STATUS_FAILURE;
  mManager->setConnectionsDone();
  return STATUS_SUCCESS;
}
