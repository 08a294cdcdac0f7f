#pragma once
// Changes that other threads hand to the step thread. A command is built completely on a
// non-real-time thread (for a list edit, a whole new copy of the list), executed with O(1)
// work and without allocation by the thread that serves the manager's queue, and deleted back
// on a non-real-time thread, with whatever the change made obsolete (the old list storage, a
// removed connection).
#include <cstddef>

#include "system/containers/List.h"

namespace Vexa {

class Connection;
class ConnectionGroup;
class SyncExchanger;

class SyncExchangerCommand {
 public:
  SyncExchangerCommand() = default;
  SyncExchangerCommand(const SyncExchangerCommand&) = delete;
  SyncExchangerCommand& operator=(const SyncExchangerCommand&) = delete;
  virtual ~SyncExchangerCommand();
  // Serving thread: no allocation, no freeing, no lock.
  virtual void execute() = 0;

  // From the tracked allocator; null when it fails. Commands of a kind carry their own label.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;
};

// Starts one exchanger on the serving thread, unless it runs in virtual-I/O mode.
class SyncExchangerStartEvent : public SyncExchangerCommand {
 public:
  explicit SyncExchangerStartEvent(SyncExchanger* exchanger) : mExchanger(exchanger) {}
  // "RT SyncExchangerStartEvent".
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* memory) noexcept;
  void execute() override;

  SyncExchanger* mExchanger;  // not owned
};

// Installs a prepared version of a list the step thread reads: execute exchanges the storage
// of the two lists (three words), so the command then holds the old storage, which its
// deletion frees on the queuing side.
template <class T>
class SyncExchangerListSwapCommand : public SyncExchangerCommand {
 public:
  // Takes the prepared list's contents.
  SyncExchangerListSwapCommand(List<T>& prepared, List<T>* target) : mTarget(target) { mList.swap(prepared); }
  void execute() override { mList.swap(*mTarget); }

  List<T> mList;
  List<T>* mTarget;
};

// ---- the five edits of a connection list. modify works on a prepared copy, on the queuing
// thread, and tells whether it changed it; an edit that changes nothing is not queued.
// kSizeChange is what executing the edit adds to the connection's group size, at the moment
// the list is swapped, so that every step sees sizes that match the lists it walks.
// cleanup runs when the executed command is deleted. A command deleted without having run
// (the manager goes away first) leaves the connection where the list holds it, and deletes it
// only when it was to join a list (kDeleteUnjoined): nothing else would.

// Insertion by priority: after the last connection of the same exchanger when it has any,
// else before the first connection of an exchanger that comes later in the step order.
// `exchangers` is that order (the latest prepared priority list).
struct AddToList {
  static constexpr bool kDeleteUnjoined = true;
  static constexpr int kSizeChange = 1;
  static bool modify(List<Connection*>& list, Connection* connection, const List<SyncExchanger*>& exchangers);
  static void cleanup(Connection*) {}
};
struct AddToListNoIncr {
  static constexpr bool kDeleteUnjoined = true;
  static constexpr int kSizeChange = 0;
  static bool modify(List<Connection*>& list, Connection* connection, const List<SyncExchanger*>&);
  static void cleanup(Connection*) {}
};
struct RemoveFromList {
  static constexpr bool kDeleteUnjoined = false;
  static constexpr int kSizeChange = -1;
  static bool modify(List<Connection*>& list, Connection* connection, const List<SyncExchanger*>&);
  static void cleanup(Connection* connection);
};
struct RemoveFromListNoDecr {
  static constexpr bool kDeleteUnjoined = false;
  static constexpr int kSizeChange = 0;
  static bool modify(List<Connection*>& list, Connection* connection, const List<SyncExchanger*>&);
  static void cleanup(Connection* connection);
};
// Puts replacement in the place of the first occurrence of the connection.
struct ReplaceInList {
  static constexpr bool kDeleteUnjoined = false;
  static constexpr int kSizeChange = 0;
  static bool modify(List<Connection*>& list, Connection* connection, Connection* replacement);
  static void cleanup(Connection*) {}
};

// One edit of one of the manager's connection lists.
template <class Policy>
class SyncExchangerConnectionEventCommand : public SyncExchangerCommand {
 public:
  // prepared: the edited copy (its contents are taken); group: the connection's group, whose
  // size changes by the policy's amount when the command executes.
  SyncExchangerConnectionEventCommand(List<Connection*>& prepared, List<Connection*>* target, Connection* connection,
                                      ConnectionGroup* group);
  // The policy's cleanup of the connection once executed, after the old storage is freed.
  ~SyncExchangerConnectionEventCommand() override;
  // "RT SyncExchangerConnectionEventCommand"; new (label) files it under label instead (the
  // edits of a sink's lists).
  static void* operator new(std::size_t size) noexcept;
  static void* operator new(std::size_t size, const char* label) noexcept;
  static void operator delete(void* memory) noexcept;
  static void operator delete(void* memory, const char*) noexcept;
  void execute() override;

  List<Connection*> mList;
  List<Connection*>* mTarget;
  Connection* mConnection;
  ConnectionGroup* mGroup;
  bool mExecuted = false;
};

}  // namespace Vexa
