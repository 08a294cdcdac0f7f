#pragma once
// The link between a slave thread's manager and the manager that owns the exchanger the slave
// serves: a local-memory exchanger under a type of its own. "slave" joins the two ends in
// lock-step, "slave_async" lets them run apart. Both ends of a link are made by these
// factories (the slave manager's end connects, the owning manager answers), so they always
// get matching variants.
#include <new>

#include "exchange/subsystem/LocalMemoryExchangers.h"
#include "exchange/subsystem/SubSystemExchangerFactory.h"
#include "system/core/Memory.h"

// One of the eight local-memory variants under the slave types; it adds nothing but its
// allocation, which is tracked under "Slave Exchanger".
template <class Variant>
class SlaveExchanger : public Variant {
 public:
  explicit SlaveExchanger(const List<String>& id) : Variant(id) {}
  ~SlaveExchanger() override = default;

  static void* operator new(std::size_t size) noexcept {
    return createNew(size, 1, "Slave Exchanger", __FILE__, __LINE__);
  }
  static void operator delete(void* memory) noexcept { Memory::release(memory); }
};

// "slave": a lock-step variant for (this side's mode, peer's mode); null for a pair with
// UNKNOWN. Unlike the subsystem factory it never looks at how the peer is reached: the slave
// thread lives in this process.
class SlaveExchangerFactory : public SubSystemExchangerFactory {
 public:
  ~SlaveExchangerFactory() override = default;
  SubSystemExchanger* createExchangerBaseOnCommunicationInterface(const List<String>& id, ObjectPtr peerManager,
                                                                  ThreadModes local, ThreadModes remote) override;
  static SubSystemExchanger* createVariant(ThreadModes local, ThreadModes remote, const List<String>& id);
  static SyncExchangerAbstractFactory* makeFactory();
};

// "slave_async": the asynchronous counterpart of each variant.
class SlaveAsyncExchangerFactory : public SubSystemExchangerFactory {
 public:
  ~SlaveAsyncExchangerFactory() override = default;
  SubSystemExchanger* createExchangerBaseOnCommunicationInterface(const List<String>& id, ObjectPtr peerManager,
                                                                  ThreadModes local, ThreadModes remote) override;
  static SubSystemExchanger* createVariant(ThreadModes local, ThreadModes remote, const List<String>& id);
  static SyncExchangerAbstractFactory* makeFactory();
};
