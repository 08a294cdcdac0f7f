#pragma once
// Merging connections of one kind: connections that carry values of the same types with the
// same modifier in the same group become one consolidated connection made by the connection
// factory, so a step makes one transfer where it made many. Works on a list nobody else uses
// at the moment (before the simulation begins or after it ended).
#include <cstdint>

#include "exchange/ConnectionPoint.h"
#include "system/containers/List.h"
#include "system/containers/ListMap.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Types.h"

namespace Vexa {
class Connection;
class ConnectionGroup;
class ExchangerToExchangerConnection;
namespace Modifiers {
class Modifier;
}
}  // namespace Vexa

class ConnectionsOptimizer {
 public:
  // One connection under examination.
  class Candidate {
   public:
    explicit Candidate(Vexa::Connection* connection);
    Candidate(const Candidate&) = delete;
    Candidate& operator=(const Candidate&) = delete;
    // "Candidate".
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* memory) noexcept;

    // The five identities the key is made of: equal identities, same kind.
    bool isSameKind(const Candidate& other) const;

    U32 mKey = 0;
    Vexa::Connection* mConnection;
    Vexa::SharedPtr<Vexa::Modifiers::Modifier> mModifier;
    Vexa::ConnectionPoint mSource;
    Vexa::ConnectionPoint mDestination;
    Vexa::ConnectionGroup* mGroup;
    std::uintptr_t mIdentities[5] = {};
    // Where the connection stood in the list.
    Integer mPosition = 0;
  };
  // The candidates of each key, the keys in ascending order, each key's in the list's order.
  using CandidateGroups = List<List<Candidate*>>;

  // A consolidated connection and what it stands for: the connections it replaced (deleted;
  // their addresses only tell them apart) with their points, in the list's order, and the
  // modifier and group they shared. Enough to make the connection again without some of them.
  struct Merge {
    Vexa::Connection* merged = nullptr;
    List<Vexa::Connection*> members;
    List<Vexa::ConnectionPoint> sources;
    List<Vexa::ConnectionPoint> destinations;
    Vexa::SharedPtr<Vexa::Modifiers::Modifier> modifier;
    Vexa::ConnectionGroup* group = nullptr;
  };

  // Replaces the list by its optimised form: one connection per kind, in the place of the
  // kind's first connection, so the list keeps the step's exchanger order.
  // Merged connections are deleted (and appended to deleted when given) and their group counts
  // the merged one once; merges, when given, receives one entry per consolidated connection.
  // Once stop (when given) answers non-zero, the kinds not merged yet keep their connections.
  static void optimize(List<Vexa::Connection*>& connections, List<Vexa::Connection*>* deleted = nullptr,
                       List<Merge>* merges = nullptr, int (*stop)() = nullptr);
  static void optimize(List<Vexa::ExchangerToExchangerConnection*>& connections);
  // False, with nothing made, once stop answers non-zero part-way.
  static bool createCandidates(const List<Vexa::Connection*>& connections, CandidateGroups& groups,
                               int (*stop)() = nullptr);
  // The factory's connection for the candidates; null when it has none.
  static Vexa::Connection* consolidate(const List<Candidate*>& candidates);
  static Vexa::ExchangerToExchangerConnection* consolidate(List<Vexa::ExchangerToExchangerConnection*>& connections);
};
