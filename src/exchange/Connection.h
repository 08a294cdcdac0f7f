#pragma once
// The two abstract transfers of the exchange layer. Concrete connections come from the
// connection factory's creators; they are allocated from the tracked allocator and released
// through Memory::release, which the class's own new and delete operators do.
#include <cstddef>

#include "exchange/ConnectionPoint.h"
#include "exchange/Modifiers.h"
#include "exchange/SyncExchanger.h"

class Descriptor;

namespace Vexa {

namespace ConnectionProtocol {
// One transfer under a group's protocol: the first of a cycle waits on the exchanger, the
// group's mSize-th tells it the group is complete. Step thread only.
template <void (SyncExchanger::*Wait)(ConnectionGroup*), void (SyncExchanger::*Ready)(ConnectionGroup*), class T>
inline void transferInGroup(ConnectionGroup& group, T& connection) {
  if (group.mCount == 0) (group.mExchanger->*Wait)(&group);
  connection.transfer();
  if (++group.mCount == group.mSize) {
    (group.mExchanger->*Ready)(&group);
    group.mCount = 0;
  }
}
}  // namespace ConnectionProtocol

// A transfer between a model data point and an exchanger's, in the exchanger's group.
class Connection {
 public:
  // The group's size is not changed here: a connection is counted into its group when it
  // joins a transferred list.
  explicit Connection(ConnectionGroup& group) : mGroup(&group) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // ---- virtual operations, in slot order
  virtual ~Connection();
  // The point the value is read from, the point it is written to, and the modifier applied
  // on the way. Every connection a creator makes answers them; the base answers an empty
  // point and no modifier, for transfers made by hand (test doubles).
  virtual ConnectionPoint getSource() const;
  virtual ConnectionPoint getDestination() const;
  virtual SharedPtr<Modifiers::Modifier> getModifier() const;
  // Moves the value once.
  virtual void transfer() = 0;

  // From the tracked allocator, labelled "Connection"; null when it fails.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;

  // Counts this connection into its group.
  void increment() { ++mGroup->mSize; }
  // Model to exchanger, under the group protocol with the send wrappers.
  void pushToSyncExchanger() {
    ConnectionProtocol::transferInGroup<&SyncExchanger::callWaitUntilSendDone, &SyncExchanger::callReadyToSend>(*mGroup,
                                                                                                            *this);
  }
  // Exchanger to model, under the group protocol with the receive wrappers.
  void pullFromSyncExchanger() {
    ConnectionProtocol::transferInGroup<&SyncExchanger::callWaitUntilReceiveDone, &SyncExchanger::callReadyToReceive>(
        *mGroup, *this);
  }
  // The bare transfer, without the group protocol.
  void doPush() { transfer(); }
  void pushToSyncExchangerNoLock() { transfer(); }
  void pullFromSyncExchangerNoLock() { transfer(); }

  // The owning group (not owned).
  ConnectionGroup* mGroup;
  // The core the per-type transfer handler assigned this connection to.
  Integer mAssignedCore = -1;
};

// A transfer from one exchanger straight to another (a slave's fused connections). It counts
// itself into both groups for its whole life.
class ExchangerToExchangerConnection {
 public:
  ExchangerToExchangerConnection(ConnectionGroup& destinationGroup, ConnectionGroup& sourceGroup)
      : mDestinationGroup(&destinationGroup), mSourceGroup(&sourceGroup) {
    ++mDestinationGroup->mSize;
    ++mSourceGroup->mSize;
  }
  ExchangerToExchangerConnection(const ExchangerToExchangerConnection&) = delete;
  ExchangerToExchangerConnection& operator=(const ExchangerToExchangerConnection&) = delete;

  // ---- virtual operations, in slot order
  virtual ~ExchangerToExchangerConnection();
  // The transferred value's type: the optimiser and the factory group such connections by it.
  virtual const Descriptor* getValueDescriptor() const = 0;
  virtual void transfer() = 0;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;

  // One transfer under both groups' protocols: the destination's wait, the source's wait, the
  // transfer, the destination's ready, the source's ready.
  void executeTransfer() {
    ConnectionGroup& destination = *mDestinationGroup;
    ConnectionGroup& source = *mSourceGroup;
    if (destination.mCount == 0) destination.mExchanger->callWaitUntilSendDone(&destination);
    if (source.mCount == 0) source.mExchanger->callWaitUntilReceiveDone(&source);
    transfer();
    ++destination.mCount;
    ++source.mCount;
    if (destination.mCount == destination.mSize) {
      destination.mExchanger->callReadyToSend(&destination);
      destination.mCount = 0;
    }
    if (source.mCount == source.mSize) {
      source.mExchanger->callReadyToReceive(&source);
      source.mCount = 0;
    }
  }

  ConnectionGroup* mDestinationGroup;
  ConnectionGroup* mSourceGroup;
};

}  // namespace Vexa
