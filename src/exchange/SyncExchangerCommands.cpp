#include "exchange/SyncExchangerCommands.h"

#include "exchange/Connection.h"
#include "exchange/ConnectionGroup.h"
#include "exchange/SyncExchanger.h"
#include "system/core/Memory.h"

namespace Vexa {

SyncExchangerCommand::~SyncExchangerCommand() = default;

void* SyncExchangerCommand::operator new(std::size_t size) noexcept {
  return createNew(size, 1, "RT SyncExchangerCommand", __FILE__, __LINE__);
}
void SyncExchangerCommand::operator delete(void* memory) noexcept { Memory::release(memory); }

void* SyncExchangerStartEvent::operator new(std::size_t size) noexcept {
  return createNew(size, 1, "RT SyncExchangerStartEvent", __FILE__, __LINE__);
}
void SyncExchangerStartEvent::operator delete(void* memory) noexcept { Memory::release(memory); }

void SyncExchangerStartEvent::execute() {
  if (!mExchanger->mVirtualIOActive) mExchanger->start();
}

namespace {
// The place of an exchanger in the step order, or -1. The hint the exchanger keeps is taken
// when it still names its place, so that a registration in step order costs no search.
Integer placeOf(const List<SyncExchanger*>& exchangers, const SyncExchanger* exchanger) {
  const Integer hint = exchanger->mStepOrderHint;
  if (hint >= 0 && hint < exchangers.getCount() && exchangers[hint] == exchanger) return hint;
  for (Integer i = 0; i < exchangers.getCount(); ++i)
    if (exchangers[i] == exchanger) {
      const_cast<SyncExchanger*>(exchanger)->mStepOrderHint = i;
      return i;
    }
  return -1;
}

const SyncExchanger* exchangerOf(const Connection* connection) { return connection->mGroup->mExchanger; }
}  // namespace

// The list is in step order, each exchanger's connections together and those of exchangers
// the order does not hold last, since every connection joins it here. So the place is found
// from the end: past the connections of exchangers served after this one (or not placed), up
// to the last of its own or of one served before it. Registrations in step order append at
// once, which keeps the load of a large connection file linear.
bool AddToList::modify(List<Connection*>& list, Connection* connection, const List<SyncExchanger*>& exchangers) {
  const SyncExchanger* own = exchangerOf(connection);
  const Integer place = placeOf(exchangers, own);
  Integer at = list.getCount();
  if (place < 0) {
    // An exchanger the step order does not hold yet: behind its own connections, else last.
    for (Integer i = list.getCount() - 1; i >= 0; --i)
      if (exchangerOf(list[i]) == own) return list.insertItemAt(i + 1, connection) != nullptr;
    return list.insertItemAt(at, connection) != nullptr;
  }
  for (; at > 0; --at) {
    const SyncExchanger* other = exchangerOf(list[at - 1]);
    if (other == own) break;
    const Integer otherPlace = placeOf(exchangers, other);
    if (otherPlace >= 0 && otherPlace < place) break;
  }
  return list.insertItemAt(at, connection) != nullptr;
}

bool AddToListNoIncr::modify(List<Connection*>& list, Connection* connection, const List<SyncExchanger*>&) {
  list.pushBackItem(connection);
  return true;
}

bool RemoveFromList::modify(List<Connection*>& list, Connection* connection, const List<SyncExchanger*>&) {
  return list.removeValue(connection) == 1;
}
void RemoveFromList::cleanup(Connection* connection) { delete connection; }

bool RemoveFromListNoDecr::modify(List<Connection*>& list, Connection* connection, const List<SyncExchanger*>&) {
  return list.removeValue(connection) == 1;
}
void RemoveFromListNoDecr::cleanup(Connection* connection) { delete connection; }

bool ReplaceInList::modify(List<Connection*>& list, Connection* connection, Connection* replacement) {
  Connection** slot = list.findFirstItem(connection);
  if (!slot) return false;
  *slot = replacement;
  return true;
}

template <class Policy>
SyncExchangerConnectionEventCommand<Policy>::SyncExchangerConnectionEventCommand(List<Connection*>& prepared,
                                                                                 List<Connection*>* target,
                                                                                 Connection* connection,
                                                                                 ConnectionGroup* group)
    : mTarget(target), mConnection(connection), mGroup(group) {
  mList.swap(prepared);
}

template <class Policy>
SyncExchangerConnectionEventCommand<Policy>::~SyncExchangerConnectionEventCommand() {
  mList.clear();
  if (!mConnection) return;
  if (mExecuted) Policy::cleanup(mConnection);
  else if constexpr (Policy::kDeleteUnjoined) delete mConnection;
}

template <class Policy>
void* SyncExchangerConnectionEventCommand<Policy>::operator new(std::size_t size) noexcept {
  return createNew(size, 1, "RT SyncExchangerConnectionEventCommand", __FILE__, __LINE__);
}
template <class Policy>
void* SyncExchangerConnectionEventCommand<Policy>::operator new(std::size_t size, const char* label) noexcept {
  return createNew(size, 1, label, __FILE__, __LINE__);
}
template <class Policy>
void SyncExchangerConnectionEventCommand<Policy>::operator delete(void* memory) noexcept {
  Memory::release(memory);
}
template <class Policy>
void SyncExchangerConnectionEventCommand<Policy>::operator delete(void* memory, const char*) noexcept {
  Memory::release(memory);
}

template <class Policy>
void SyncExchangerConnectionEventCommand<Policy>::execute() {
  mList.swap(*mTarget);
  mExecuted = true;
  if constexpr (Policy::kSizeChange != 0) {
    if (mGroup) mGroup->mSize = Natural(Integer(mGroup->mSize) + Policy::kSizeChange);
  }
}

template class SyncExchangerConnectionEventCommand<AddToList>;
template class SyncExchangerConnectionEventCommand<AddToListNoIncr>;
template class SyncExchangerConnectionEventCommand<RemoveFromList>;
template class SyncExchangerConnectionEventCommand<RemoveFromListNoDecr>;
template class SyncExchangerConnectionEventCommand<ReplaceInList>;

}  // namespace Vexa
