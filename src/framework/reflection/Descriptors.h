#pragma once
// The process-wide registry of type descriptors, by exact name, shared by every library of
// the process through Globals["descriptors"]. Further names of a type are aliases; an alias
// of a type not registered yet waits for it. It also runs the commands "type" and
// "type_search".
//
// Every registry change and every first creation of a descriptor run under one process-wide
// re-entrant lock (creation recurses through the registry), so descriptors may be made
// lazily by any thread, for example by a plug-in's static initialisation while other threads
// look types up. After creation the cached pointers are read lock-free. Lookups by name take
// no lock either once the registry has been quiet for a while: they search an immutable
// sorted copy of the names, published through an atomic pointer and withdrawn by the next
// change (until a new copy is published, lookups take the lock).
#include <atomic>

#include "framework/reflection/Descriptor.h"
#include "system/core/Commands.h"
#include "system/core/Global.h"
#include "system/core/Memory.h"

class Descriptors {
 public:
  Descriptors();
  Descriptors(const Descriptors&) = delete;
  Descriptors& operator=(const Descriptors&) = delete;

  // Registers descriptor under name (replacing the descriptor of a name in use); -1 and a
  // report for a null descriptor.
  static Status add(const String& name, Descriptor* descriptor);
  // The descriptor registered under exactly name, or null.
  static Descriptor* get(const String& name);
  // Removes the type and all its names, then deletes its descriptor. Unregistered: 0.
  static Status remove(const String& name);
  static void addAliasTemplate(const String& alias, const String& target);
  static void consolidateDeferredAliases();
  static void registerBaseTypes();
  Status setCommands();
  static void resetCommands();
  Status processGetCommand(const List<String>& arguments, String& result);
  Status processSearchCommand(const List<String>& arguments, String& result);

  // The lock of registry changes and of every descriptor's first creation.
  static Lock& getLock();
  // The registered (name, descriptor) entries, in name order.
  static List<Pair<String, Descriptor*>> getEntries();
  // Hooks of later layers into the base-type registration.
  using Registration = void (*)();
  static void addBaseTypeRegistration(Registration registration);

 private:
  struct Snapshot;
  static Descriptors* instance();
  void consolidate();
  // Under the lock: the copy of the names that lock-free lookups search, made after enough
  // lookups without a change, and withdrawn before each change. Withdrawn copies are kept
  // (a reader may still be searching one) and live as long as the registry, that is, the
  // process.
  void publish();
  void withdraw();
  static const Snapshot* findSnapshot();

  ListMap<String, Descriptor*> items;
  std::atomic<const Snapshot*> published{nullptr};
  Integer lookupsSinceChange = 0;
  List<const Snapshot*> withdrawn;
  ListMap<String, String> deferredAliases;
  Command getCommand;
  Command searchCommand;
};

Global<Descriptors>* descriptors();

// The descriptor "String", hub of every conversion to and from text.
const Descriptor* getStringDescriptor();

// The cache of one descriptor class X, shared by every place that asks for X.
template <class X>
struct UniqueDescriptorCache {
  static inline std::atomic<const Descriptor*> instance{nullptr};
};

// The create-once lookup: X's cached descriptor; else the one registered under name (of
// whatever class); else a new X made with name, which registers itself. Null only when the
// storage is refused; the next call tries again. A later call under another name returns
// the first descriptor.
template <class X>
const Descriptor* getUniqueDescriptor(const String& name) {
  const Descriptor* found = UniqueDescriptorCache<X>::instance.load(std::memory_order_acquire);
  if (found) return found;
  ScopedLock hold(Descriptors::getLock());
  found = UniqueDescriptorCache<X>::instance.load(std::memory_order_relaxed);
  if (found) return found;
  found = Descriptors::get(name);
  if (!found) {
    String label = String::format("%0's descriptor", name);
    void* storage = createNew(sizeof(X), 1, label.get(), "framework/reflection/Descriptors", 44);
    if (storage) found = new (storage) X(name);
  }
  UniqueDescriptorCache<X>::instance.store(found, std::memory_order_release);
  return found;
}

// The same lookup for a fixed name, which is only turned into a String on a cache miss.
template <class X>
const Descriptor* getUniqueDescriptor(const char* name) {
  const Descriptor* found = UniqueDescriptorCache<X>::instance.load(std::memory_order_acquire);
  return found ? found : getUniqueDescriptor<X>(String(name));
}
