#pragma once
// The connections of one exchanger in one direction. The group turns the transfers of its
// connections into one wait and one ready call on its exchanger per step: the first transfer
// of a cycle waits, the mSize-th one tells the exchanger the group is complete.
#include "exchange/InOrOut.h"
#include "system/core/Types.h"

namespace Vexa {

class Connection;
class ConnectionPoint;
class SyncExchanger;
namespace Modifiers {
class Modifier;
}

class ConnectionGroup {
 public:
  explicit ConnectionGroup(SyncExchanger* exchanger) : mExchanger(exchanger) {}
  ConnectionGroup(const ConnectionGroup&) = delete;
  ConnectionGroup& operator=(const ConnectionGroup&) = delete;
  // The group owns nothing.
  virtual ~ConnectionGroup() = default;

  // A connection in this group through the connection factory, owned by the caller: from
  // second to first for INPUT, from first to second for OUTPUT. Null when either point has no
  // value or no creator fits (the factory says why).
  Connection* addConnection(const ConnectionPoint& first, const ConnectionPoint& second,
                            const Modifiers::Modifier& modifier, InOrOut::Type direction);
  Connection* addConnectionFromTo(const ConnectionPoint& from, const ConnectionPoint& to,
                                  const Modifiers::Modifier& modifier);

  // Connections counted into the group: each is transferred exactly once per step.
  Natural mSize = 0;
  // Connections transferred so far in this cycle; 0 between cycles.
  Natural mCount = 0;
  // The exchanger the group synchronises with (not owned).
  SyncExchanger* mExchanger;
  // The core the per-type transfer handler last gave one of the group's connections.
  Integer mAssignedCore = -1;
  // Raised by the step protocol while it transfers the last output (input) connection of the
  // step, so that the ready call knows no further group of its direction follows.
  bool mLastSendOfStep = true;
  bool mLastReceiveOfStep = true;
};

// Exchanger to model.
class InputGroup : public ConnectionGroup {
 public:
  using ConnectionGroup::ConnectionGroup;
};

// Model to exchanger.
class OutputGroup : public ConnectionGroup {
 public:
  using ConnectionGroup::ConnectionGroup;
};

}  // namespace Vexa
