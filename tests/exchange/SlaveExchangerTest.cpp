// The two ends of a slave link: which local-memory variant each factory makes for a pair of
// thread modes, whatever channel reaches the peer, and nothing for an unknown mode.
#include <gtest/gtest.h>

#include "exchange/SubsystemPair.h"
#include "exchange/subsystem/SlaveExchangers.h"
#include "system/core/Memory.h"

namespace {
using namespace SubsystemTest;

// A handle whose channel is shared memory or HTTP: a slave link ignores it.
struct ChannelHandle : ObjectPtrLocal {
  ChannelHandle(Object* object, bool http) : ObjectPtrLocal(object), http(http) {}
  void selectInterface(ObjectPtr::SelectorInterface* selector) override {
    if (http)
      selector->onHttp();
    else
      selector->onSharedMemory();
  }
  bool http;
};

template <class Variant>
bool is(SubSystemExchanger* exchanger) {
  return dynamic_cast<SlaveExchanger<Variant>*>(exchanger) != nullptr;
}

TEST(SlaveExchangerFactories, PickTheVariantOfTheirColumnForEachPairOfModesAndNoneWithUnknown) {
  using M = ThreadModes;
  struct Case {
    M local, remote;
    bool (*lockStep)(SubSystemExchanger*);
    bool (*async)(SubSystemExchanger*);
  } cases[] = {
      {M::VYN, M::VYN, &is<LocalMemoryExchangerVynToVyn>, &is<LocalMemoryExchangerVynToVynAsync>},
      {M::NON_VYN, M::NON_VYN, &is<LocalMemoryExchangerNonVynToNonVyn>, &is<LocalMemoryExchangerNonVynToNonVynAsync>},
      {M::NON_VYN, M::VYN, &is<LocalMemoryExchangerNonVynToVyn>, &is<LocalMemoryExchangerNonVynToVynAsync>},
      {M::VYN, M::NON_VYN, &is<LocalMemoryExchangerVynToNonVyn>, &is<LocalMemoryExchangerVynToNonVynAsync>},
      {M::UNKNOWN, M::VYN, nullptr, nullptr},
      {M::VYN, M::UNKNOWN, nullptr, nullptr},
      {M::UNKNOWN, M::UNKNOWN, nullptr, nullptr},
  };
  Object peer;
  SlaveExchangerFactory lockStep;
  SlaveAsyncExchangerFactory async;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.local) << " " << int(c.remote));
    // The channel through which the peer is reached does not matter: always local memory.
    for (bool http : {false, true}) {
      SubSystemExchanger* a = lockStep.createExchangerBaseOnCommunicationInterface(
          listOf({"slave", "", ""}), ObjectPtr(new ChannelHandle(&peer, http)), c.local, c.remote);
      SubSystemExchanger* b = async.createExchangerBaseOnCommunicationInterface(
          listOf({"slave_async", "", ""}), ObjectPtr(new ChannelHandle(&peer, http)), c.local, c.remote);
      if (!c.lockStep) {
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b, nullptr);
      } else {
        EXPECT_TRUE(a && c.lockStep(a));
        EXPECT_TRUE(b && c.async(b));
        // "slave" never makes an asynchronous variant, "slave_async" never a lock-step one.
        EXPECT_FALSE(a && c.async(a));
        EXPECT_FALSE(b && c.lockStep(b));
      }
      delete a;
      delete b;
    }
  }
}

TEST(SlaveExchangerFactories, AFailedAllocationGivesNoExchanger) {
  setCreateNewFailures(1);
  SubSystemExchanger* made =
      SlaveExchangerFactory::createVariant(ThreadModes::VYN, ThreadModes::VYN, listOf({"slave", "", ""}));
  setCreateNewFailures(0);
  EXPECT_EQ(made, nullptr);
  delete made;
}

TEST(SlaveExchangerFactories, AreRegisteredUnderTheirTypes) {
  SyncExchangerManager::registerLibraryTypes();
  SyncExchangerManager::FactoryMap* factories = SyncExchangerManager::smFactories();
  ASSERT_NE(factories, nullptr);
  for (const char* type : {"slave", "slave_async"}) EXPECT_NE(factories->findItem(String(type)), factories->getEnd());
}

}  // namespace
