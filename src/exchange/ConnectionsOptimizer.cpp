#include "exchange/ConnectionsOptimizer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "exchange/Connection.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/ConnectionGroup.h"
#include "exchange/Modifiers.h"
#include "system/core/Memory.h"
#include "system/text/Hashing.h"

namespace {

template <std::size_t N>
U32 keyOf(const std::uintptr_t (&identities)[N]) {
  // At the platform's width: truncated addresses would merge unrelated connections more often.
  return Hashing::computeCRC32(identities, sizeof(identities));
}

// Splits one key's list into lists of the same kind, in first-appearance order.
template <class T, class Same>
List<List<T>> splitByKind(const List<T>& items, Same same) {
  List<List<T>> kinds;
  for (const T& item : items) {
    List<T>* own = nullptr;
    for (List<T>& kind : kinds)
      if (same(kind[0], item)) own = &kind;
    if (!own) own = &kinds.pushBackItem();
    own->pushBackItem(item);
  }
  return kinds;
}

// The items grouped by key: the groups in ascending key order, each group's items in their
// order, as a sorted map of lists gives them. Sorted once: a map taking each new key at its
// place moves the keys after it, which grows with the square of the keys.
template <class T>
List<List<T>> groupByKey(std::vector<std::pair<U32, T>>& keyed) {
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Integer count = 0;
  for (size_t i = 0; i < keyed.size(); ++i) count += i == 0 || keyed[i].first != keyed[i - 1].first;
  List<List<T>> groups;
  groups.setCapacity(count);
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (i == 0 || keyed[i].first != keyed[i - 1].first) groups.pushBackItem();
    groups.getBackItem().pushBackItem(keyed[i].second);
  }
  return groups;
}

}  // namespace

ConnectionsOptimizer::Candidate::Candidate(Vexa::Connection* connection)
    : mConnection(connection),
      mModifier(connection->getModifier()),
      mSource(connection->getSource()),
      mDestination(connection->getDestination()),
      mGroup(connection->mGroup) {
  const Vexa::Modifiers::Modifier* modifier = mModifier.get();
  mIdentities[0] = reinterpret_cast<std::uintptr_t>(mSource.value.descriptor);
  mIdentities[1] = reinterpret_cast<std::uintptr_t>(mDestination.value.descriptor);
  mIdentities[2] = reinterpret_cast<std::uintptr_t>(modifier ? modifier->getDescriptor() : nullptr);
  mIdentities[3] = modifier ? modifier->getUniqueKey() : 0;
  mIdentities[4] = reinterpret_cast<std::uintptr_t>(mGroup);
  mKey = keyOf(mIdentities);
}

void* ConnectionsOptimizer::Candidate::operator new(std::size_t size) noexcept {
  return createNew(size, 1, "Candidate", __FILE__, __LINE__);
}
void ConnectionsOptimizer::Candidate::operator delete(void* memory) noexcept { Memory::release(memory); }

bool ConnectionsOptimizer::Candidate::isSameKind(const Candidate& other) const {
  for (int i = 0; i < 5; ++i)
    if (mIdentities[i] != other.mIdentities[i]) return false;
  return true;
}

bool ConnectionsOptimizer::createCandidates(const List<Vexa::Connection*>& connections, CandidateGroups& groups,
                                            int (*stop)()) {
  std::vector<std::pair<U32, Candidate*>> keyed;
  keyed.reserve(size_t(connections.getCount()));
  Integer position = 0;
  for (Vexa::Connection* connection : connections) {
    // A stopping model is asked now and then: a large file's candidates take a while.
    if (stop && position % 4096 == 4095 && stop() != 0) {
      for (auto& made : keyed) delete made.second;
      return false;
    }
    auto* candidate = new Candidate(connection);
    if (!candidate) continue;
    candidate->mPosition = position++;
    keyed.emplace_back(candidate->mKey, candidate);
  }
  groups = groupByKey(keyed);
  return true;
}

Vexa::Connection* ConnectionsOptimizer::consolidate(const List<Candidate*>& candidates) {
  if (candidates.isEmpty() || !candidates[0]->mGroup) return nullptr;
  List<Vexa::ConnectionPoint> sources, destinations;
  for (const Candidate* candidate : candidates) {
    sources.pushBackItem(candidate->mSource);
    destinations.pushBackItem(candidate->mDestination);
  }
  const Candidate& first = *candidates[0];
  Vexa::Modifiers::None none;
  const Vexa::Modifiers::Modifier& modifier = first.mModifier ? *first.mModifier : none;
  return Vexa::ConnectionFactory::createConsolidatedConnections(sources, destinations, modifier, *first.mGroup);
}

void ConnectionsOptimizer::optimize(List<Vexa::Connection*>& connections, List<Vexa::Connection*>* deleted,
                                    List<Merge>* merges, int (*stop)()) {
  if (connections.getCount() < 2) return;
  bool stopped = stop && stop() != 0;
  if (stopped) return;
  CandidateGroups groups;
  if (!createCandidates(connections, groups, stop)) return;
  // The step walks the output list exchanger by exchanger in priority order: the result keeps
  // the places of the list, not the order of the keys.
  std::vector<std::pair<Integer, Vexa::Connection*>> placed;
  bool mergedAny = false;
  for (Integer g = 0; g < groups.getCount(); ++g) {
    List<Candidate*>& group = groups[g];
    // A stopping model keeps the rest as it is: merging many kinds takes seconds. Before the
    // first merge the list is left as it was, without being placed again.
    stopped = stopped || (stop && stop() != 0);
    if (stopped && !mergedAny) {
      for (; g < groups.getCount(); ++g)
        for (Candidate* candidate : groups[g]) delete candidate;
      return;
    }
    // Keys can collide: only candidates of the same five identities are merged.
    auto kinds = splitByKind(group, [](const Candidate* a, const Candidate* b) { return a->isSameKind(*b); });
    for (const List<Candidate*>& kind : kinds) {
      Vexa::Connection* merged = kind.getCount() > 1 && !stopped ? consolidate(kind) : nullptr;
      if (!merged) {
        // A kind the factory cannot merge keeps its connections.
        for (const Candidate* candidate : kind) placed.emplace_back(candidate->mPosition, candidate->mConnection);
        continue;
      }
      placed.emplace_back(kind[0]->mPosition, merged);
      mergedAny = true;
      // The group now waits for one transfer where it waited for several.
      if (kind[0]->mGroup) kind[0]->mGroup->mSize -= Natural(kind.getCount() - 1);
      if (merges) {
        Merge& merge = merges->pushBackItem();
        merge.merged = merged;
        merge.modifier = kind[0]->mModifier;
        merge.group = kind[0]->mGroup;
        for (const Candidate* candidate : kind) {
          merge.members.pushBackItem(candidate->mConnection);
          merge.sources.pushBackItem(candidate->mSource);
          merge.destinations.pushBackItem(candidate->mDestination);
        }
      }
      for (const Candidate* candidate : kind) {
        if (deleted) deleted->pushBackItem(candidate->mConnection);
        delete candidate->mConnection;
      }
    }
    for (Candidate* candidate : group) delete candidate;
  }
  std::sort(placed.begin(), placed.end());
  List<Vexa::Connection*> optimized;
  for (const auto& item : placed) optimized.pushBackItem(item.second);
  connections.swap(optimized);
}

Vexa::ExchangerToExchangerConnection* ConnectionsOptimizer::consolidate(
    List<Vexa::ExchangerToExchangerConnection*>& connections) {
  return Vexa::ConnectionFactory::createConsolidatedExchangerToExchangerConnections(connections);
}

void ConnectionsOptimizer::optimize(List<Vexa::ExchangerToExchangerConnection*>& connections) {
  if (connections.getCount() < 2) return;
  struct Entry {
    Vexa::ExchangerToExchangerConnection* connection;
    std::uintptr_t identities[3];
  };
  std::vector<std::pair<U32, Entry>> keyed;
  keyed.reserve(size_t(connections.getCount()));
  for (Vexa::ExchangerToExchangerConnection* connection : connections) {
    Entry entry{connection,
                {reinterpret_cast<std::uintptr_t>(connection->getValueDescriptor()),
                 reinterpret_cast<std::uintptr_t>(connection->mDestinationGroup),
                 reinterpret_cast<std::uintptr_t>(connection->mSourceGroup)}};
    keyed.emplace_back(keyOf(entry.identities), entry);
  }
  List<Vexa::ExchangerToExchangerConnection*> optimized;
  for (const List<Entry>& group : groupByKey(keyed)) {
    auto kinds = splitByKind(group, [](const Entry& a, const Entry& b) {
      return a.identities[0] == b.identities[0] && a.identities[1] == b.identities[1] &&
             a.identities[2] == b.identities[2];
    });
    for (const List<Entry>& kind : kinds) {
      List<Vexa::ExchangerToExchangerConnection*> members;
      for (const Entry& entry : kind) members.pushBackItem(entry.connection);
      Vexa::ExchangerToExchangerConnection* merged = members.getCount() > 1 ? consolidate(members) : nullptr;
      if (!merged) {
        optimized.pushBackItems(members);
        continue;
      }
      optimized.pushBackItem(merged);
      for (Vexa::ExchangerToExchangerConnection* member : members) delete member;
    }
  }
  connections.swap(optimized);
}
