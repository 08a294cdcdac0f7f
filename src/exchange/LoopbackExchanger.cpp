#include "exchange/LoopbackExchanger.h"

#include "exchange/Connection.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/ConnectionPoint.h"
#include "exchange/DataPointInfo.h"
#include "exchange/Modifiers.h"
#include "exchange/SyncExchangerManager.h"

using Vexa::Connection;
using Vexa::ConnectionFactory;
using Vexa::ConnectionPoint;
namespace InOrOut = Vexa::InOrOut;

LoopbackExchanger::LoopbackExchanger(const List<String>& id) : Vexa::SyncExchanger(id) {}

LoopbackExchanger::~LoopbackExchanger() = default;

Status LoopbackExchanger::initialize(SyncExchangerManager* manager, const Vexa::SyncExchangerConfig* config) {
  const Status status = Vexa::SyncExchanger::initialize(manager, config);
  mManager = manager;
  return status;
}

Vexa::DataPoint::QueryResult LoopbackExchanger::getDataPoint(const String& name, InOrOut::Type direction) {
  if (!mManager) return {};
  return mManager->getQueryResultInProcess(DataPointInfo(name, String()), direction);
}

Connection* LoopbackExchanger::executeCreateConnection(const ConnectionPoint& local, const DataPointInfo& otherInfo,
                                                       const Vexa::DataPoint::QueryResult& otherResult,
                                                       InOrOut::Type direction,
                                                       const Vexa::Modifiers::Modifier& modifier) {
  const ConnectionPoint other(otherInfo, otherResult);
  const Vexa::Modifiers::Copy copy;
  if (direction == InOrOut::INPUT) return executeConnection(other, modifier, local, copy, InOrOut::INPUT);
  return executeConnection(local, modifier, other, copy, InOrOut::OUTPUT);
}

Connection* LoopbackExchanger::executeConnection(const ConnectionPoint& source,
                                                 const Vexa::Modifiers::Modifier& sourceModifier,
                                                 const ConnectionPoint& destination,
                                                 const Vexa::Modifiers::Modifier& destinationModifier,
                                                 InOrOut::Type direction) {
  if (!mManager || !source.value.getData() || !destination.value.getData()) return nullptr;
  const Descriptor* sourceType = source.value.getType();
  const Descriptor* destinationType = destination.value.getType();
  ConnectionFactory& factory = ConnectionFactory::getFactory();
  if (!factory.getCreator(sourceType, destinationType, sourceModifier.getDescriptor()) ||
      !factory.getCreator(destinationType, destinationType, destinationModifier.getDescriptor()))
    return nullptr;
  void* buffer = mExchangedData.addData(destinationType, int(source.count));
  if (!buffer) return nullptr;
  const ConnectionPoint bufferPoint(destination, buffer);
  Connection* first = ConnectionFactory::createConnection(source, bufferPoint, sourceModifier, mOutputGroup);
  Connection* second = ConnectionFactory::createConnection(bufferPoint, destination, destinationModifier, mInputGroup);
  // The manager must never hold half a loop: without both legs there is no connection.
  if (!first || !second) {
    delete first;
    delete second;
    return nullptr;
  }
  if (direction == InOrOut::INPUT) {
    mManager->addConnection(source, first, InOrOut::OUTPUT);
    return second;
  }
  mManager->addConnection(destination, second, InOrOut::INPUT);
  return first;
}

SyncExchangerAbstractFactory* LoopbackExchanger::makeFactory() { return new SyncExchangerFactory<LoopbackExchanger>(); }
