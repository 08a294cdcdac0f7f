#include "exchange/SyncExchanger.h"

#include <cstring>

#include "exchange/ConnectionPoint.h"
#include "exchange/SyncExchangerConfig.h"
#include "framework/reflection/Descriptor.h"
#include "system/core/Log.h"

namespace Vexa {

namespace SyncExchangerMonitoring {

const char* const RT_METHOD_DATAPOINT_PREFIX = "SyncExchangerMonitoring";

const char* const RT_METHOD_NAMES[RTMethod::Count] = {
    "BeginNextStep",     "WaitUntilReceiveDone", "TransferExchangerToModel",     "ReadyToReceive",
    "WaitUntilSendDone", "TransferModelToExchanger", "ReadyToSend",              "AfterIO",
    "WaitUntilNextStep", "BeginNextStep (L)",    "TransferExchangerToModel (L)", "TransferModelToExchanger (L)",
    "WaitUntilNextStep (L)"};

RTMethod retrieveRTMethodFromString(const String& name) {
  for (Integer i = 0; i < RTMethod::Count; ++i)
    if (name == RT_METHOD_NAMES[i]) return RTMethod::Value(i);
  return RTMethod::UnknownMethod;
}

}  // namespace SyncExchangerMonitoring

Integer idCounter(const ExchangerId& id) { return id.getCount(); }

const String& idAccessor(const ExchangerId& id, Integer i) {
  return id.isValid(i) ? id.getItem(i) : String::getEmptyString();
}

SyncExchanger::SyncExchanger(const ExchangerId& id) : mInputGroup(this), mOutputGroup(this), mId(id) {
  PerformanceCounter::initialize();
  restart(mMethodTimer);
  restart(mExchToMdlTimer);
  restart(mMdlToExchTimer);
}

// A translator that outlives its exchanger describes nothing rather than freed memory.
SyncExchanger::~SyncExchanger() {
  if (SyncExchangerTranslator* translator = mTranslator.edit()) translator->setExchanger(nullptr);
}

Status SyncExchanger::isCompatibleWithHardware(const SyncExchangerConfig&, List<String>*) const {
  return STATUS_SUCCESS;
}

Connection* SyncExchanger::executeCreateConnection(const ConnectionPoint& modelPoint,
                                                   const DataPointInfo& exchangerPointInfo,
                                                   const DataPoint::QueryResult& exchangerPoint,
                                                   InOrOut::Type direction, const Modifiers::Modifier& modifier) {
  ConnectionGroup* group = exchangerPoint.group;
  if (!group) group = direction == InOrOut::OUTPUT ? &mOutputGroup : &mInputGroup;
  DataPoint::QueryResult inGroup = exchangerPoint;
  inGroup.group = group;
  // The direction is the model's: OUTPUT writes the exchanger's point, INPUT reads it.
  return group->addConnection(modelPoint, ConnectionPoint(exchangerPointInfo, inGroup), modifier, direction);
}

void SyncExchanger::start() {}
void SyncExchanger::waitUntilNextStep() {}
void SyncExchanger::beginNextStep() {}
void SyncExchanger::waitUntilReceiveDone(ConnectionGroup*) {}
void SyncExchanger::readyToReceive(ConnectionGroup*) {}
void SyncExchanger::waitUntilSendDone(ConnectionGroup*) {}
void SyncExchanger::readyToSend(ConnectionGroup*) {}
void SyncExchanger::afterIO() {}
void SyncExchanger::onConnectionsDone() {}

DataPoint::QueryResult SyncExchanger::getDataPoint(const String& id, InOrOut::Type direction) {
  DataPoint::QueryResult result;
  if (direction != InOrOut::OUTPUT) return result;
  // Exactly "<prefix>/<display name>": a further "/" (even a trailing one) names no point.
  const char* text = id.get();
  const char* slash = std::strchr(text, '/');
  if (!slash || std::strchr(slash + 1, '/')) return result;
  size_t prefixLength = size_t(slash - text);
  if (prefixLength != std::strlen(SyncExchangerMonitoring::RT_METHOD_DATAPOINT_PREFIX) ||
      std::memcmp(text, SyncExchangerMonitoring::RT_METHOD_DATAPOINT_PREFIX, prefixLength) != 0)
    return result;
  Integer index = SyncExchangerMonitoring::retrieveRTMethodFromString(String(slash + 1));
  if (index < 0) return result;
  result.value = Instance(&mMethodDurations[index], DescriptorHelper<U64>::getDescriptor());
  return result;
}

SyncExchangerConfig* SyncExchanger::createConfiguration(const SyncExchanger&) const {
  Log::warning("Default 'createConfiguration' implementation called.");
  return nullptr;
}

SyncExchanger::DataPointIds SyncExchanger::getDataPointIds() const {
  Log::warning("Default 'getDataPoints' implementation called.");
  return {};
}

List<ExchangerId> SyncExchanger::getDependentExchangers() const { return {}; }

List<BasicConnectionInfo> SyncExchanger::getConnectionsInfos(const SyncExchanger&) const {
  Log::warning("Default 'getConnectionsInfos' implementation called.");
  return {};
}

Status SyncExchanger::initialize(::SyncExchangerManager*, const SyncExchangerConfig* config) {
  if (!config) {
    mVirtualIOActive = false;
    return STATUS_SUCCESS;
  }
  mMonitoring = config->syncExchangerMonitoring;
  // An exchanger that cannot run without its I/O has already said why.
  mVirtualIOActive = config->virtualIOMode && isVirtualIOModeSupported();
  if (mVirtualIOActive) Log::warning("Virtual IO mode enabled for %0", getPrintableId(mId));
  List<String> errors;
  Status status = isCompatibleWithHardware(*config, &errors);
  for (const String& error : errors) Log::error("%0", error);
  return status;
}

void SyncExchanger::stop() {}
void SyncExchanger::uninitialize() {}

bool SyncExchanger::isVirtualIOModeSupported() const {
  Log::warning("Virtual IO mode is not suppported for %0", getPrintableId(mId));
  return false;
}

String SyncExchanger::getUniqueID(const ExchangerId& id) {
  String unique;
  for (Integer i = 0; i < id.getCount(); ++i) {
    if (i) unique.append(';');
    unique.append(id[i]);
  }
  return unique;
}

String SyncExchanger::getPrintableId(const ExchangerId& id) {
  if (id.isEmpty()) return String();
  return String::format("%0 / %1", id[0], id.getBackItem());
}

}  // namespace Vexa
