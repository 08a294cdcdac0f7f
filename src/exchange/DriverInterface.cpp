#include "exchange/DriverInterface.h"

#include "exchange/SyncExchanger.h"
#include "framework/reflection/Descriptor.h"

DriverInterface::DriverInterface(Vexa::SyncExchanger* exchanger) : mExchanger(exchanger) {}

Vexa::ConnectionPoint DriverInterface::getDataInInterface(const DataPointInfo& info, Vexa::InOrOut::Type direction,
                                                          bool create) {
  auto found = mPoints.findItem(info);
  if (found != mPoints.getEnd()) return found->value;
  if (!create) return Vexa::ConnectionPoint();
  return createDataPoint(info, direction);
}

Vexa::ConnectionPoint DriverInterface::createDataPoint(const DataPointInfo& info, Vexa::InOrOut::Type direction) {
  if (!mExchanger) return Vexa::ConnectionPoint();
  const Vexa::DataPoint::QueryResult result = mExchanger->getDataPoint(info.name, direction);
  Vexa::ConnectionPoint point(info, result);
  if (!point.isFound()) return Vexa::ConnectionPoint();
  ExchangedData& store = direction == Vexa::InOrOut::INPUT ? mInputData : mOutputData;
  const Descriptor* type = point.value.descriptor;
  // Values of other types are kept as doubles.
  if (!type || !type->isNative()) type = DescriptorHelper<double>::getDescriptor();
  void* storage = store.addData(type, int(point.count));
  if (!storage) return Vexa::ConnectionPoint();
  Vexa::ConnectionPoint recorded(point, storage);
  recorded.value.descriptor = type;
  mPoints.insertItem(info, recorded);
  return recorded;
}

DriverInterfaceManager::DriverInterfaceManager(const ExchangerLookup& lookup) : mLookup(lookup) {}

DriverInterfaceManager::~DriverInterfaceManager() { clear(); }

void DriverInterfaceManager::clear() {
  for (auto& entry : mInterfaces) delete entry.value;
  mInterfaces.clear();
}

DriverInterface* DriverInterfaceManager::getDriverInterface(const String& uniqueId) const {
  auto found = mInterfaces.findItem(uniqueId);
  return found == mInterfaces.getEnd() ? nullptr : found->value;
}

Vexa::ConnectionPoint DriverInterfaceManager::getConnectionPointInDriverInterface(const DataPointInfo& info,
                                                                                  const List<String>& exchangerId,
                                                                                  Vexa::InOrOut::Type direction,
                                                                                  bool create) {
  const String key = Vexa::SyncExchanger::getUniqueID(exchangerId);
  if (DriverInterface* known = getDriverInterface(key)) return known->getDataInInterface(info, direction, create);
  if (!create || !mLookup.isValid()) return Vexa::ConnectionPoint();
  Vexa::SyncExchanger* exchanger = mLookup(exchangerId);
  if (!exchanger) return Vexa::ConnectionPoint();
  auto* made = new DriverInterface(exchanger);
  mInterfaces.insertItem(key, made);
  return made->getDataInInterface(info, direction, create);
}
