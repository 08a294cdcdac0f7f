// Registration of connections between the process's data points and the exchangers' points,
// the lookups behind it, and their removal. Everything here runs on set-up or request
// threads; the step thread only sees prepared lists swapped in by commands.
#include <type_traits>
#include <vector>

#include "exchange/Connection.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/ConnectionFiles.h"
#include "exchange/ConnectionPoint.h"
#include "exchange/ConnectionsOptimizer.h"
#include "exchange/DataPointInfo.h"
#include "exchange/DataPointsResolver.h"
#include "exchange/GenericTypeHandlerBase.h"
#include "exchange/Modifiers.h"
#include "exchange/SyncExchangerCommands.h"
#include "exchange/SyncExchangerManager.h"
#include "system/core/Log.h"
#include "system/threads/Thread.h"

using Vexa::Connection;
using Vexa::ConnectionPoint;
namespace InOrOut = Vexa::InOrOut;
using Vexa::SyncExchanger;
using Vexa::DataPoint::QueryResult;

namespace {

// The labels a sink's list edits are filed under in the tracked allocation: those of the
// handler's own list and of a removal, and the one that puts the handler's first sink into
// the manager's output list.
constexpr const char* kSinkListCommand = "connection rt command";
constexpr const char* kExposedSinkCommand = "sinkconnection rt command";

InOrOut::Type opposite(InOrOut::Type direction) {
  return direction == InOrOut::INPUT ? InOrOut::OUTPUT : InOrOut::INPUT;
}

const char* directionText(InOrOut::Type direction) { return direction == InOrOut::INPUT ? "INPUT" : "OUTPUT"; }

// The context a lookup's answer carries, when its extra data is a plain tagged datum.
bool taggedContext(const QueryResult& result, String& context) {
  const Vexa::DataPoint::ExtraData* extra = result.extraData.get();
  if (!extra || extra->getDescriptor() != Vexa::DataPoint::ExtraData::getClassDescriptor()) return false;
  context = static_cast<const Vexa::DataPoint::TaggedData*>(extra)->data;
  return true;
}

// The point behind a driver-interface identifier "...{a;b}?inner": the exchanger id between
// the first "{" and the first "}" after it, the inner identifier from the second character
// after that "}". False when either brace is missing.
bool splitDriverInterfaceId(const String& id, List<String>* exchangerId, String& inner) {
  const int open = id.findIndexOfFirst('{');
  if (open < 0) return false;
  const int close = id.findIndexOfFirst('}', open);
  if (close < 0) return false;
  if (exchangerId) *exchangerId = SyncExchangerManager::getExchangerID(id.getSubString(open + 1, close - open - 1));
  inner = close + 2 <= id.getCount() ? id.getSubString(close + 2) : String();
  return true;
}

// The transfer handler a connection's destination is, or null.
GenericTypeHandlerBase* sinkHandlerOf(const Connection* connection) {
  const ConnectionPoint destination = connection->getDestination();
  const Descriptor* type = destination.value.descriptor;
  if (!type || !type->isADescriptor(Descriptor::getClassDescriptor())) return nullptr;
  return static_cast<GenericTypeHandlerBase*>(destination.value.instance);
}

bool isSink(const Connection* connection) {
  const Descriptor* type = connection->getDestination().value.descriptor;
  return type && type->isADescriptor(Descriptor::getClassDescriptor());
}

}  // namespace

String SyncExchangerManager::getRegistrationKey(const String& dataInProcess, const List<String>& exchangerId,
                                                const String& dataInExchanger) {
  return String::format("%0;%1;%2", dataInProcess, SyncExchanger::getUniqueID(exchangerId), dataInExchanger);
}

const List<Connection*>* SyncExchangerManager::getRegisteredConnections(const String& key) const {
  auto found = mRegisteredConnections.findItem(key);
  return found == mRegisteredConnections.getEnd() ? nullptr : &found->value;
}

// ---- registration

Status SyncExchangerManager::registerConnection(const String& dataInProcess, const List<String>& exchangerId,
                                                InOrOut::Type direction, const String& dataInExchanger,
                                                const List<String>& otherExchangerId, InOrOut::Type otherDirection) {
  Vexa::Modifiers::None none;
  return registerConnection(dataInProcess, exchangerId, dataInExchanger, direction, none, nullptr, nullptr,
                            otherExchangerId, otherDirection);
}

Status SyncExchangerManager::registerConnection(const String& dataInProcess, const List<String>& exchangerId,
                                                const String& dataInExchanger, InOrOut::Type direction) {
  Vexa::Modifiers::None none;
  return registerConnection(dataInProcess, exchangerId, dataInExchanger, direction, none, nullptr, nullptr,
                            List<String>(), InOrOut::INPUT);
}

Status SyncExchangerManager::remoteRegisterConnection(const String& dataInProcess, const List<String>& exchangerId,
                                                      const String& dataInExchanger, int direction) {
  return registerConnection(dataInProcess, exchangerId, dataInExchanger, InOrOut::Type(direction));
}

Status SyncExchangerManager::remoteRegisterConnectionWithModifier(const String& dataInProcess,
                                                                  const List<String>& exchangerId,
                                                                  const String& dataInExchanger, int direction,
                                                                  const String& modifier) {
  if (modifier.isEmpty()) return remoteRegisterConnection(dataInProcess, exchangerId, dataInExchanger, direction);
  // Whatever the text names, only a modifier is used.
  Vexa::SharedPtr<Vexa::Modifiers::Modifier> decoded;
  if (stringToInstance(modifier, decoded) != STATUS_SUCCESS || !decoded.get()) return STATUS_FAILURE;
  return registerConnection(dataInProcess, exchangerId, dataInExchanger, InOrOut::Type(direction), *decoded.get(),
                            nullptr, nullptr, List<String>(), InOrOut::INPUT);
}

Status SyncExchangerManager::registerConnection(const String& dataInProcess, const List<String>& exchangerId,
                                                const String& dataInExchanger, InOrOut::Type direction,
                                                const Vexa::Modifiers::Modifier& modifier,
                                                Vexa::DataPoint::TaggedData* processTag,
                                                Vexa::DataPoint::TaggedData* /*exchangerTag*/,
                                                const List<String>& otherExchangerId, InOrOut::Type otherDirection) {
  const String key = getRegistrationKey(dataInProcess, exchangerId, dataInExchanger);
  if (mRegisteredConnections.hasItem(key)) return STATUS_SUCCESS;

  SyncExchanger* exchanger = getSyncExchanger(exchangerId);
  if (!exchanger) {
    Log::error("I/O Manager: Register connection impossible, I/O %0 not found.", SyncExchanger::getUniqueID(exchangerId));
    return STATUS_FAILURE;
  }
  const UsedModifier usedModifier(modifier);
  DataPointInfo processInfo(dataInProcess, String());
  DataPointInfo exchangerInfo(dataInExchanger, String());

  // The process side: a driver-interface point of this registration's exchanger (the braces
  // are not read here), else the model's lookups.
  QueryResult processResult;
  if (processInfo.isDriverInterface == 1) {
    String inner;
    if (splitDriverInterfaceId(dataInProcess, nullptr, inner)) {
      processResult = mDriverInterfaces.getConnectionPointInDriverInterface(DataPointInfo(inner, String()), exchangerId,
                                                                            direction, true);
      // The pairing below works on the point inside the interface.
      processInfo = DataPointInfo(inner, String());
    }
  } else {
    processResult = getQueryResultInProcess(processInfo, direction);
  }
  if (!processResult.isFound()) {
    Log::error("I/O Manager: Could not find datapoint %0 (%1) in %2", dataInProcess, directionText(direction),
               processInfo.name);
    return STATUS_FAILURE;
  }
  String context;
  if (taggedContext(processResult, context))
    processInfo.context = context;
  else if (!processResult.extraData.get() && processTag)
    processInfo.context = processTag->data;

  // The exchanger side, seen from the exchanger.
  InOrOut::Type working = direction;
  QueryResult exchangerResult;
  if (otherExchangerId.isEmpty()) {
    exchangerResult = exchanger->getDataPoint(exchangerInfo.name, opposite(direction));
  } else {
    exchanger = getSyncExchanger(otherExchangerId);
    if (!exchanger) {
      Log::error("I/O Manager: Register connection impossible, I/O %0 not found.",
                 SyncExchanger::getUniqueID(otherExchangerId));
      return STATUS_FAILURE;
    }
    exchangerResult = exchanger->getDataPoint(exchangerInfo.name, otherDirection);
    working = opposite(otherDirection);
  }
  if (!exchangerResult.isFound()) {
    const List<String>& id = exchanger->getId();
    Log::error("I/O Manager: Could not find datapoint %0 (%1) in %2", exchangerInfo.name, directionText(opposite(working)),
               id.isEmpty() ? String() : id[0]);
    return STATUS_FAILURE;
  }
  if (taggedContext(exchangerResult, context)) exchangerInfo.context = context;

  DataPointsResolver resolver;
  if (resolver.resolve(processInfo, processResult, exchangerInfo, exchangerResult) != STATUS_SUCCESS) {
    Log::error("I/O Manager: Register connection failed, impossible to resolve datapoint");
    return STATUS_FAILURE;
  }
  for (const DataPointsResolver::DataPointPair& pair : resolver.pairs) {
    const ConnectionPoint processPoint(pair.processPoint, resolver.processResult);
    Connection* connection = exchanger->executeCreateConnection(processPoint, pair.exchangerPoint,
                                                                resolver.exchangerResult, working, usedModifier.get());
    if (!connection) return STATUS_FAILURE;
    const Placement placement = addConnection(processPoint, connection, working);
    if (placement == Placement::UNLISTED) return STATUS_FAILURE;
    if (placement == Placement::REFUSED) {
      Log::error("I/O Manager: Register connection failed, %0 delivers into a sink without transfer handler",
                 dataInProcess);
      return STATUS_FAILURE;
    }
    if (placement == Placement::TAKEN) continue;
    auto entry = mRegisteredConnections.findItem(key);
    if (entry == mRegisteredConnections.getEnd()) {
      entry = mRegisteredConnections.insertItem(key, List<Connection*>());
      mRegisteredDirections.insertItem(key, working);
    }
    entry->value.pushBackItem(connection);
  }
  return STATUS_SUCCESS;
}

SyncExchangerManager::Placement SyncExchangerManager::addConnection(const ConnectionPoint& processPoint,
                                                                   Connection* connection, InOrOut::Type direction) {
  if (!connection) return Placement::REFUSED;
  for (const ConnectionRegistration& handler : mConnectionHandlers) {
    if (handler(processPoint, connection, direction) != STATUS_FAILURE) {
      connection->increment();
      return Placement::PLACED;
    }
  }
  // The model's registration owns what it accepts: a slave fuses the connection into one of
  // its own and deletes it, so it is neither counted nor kept here.
  if (mConnectionRegistration.isValid() && mConnectionRegistration(processPoint, connection, direction) != STATUS_FAILURE)
    return Placement::TAKEN;
  if (direction == InOrOut::OUTPUT && isSink(connection)) {
    const Placement placed = addSinkConnection(connection, direction);
    if (placed == Placement::PLACED) return placed;
    // Counted as registered it would be neither transferred nor ever deleted.
    delete connection;
    return placed;
  }
  // The group counts the connection when the step thread takes the new list, not before.
  queueConnectionListEdit<Vexa::AddToList>(direction, connection);
  return Placement::PLACED;
}

void SyncExchangerManager::insertPriorityBased(List<Connection*>& list, Connection* connection) {
  auto priorityOf = [](const Connection* c) {
    const SyncExchanger* exchanger = c->mGroup ? c->mGroup->mExchanger : nullptr;
    if (!exchanger || exchanger->getId().isEmpty()) return Vexa::SyncExchangerPriorities::getSyncExchangerPriority(String());
    return Vexa::SyncExchangerPriorities::getSyncExchangerPriority(exchanger->getId()[0]);
  };
  const unsigned int own = priorityOf(connection);
  for (Integer i = 0; i < list.getCount(); ++i) {
    if (priorityOf(list[i]) < own) {
      list.insertItemAt(i, connection);
      return;
    }
  }
  list.pushBackItem(connection);
}

// ---- lookups

QueryResult SyncExchangerManager::getQueryResultInProcess(const DataPointInfo& point, InOrOut::Type direction) {
  for (const auto& lookup : mSecondaryDataPointLookups) {
    QueryResult result = lookup.value(point.name, direction);
    if (result.isFound()) return result;
    Log::dev("Not found");
  }
  if (mDataPointQuery.isValid()) return mDataPointQuery(point.name, direction);
  return QueryResult();
}

ConnectionPoint SyncExchangerManager::getConnectionPointInProcess(const DataPointInfo& point, InOrOut::Type direction) {
  const QueryResult result = getQueryResultInProcess(point, direction);
  if (!result.isFound()) return ConnectionPoint();
  return ConnectionPoint(point, result);
}

ConnectionPoint SyncExchangerManager::getConnectionPointInDriverInterface(const DataPointInfo& point,
                                                                          InOrOut::Type direction) {
  List<String> exchangerId;
  String inner;
  if (!splitDriverInterfaceId(point.id, &exchangerId, inner)) return ConnectionPoint();
  return mDriverInterfaces.getConnectionPointInDriverInterface(DataPointInfo(inner, String()), exchangerId, direction,
                                                               true);
}

ConnectionPoint SyncExchangerManager::getDataPointInstance(const DataPointInfo& point, InOrOut::Type direction) {
  if (point.isDriverInterface == 1) return getConnectionPointInDriverInterface(point, direction);
  return getConnectionPointInProcess(point, direction);
}

void SyncExchangerManager::clearAllSecondaryDataPointLookup() {
  mSecondaryDataPointLookups.clear();
}

// ---- removal

Status SyncExchangerManager::unregisterConnection(const String& dataInProcess, const List<String>& exchangerId,
                                                  const String& dataInExchanger, InOrOut::Type direction) {
  const String key = getRegistrationKey(dataInProcess, exchangerId, dataInExchanger);
  auto found = mRegisteredConnections.findItem(key);
  if (found == mRegisteredConnections.getEnd()) return STATUS_FAILURE;
  // The list a connection is in is the one its registration chose: a caller's other
  // direction would leave it listed and delete it under the step thread.
  auto recorded = mRegisteredDirections.findItem(key);
  if (recorded != mRegisteredDirections.getEnd()) direction = recorded->value;
  const List<Connection*> connections(found->value);
  mRegisteredConnections.removeItem(key);
  mRegisteredDirections.removeItem(key);
  List<Connection*> kept;
  for (Connection* connection : connections)
    if (!takeOutOfMerge(key, connection, direction) && !takeOutConnection(connection, direction))
      kept.pushBackItem(connection);
  if (kept.isEmpty()) return STATUS_SUCCESS;
  // Still listed and transferred: still registered, so that the removal can be asked again.
  mRegisteredConnections.insertItem(key, kept);
  mRegisteredDirections.insertItem(key, direction);
  return STATUS_FAILURE;
}

bool SyncExchangerManager::takeOutOfMerge(const String& key, Connection* connection, InOrOut::Type direction) {
  Integer at = 0;
  while (at < mMerged.getCount() && mMerged[at].merge.merged != connection) ++at;
  if (at == mMerged.getCount()) return false;
  MergedRegistrations& record = mMerged[at];
  ConnectionsOptimizer::Merge& merge = record.merge;
  MergedRegistrations kept;
  kept.merge.modifier = merge.modifier;
  kept.merge.group = merge.group;
  for (Integer i = 0; i < merge.members.getCount(); ++i) {
    if (record.keys[i] == key) continue;
    kept.merge.members.pushBackItem(merge.members[i]);
    kept.merge.sources.pushBackItem(merge.sources[i]);
    kept.merge.destinations.pushBackItem(merge.destinations[i]);
    kept.keys.pushBackItem(record.keys[i]);
  }
  if (kept.keys.isEmpty()) {
    mMerged.removeItemAt(at);
    return false;
  }
  Vexa::Modifiers::None none;
  const Vexa::Modifiers::Modifier& modifier = merge.modifier.get() ? *merge.modifier.get() : none;
  Connection* again = !merge.group ? nullptr
                      : kept.keys.getCount() == 1
                          ? Vexa::ConnectionFactory::createConnection(kept.merge.sources[0], kept.merge.destinations[0],
                                                                      modifier, *merge.group)
                          : Vexa::ConnectionFactory::createConsolidatedConnections(
                                kept.merge.sources, kept.merge.destinations, modifier, *merge.group);
  if (!again) {
    // The others' values must go on: the consolidated connection stays, this one's with them.
    Log::error("I/O Manager: %0 stays connected: its merged connection cannot be made again without it", key);
    return true;
  }
  // In first, then the old one out (deleted once the step no longer walks it): a step served
  // between the two transfers the values twice, never not at all. The group counts one.
  queueConnectionListEdit<Vexa::AddToList>(direction, again);
  queueConnectionListEdit<Vexa::RemoveFromList>(direction, connection);
  for (auto& entry : mRegisteredConnections)
    for (Connection*& listed : entry.value)
      if (listed == connection) listed = again;
  if (kept.keys.getCount() == 1) {
    mMerged.removeItemAt(at);
  } else {
    kept.merge.merged = again;
    mMerged[at] = kept;
  }
  return true;
}

void SyncExchangerManager::recordMerges(List<ConnectionsOptimizer::Merge>& merges) {
  for (ConnectionsOptimizer::Merge& merge : merges) {
    MergedRegistrations record;
    record.merge.merged = merge.merged;
    record.merge.modifier = merge.modifier;
    record.merge.group = merge.group;
    for (Integer i = 0; i < merge.members.getCount(); ++i) {
      Connection* member = merge.members[i];
      // A consolidated connection merged again stands for what it stood for.
      Integer earlier = 0;
      while (earlier < mMerged.getCount() && mMerged[earlier].merge.merged != member) ++earlier;
      if (earlier < mMerged.getCount()) {
        const MergedRegistrations& inner = mMerged[earlier];
        record.merge.members.pushBackItems(inner.merge.members);
        record.merge.sources.pushBackItems(inner.merge.sources);
        record.merge.destinations.pushBackItems(inner.merge.destinations);
        record.keys.pushBackItems(inner.keys);
        mMerged.removeItemAt(earlier);
      } else {
        record.merge.members.pushBackItem(member);
        record.merge.sources.pushBackItem(merge.sources[i]);
        record.merge.destinations.pushBackItem(merge.destinations[i]);
        String owner;
        for (const auto& entry : mRegisteredConnections)
          if (entry.value.findIndexOfFirstItem(member) >= 0) owner = entry.index;
        record.keys.pushBackItem(owner);
      }
      // The registration names the connection that carries its values now, once.
      for (auto& entry : mRegisteredConnections) {
        const Integer listed = entry.value.findIndexOfFirstItem(member);
        if (listed < 0) continue;
        if (entry.value.findIndexOfFirstItem(merge.merged) >= 0)
          entry.value.removeItemAt(listed);
        else
          entry.value[listed] = merge.merged;
      }
    }
    mMerged.pushBackItem(record);
  }
}

void SyncExchangerManager::forgetRegistrationsOf(const List<Connection*>& removed) {
  if (removed.isEmpty()) return;
  List<String> emptied;
  for (auto& entry : mRegisteredConnections) {
    Integer taken = 0;
    for (Connection* gone : removed) taken += entry.value.removeValue(gone);
    if (taken > 0 && entry.value.isEmpty()) emptied.pushBackItem(entry.index);
  }
  for (const String& key : emptied) {
    mRegisteredConnections.removeItem(key);
    mRegisteredDirections.removeItem(key);
  }
  for (Integer i = mMerged.getCount() - 1; i >= 0; --i)
    if (removed.findIndexOfFirstItem(mMerged[i].merge.merged) >= 0) mMerged.removeItemAt(i);
}

void SyncExchangerManager::removeConnection(Connection* connection, InOrOut::Type direction) {
  (void)takeOutConnection(connection, direction);
}

bool SyncExchangerManager::takeOutConnection(Connection* connection, InOrOut::Type direction) {
  if (!connection) return true;
  if (direction == InOrOut::OUTPUT && isSink(connection)) return takeOutSinkConnection(connection, InOrOut::OUTPUT);
  // An edit that finds nothing to remove queues nothing and deletes nothing.
  queueConnectionListEdit<Vexa::RemoveFromList>(direction, connection);
  return true;
}

// ---- sinks: connections whose destination is a per-type transfer handler

List<Connection*>& SyncExchangerManager::handlerListShadow(List<Connection*>* list) {
  auto found = mHandlerListShadows.findItem(list);
  if (found != mHandlerListShadows.getEnd()) return found->value;
  return mHandlerListShadows.insertItem(list, *list)->value;
}

struct SyncExchangerManager::ListEdits {
  struct Edit {
    Vexa::SyncExchangerCommand* command;
    // The command's connection, taken back from a command dropped unqueued.
    Connection** owned;
    List<Connection*>* shadow;
    // What the shadow becomes once the command is queued.
    List<Connection*> list;
  };
  ListEdits() { edits.reserve(3); }
  ListEdits(const ListEdits&) = delete;
  ListEdits& operator=(const ListEdits&) = delete;
  // What was not queued never ran: the connection stays with whoever held it.
  ~ListEdits() {
    for (Edit& edit : edits) {
      if (!edit.command) continue;
      *edit.owned = nullptr;
      delete edit.command;
    }
  }
  List<Connection*>& latest(List<Connection*>& shadow) {
    for (auto it = edits.rbegin(); it != edits.rend(); ++it)
      if (it->shadow == &shadow) return it->list;
    return shadow;
  }
  std::vector<Edit> edits;
};

template <class Policy>
bool SyncExchangerManager::prepareListEdit(ListEdits& edits, List<Connection*>& target, List<Connection*>& shadow,
                                           Connection* connection, Connection* replacement, bool owns,
                                           const char* label) {
  List<Connection*> prepared(edits.latest(shadow));
  bool changed = false;
  if constexpr (std::is_same_v<Policy, Vexa::ReplaceInList>)
    changed = replacement && Policy::modify(prepared, connection, replacement);
  else
    changed = Policy::modify(prepared, connection, mExchangersByPriorityShadow);
  if (!changed) return true;
  List<Connection*> installed(prepared);
  auto* command = new (label) Vexa::SyncExchangerConnectionEventCommand<Policy>(
      installed, &target, owns ? connection : nullptr, connection->mGroup);
  if (!command) {
    Log::error("I/O Manager: no memory to change the connection list");
    return false;
  }
  edits.edits.push_back({command, &command->mConnection, &shadow, List<Connection*>()});
  edits.edits.back().list.swap(prepared);
  return true;
}

void SyncExchangerManager::queueListEdits(ListEdits& edits) {
  for (ListEdits::Edit& edit : edits.edits) {
    edit.shadow->swap(edit.list);
    queueRTCommandAsync(edit.command);
    edit.command = nullptr;
  }
}

SyncExchangerManager::Placement SyncExchangerManager::addSinkConnection(Connection* connection,
                                                                       InOrOut::Type direction) {
  if (direction != InOrOut::OUTPUT) return Placement::REFUSED;
  GenericTypeHandlerBase* handler = sinkHandlerOf(connection);
  if (!handler) return Placement::REFUSED;
  List<Connection*>* handlerList = handler->GetOutputConnectionList(0);
  if (!handlerList) return Placement::REFUSED;
  {
    ScopedLock hold(mRTCommandLock);
    List<Connection*>& shadow = handlerListShadow(handlerList);
    // The handler's first connection also stands in the manager's list: the step transfers
    // the handler through it. Judged on the latest prepared list, so that two sinks
    // registered before one step is served are not both exposed.
    const bool first = shadow.isEmpty();
    // Both edits or neither: a sink listed by its handler but not exposed would never be
    // transferred. The handler's list holds the connection for good: its command owns it.
    ListEdits edits;
    if (!prepareListEdit<Vexa::AddToListNoIncr>(edits, *handlerList, shadow, connection, nullptr, true,
                                                kSinkListCommand) ||
        (first && !prepareListEdit<Vexa::AddToList>(edits, mOutputConnections, mOutputConnectionsShadow, connection,
                                                    nullptr, false, kExposedSinkCommand)) ||
        edits.edits.size() != (first ? 2u : 1u))
      return Placement::UNLISTED;
    queueListEdits(edits);
  }
  const int core = Thread::getCurrentCore();
  handler->AssignConnectionToCore(connection, core < 0 ? 0 : core);
  {
    ScopedLock hold(mRTCommandLock);
    serveInPlaceOfStep();
  }
  return Placement::PLACED;
}

bool SyncExchangerManager::queueSinkRemoval(List<Connection*>& handlerList, Connection* connection) {
  List<Connection*>& shadow = handlerListShadow(&handlerList);
  // Judged on the latest prepared lists: the exposed one is the first of the handler's.
  Connection* exposed = shadow.getCount() > 0 ? shadow[0] : nullptr;
  Connection* candidate = shadow.getCount() > 1 ? shadow[1] : nullptr;
  // All of them or none: the handler's edit deletes the connection, which the output list
  // would still name if its own edit were missing.
  ListEdits edits;
  bool made = true;
  if (!candidate) {
    // The handler is left without connection: out of the manager's list too. Only the
    // handler's edit deletes it, after both ran.
    made = prepareListEdit<Vexa::RemoveFromList>(edits, mOutputConnections, mOutputConnectionsShadow, connection,
                                                 nullptr, false, kSinkListCommand);
  } else if (exposed == connection && candidate != connection) {
    if (candidate->mGroup == connection->mGroup) {
      made = prepareListEdit<Vexa::ReplaceInList>(edits, mOutputConnections, mOutputConnectionsShadow, connection,
                                                  candidate, false, kSinkListCommand);
    } else {
      // Another exchanger's sink (or another group's) takes over the handler: in this one's
      // place the step would pass over it and every output after it, and each group would
      // count a connection it no longer has. In at its own exchanger's place first, then this
      // one out: a step served between the two transfers the handler twice, never not at all.
      made = prepareListEdit<Vexa::AddToList>(edits, mOutputConnections, mOutputConnectionsShadow, candidate, nullptr,
                                              false, kSinkListCommand) &&
             prepareListEdit<Vexa::RemoveFromList>(edits, mOutputConnections, mOutputConnectionsShadow, connection,
                                                   nullptr, false, kSinkListCommand);
    }
  }
  made = made && prepareListEdit<Vexa::RemoveFromListNoDecr>(edits, handlerList, shadow, connection, nullptr, true,
                                                             kSinkListCommand);
  if (!made) return false;
  queueListEdits(edits);
  return true;
}

List<Pair<List<Connection*>*, Connection*>> SyncExchangerManager::sinksOf(const SyncExchanger* exchanger) {
  // Gathered before any removal: each one replaces the shadow it is read from.
  List<Pair<List<Connection*>*, Connection*>> sinks;
  for (auto& entry : mHandlerListShadows)
    for (Connection* connection : entry.value)
      if (!exchanger || (connection->mGroup && connection->mGroup->mExchanger == exchanger))
        sinks.pushBackItem(Pair<List<Connection*>*, Connection*>(entry.index, connection));
  return sinks;
}

void SyncExchangerManager::queueSinkRemovalsOf(const SyncExchanger* exchanger, List<Connection*>& removed) {
  for (const auto& sink : sinksOf(exchanger)) {
    queueSinkRemoval(*sink.index, sink.value);
    removed.pushBackItem(sink.value);
  }
}

void SyncExchangerManager::removeAllSinks() {
  ScopedLock hold(mRTCommandLock);
  processRTCommands();
  cleanupRTCommands();
  // Nothing is queued now: the lists the step took are what is left. The manager's end drops
  // edits it never served, and a dropped addition has deleted its sink, which the shadows name.
  // Only a handler still holding sinks by its shadow's account is read: another may be gone.
  for (auto& entry : mHandlerListShadows)
    if (!entry.value.isEmpty()) entry.value = *entry.index;
  mInputConnectionsShadow = mInputConnections;
  mOutputConnectionsShadow = mOutputConnections;
  // Each served at once: nothing else serves the queue now, whatever the running flag says.
  for (const auto& sink : sinksOf(nullptr)) {
    queueSinkRemoval(*sink.index, sink.value);
    processRTCommands();
    cleanupRTCommands();
  }
}

void SyncExchangerManager::removeSinkConnection(Connection* connection, InOrOut::Type direction) {
  (void)takeOutSinkConnection(connection, direction);
}

bool SyncExchangerManager::takeOutSinkConnection(Connection* connection, InOrOut::Type direction) {
  GenericTypeHandlerBase* handler = direction == InOrOut::OUTPUT && connection ? sinkHandlerOf(connection) : nullptr;
  List<Connection*>* handlerList = handler ? handler->GetOutputConnectionList(0) : nullptr;
  bool removed = true;
  if (handlerList) {
    ScopedLock hold(mRTCommandLock);
    removed = queueSinkRemoval(*handlerList, connection);
  }
  ScopedLock hold(mRTCommandLock);
  serveInPlaceOfStep();
  return removed;
}

Status SyncExchangerManager::optimizeAllConnections() {
  if (!mOptimizeConnections) return STATUS_SUCCESS;
  // Merging deletes connections in place: never while the step thread walks the lists.
  ScopedLock hold(mRTCommandLock);
  if (!enterStepPlace()) return STATUS_FAILURE;
  processRTCommands();
  List<ConnectionsOptimizer::Merge> merges;
  ConnectionsOptimizer::optimize(mInputConnections, nullptr, &merges, stopTest);
  ConnectionsOptimizer::optimize(mOutputConnections, nullptr, &merges, stopTest);
  mInputConnectionsShadow = mInputConnections;
  mOutputConnectionsShadow = mOutputConnections;
  // A merged connection stands for several registrations: each names it from now on, and
  // unregistering one makes it again without that one's values.
  recordMerges(merges);
  leaveStepPlace();
  return STATUS_SUCCESS;
}
