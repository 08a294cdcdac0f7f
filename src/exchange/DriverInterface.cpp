#include "exchange/DriverInterface.h"

#include "exchange/SyncExchanger.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/ListBasedDescriptor.h"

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
  // A selection of several elements is presented as one vector or array value: storage is
  // reserved for every element, of the element type.
  const Descriptor* type = point.elementDescriptor ? point.elementDescriptor : point.value.descriptor;
  Integer elements = point.count;
  const Descriptor* presented = point.value.descriptor;
  if (presented && presented != type && presented->isADescriptor(BaseVectorDescriptor::getBase()))
    elements = static_cast<const BaseVectorDescriptor*>(presented)->getVectorSize() * point.count;
  Vexa::ConnectionPoint recorded(point, nullptr);
  // Values of other types are kept as doubles.
  if (!type || !type->isNative()) {
    type = DescriptorHelper<double>::getDescriptor();
    recorded.value.descriptor = type;
    recorded.elementDescriptor = type;
    recorded.count = elements;
  }
  void* storage = store.addData(type, int(elements));
  if (!storage) return Vexa::ConnectionPoint();
  recorded.value.instance = storage;
  mPoints.insertItem(info, recorded);
  return recorded;
}

DriverInterfaceManager::DriverInterfaceManager(const ExchangerLookup& lookup) : mLookup(lookup) {}

DriverInterfaceManager::~DriverInterfaceManager() { clear(); }

void DriverInterfaceManager::retire(const String& uniqueId) {
  auto found = mInterfaces.findItem(uniqueId);
  if (found == mInterfaces.getEnd()) return;
  DriverInterface* retired = found->value;
  mInterfaces.removeItem(uniqueId);
  retired->detach();
  mRetired.pushBackItem(retired);
}

void DriverInterfaceManager::clear() {
  for (auto& entry : mInterfaces) delete entry.value;
  mInterfaces.clear();
  for (DriverInterface* retired : mRetired) delete retired;
  mRetired.clear();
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
