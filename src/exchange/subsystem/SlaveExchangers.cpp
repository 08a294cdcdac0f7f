#include "exchange/subsystem/SlaveExchangers.h"

namespace {

template <class Variant>
SubSystemExchanger* makeSlave(const List<String>& id) {
  return new SlaveExchanger<Variant>(id);
}

// The variant of the pair (this side, peer) from one column of four: VynToVyn, NonVynToNonVyn,
// NonVynToVyn, VynToNonVyn.
template <class VynVyn, class NonNon, class NonVyn, class VynNon>
SubSystemExchanger* pick(ThreadModes local, ThreadModes remote, const List<String>& id) {
  if (local == ThreadModes::VYN && remote == ThreadModes::VYN) return makeSlave<VynVyn>(id);
  if (local == ThreadModes::NON_VYN && remote == ThreadModes::NON_VYN) return makeSlave<NonNon>(id);
  if (local == ThreadModes::NON_VYN && remote == ThreadModes::VYN) return makeSlave<NonVyn>(id);
  if (local == ThreadModes::VYN && remote == ThreadModes::NON_VYN) return makeSlave<VynNon>(id);
  return nullptr;
}

}  // namespace

SubSystemExchanger* SlaveExchangerFactory::createVariant(ThreadModes local, ThreadModes remote,
                                                         const List<String>& id) {
  return pick<LocalMemoryExchangerVynToVyn, LocalMemoryExchangerNonVynToNonVyn, LocalMemoryExchangerNonVynToVyn,
              LocalMemoryExchangerVynToNonVyn>(local, remote, id);
}

SubSystemExchanger* SlaveExchangerFactory::createExchangerBaseOnCommunicationInterface(const List<String>& id,
                                                                                     ObjectPtr, ThreadModes local,
                                                                                     ThreadModes remote) {
  return createVariant(local, remote, id);
}

SyncExchangerAbstractFactory* SlaveExchangerFactory::makeFactory() { return new SlaveExchangerFactory(); }

SubSystemExchanger* SlaveAsyncExchangerFactory::createVariant(ThreadModes local, ThreadModes remote,
                                                              const List<String>& id) {
  return pick<LocalMemoryExchangerVynToVynAsync, LocalMemoryExchangerNonVynToNonVynAsync,
              LocalMemoryExchangerNonVynToVynAsync, LocalMemoryExchangerVynToNonVynAsync>(local, remote, id);
}

SubSystemExchanger* SlaveAsyncExchangerFactory::createExchangerBaseOnCommunicationInterface(const List<String>& id,
                                                                                          ObjectPtr,
                                                                                          ThreadModes local,
                                                                                          ThreadModes remote) {
  return createVariant(local, remote, id);
}

SyncExchangerAbstractFactory* SlaveAsyncExchangerFactory::makeFactory() { return new SlaveAsyncExchangerFactory(); }
