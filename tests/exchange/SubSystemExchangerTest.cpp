// The pairing of two subsystems' managers: identifier lists, the path of the peer's manager,
// the channel and modes that choose the variant, the directions each remote step names, and
// what the remote calls refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TrackedAllocations.h"
#include "exchange/BitArray.h"
#include "exchange/Connection.h"
#include "exchange/Modifiers.h"
#include "exchange/SubsystemPair.h"
#include "exchange/subsystem/LocalMemoryExchangers.h"
#include "exchange/subsystem/SharedMemoryExchangers.h"
#include "exchange/subsystem/SubSystemExchangerFactory.h"
#include "system/core/Memory.h"

namespace {
using namespace SubsystemTest;
using Factory = SubSystemExchangerFactory;

std::string text(const String& s) { return std::string(s.get(), size_t(s.getCount())); }

TEST(SubsystemFactory, DecodesThreeAndFiveElementListsAndRefusesWhatIsNotAGuidOrAMode) {
  // request: whether the list is taken as a connecting side's request ("requestSyncExchanger").
  struct Case {
    List<String> id;
    Status status;
    bool guidSet;
    ThreadModes mode;
    bool request;
  } cases[] = {
      {listOf({"subsystem", "h:1", ""}), STATUS_SUCCESS, false, ThreadModes::UNKNOWN, false},
      // A fourth element alone is ignored.
      {listOf({"subsystem", "h:1", "p", "x"}), STATUS_SUCCESS, false, ThreadModes::UNKNOWN, false},
      {listOf({"subsystem", "h:1", "p", "0a1b2c3d-0000-4000-8000-00000000abcd"}), STATUS_SUCCESS, false,
       ThreadModes::UNKNOWN, false},
      {listOf({"subsystem", "h:1", "p", "0a1b2c3d-0000-4000-8000-00000000abcd", "NON_VYN"}), STATUS_SUCCESS, true,
       ThreadModes::NON_VYN, true},
      {listOf({"slave", "h:1", "p", "0A1B2C3D-0000-4000-8000-00000000ABCD", "UNKNOWN"}), STATUS_SUCCESS, true,
       ThreadModes::UNKNOWN, true},
      {listOf({"subsystem", "h:1"}), STATUS_FAILURE, false, ThreadModes::UNKNOWN, false},
      {listOf({"subsystem", "h:1", "p", "../../x", "VYN"}), STATUS_FAILURE, false, ThreadModes::UNKNOWN, false},
      {listOf({"subsystem", "h:1", "p", "0a1b2c3d-0000-4000-8000-00000000abcd", "FAST"}), STATUS_FAILURE, false,
       ThreadModes::UNKNOWN, false},
      {listOf({"subsystem", "h:1", "p", "0a1b2c3d-0000-4000-8000-00000000abcd", "vyn"}), STATUS_FAILURE, false,
       ThreadModes::UNKNOWN, false},
  };
  for (const Case& c : cases) {
    String type, address, prefix;
    Guid guid;
    ThreadModes mode = ThreadModes::UNKNOWN;
    EXPECT_EQ(Factory::decodeExchangerId(c.id, type, address, prefix, guid, mode), c.status) << c.id.getCount();
    EXPECT_EQ(!guid.isNull(), c.guidSet);
    EXPECT_EQ(mode, c.mode);
    if (c.guidSet) {
      EXPECT_EQ(text(guid.toString()), "0A1B2C3D-0000-4000-8000-00000000ABCD");
    }
    EXPECT_EQ(Factory::isRequestId(c.id), c.request) << c.id.getCount();
  }
}

// A remote caller's short list would make the asked manager connect to whatever it names
// (here itself) instead of answering a connecting side.
TEST(SubsystemFactory, ARequestWithAShortListForAPairingTypeIsRefusedAndMakesNothing) {
  SubsystemPair pair;
  pair.makeManagers(ThreadModes::VYN, ThreadModes::VYN);
  const std::vector<List<String>> refused = {
      listOf({"subsystem", "", "ssB"}),
      listOf({"subsystem", "", "ssA"}),
      listOf({"subsystem", "", "ssB", "0a1b2c3d-0000-4000-8000-00000000abcd"}),
      listOf({"slave", "", "ssB"}),
      listOf({"slave_async", "", "ssB", "0a1b2c3d-0000-4000-8000-00000000abcd"}),
      listOf({"subsystem", "", "ssA", "0a1b2c3d-0000-4000-8000-00000000abcd", "FAST"}),
  };
  for (const List<String>& id : refused) {
    EXPECT_EQ(pair.b.manager->requestSyncExchanger(id), STATUS_FAILURE) << text(Vexa::SyncExchanger::getUniqueID(id));
    EXPECT_EQ(pair.b.manager->getExchangersByPriority().getCount(), 0);
  }
  // A type that pairs with nobody keeps its short list.
  EXPECT_EQ(pair.b.manager->requestSyncExchanger(listOf({"softwareclock", "vyn", "hardsync"})), STATUS_SUCCESS);
  // The full request of a connecting side is answered.
  EXPECT_EQ(pair.b.manager->requestSyncExchanger(
                listOf({"subsystem", "", "ssA", "0a1b2c3d-0000-4000-8000-00000000abcd", "VYN"})),
            STATUS_SUCCESS);
  EXPECT_EQ(pair.b.manager->getExchangersByPriority().getCount(), 2);
}

// A full request whose requester is on another node and no object of this process (no manager
// "ssZ" here): there is no channel to it (shared memory reaches this node only), so the answer
// fails and makes no partner, whatever the modes.
TEST(SubsystemFactory, ARequestFromAnotherNodesUnknownRequesterMakesNoPartner) {
  SubsystemPair pair;
  pair.makeManagers(ThreadModes::VYN, ThreadModes::VYN);
  const char* const guid = "0a1b2c3d-0000-4000-8000-00000000abcd";
  for (const char* mode : {"VYN", "NON_VYN"})
    for (const char* address : {"192.0.2.7:4321", "198.51.100.20:80"}) {
      SCOPED_TRACE(std::string(address) + " " + mode);
      EXPECT_EQ(pair.b.manager->requestSyncExchanger(listOf({"subsystem", address, "ssZ", guid, mode})),
                STATUS_FAILURE);
      EXPECT_EQ(pair.b.manager->getExchangersByPriority().getCount(), 0);
    }
  // The same request from the requester of this process is answered.
  EXPECT_EQ(pair.b.manager->requestSyncExchanger(listOf({"subsystem", "", "ssA", guid, "VYN"})), STATUS_SUCCESS);
  EXPECT_EQ(pair.b.manager->getExchangersByPriority().getCount(), 1);
}

TEST(SubsystemFactory, ThePeerPathHasThePrefixOnlyWhenOneIsGiven) {
  EXPECT_EQ(text(Factory::getRemoteManagerPath("10.0.0.1:80", "")), "10.0.0.1:80/resources/root/sync_exchanger_manager");
  EXPECT_EQ(text(Factory::getRemoteManagerPath("10.0.0.1:80", "ssB")),
            "10.0.0.1:80/resources/root/ssB/sync_exchanger_manager");
}

TEST(SubsystemFactory, TheLocalIdentifierLeadsBackToTheSameManager) {
  SubsystemPair pair;
  pair.makeManagers(ThreadModes::VYN, ThreadModes::VYN);
  for (SyncExchangerManager* manager : {pair.a.manager, pair.b.manager}) {
    const List<String> own = Factory::buildLocalExchangerId(manager, "subsystem");
    ASSERT_EQ(own.getCount(), 3);
    ObjectPtr found = Factory::getRemoteManagerPtr(own[1], own[2]);
    ASSERT_TRUE(bool(found));
    EXPECT_EQ((*found)->getLocalReference(), manager);
  }
}

TEST(SubsystemFactory, ChoosesTheVariantByChannelAndModesAndNoneForHttpOrUnknown) {
  struct Case {
    ThreadModes local, remote;
    bool made;
  } cases[] = {{ThreadModes::VYN, ThreadModes::VYN, true},
               {ThreadModes::NON_VYN, ThreadModes::NON_VYN, true},
               {ThreadModes::NON_VYN, ThreadModes::VYN, true},
               {ThreadModes::VYN, ThreadModes::NON_VYN, true},
               {ThreadModes::UNKNOWN, ThreadModes::VYN, false},
               {ThreadModes::VYN, ThreadModes::UNKNOWN, false}};
  Object peer;
  // A selector seeing an HTTP handle: only onHttp is called.
  struct HttpHandle : ObjectPtrLocal {
    using ObjectPtrLocal::ObjectPtrLocal;
    void selectInterface(ObjectPtr::SelectorInterface* selector) override { selector->onHttp(); }
  };
  SubSystemExchangerFactory factory;
  for (const Case& c : cases) {
    SubSystemExchanger* local = factory.createExchangerBaseOnCommunicationInterface(
        listOf({"subsystem", "", ""}), ObjectPtr(&peer), c.local, c.remote);
    EXPECT_EQ(local != nullptr, c.made);
    delete local;
    SubSystemExchanger* http = factory.createExchangerBaseOnCommunicationInterface(
        listOf({"subsystem", "", ""}), ObjectPtr(new HttpHandle(&peer)), c.local, c.remote);
    EXPECT_EQ(http, nullptr);
  }
}

TEST(SubsystemFactory, APeerInUnknownModeOrMissingGetsNoExchanger) {
  SubsystemPair pair;
  pair.makeManagers(ThreadModes::VYN, ThreadModes::UNKNOWN);
  EXPECT_EQ(pair.connect(), nullptr);
  EXPECT_EQ(pair.a.manager->createSyncExchanger(listOf({"subsystem", "", "nobody"})), nullptr);
}

// Records the remote calls a client receives.
struct PairedExchangers : ::testing::Test {
  SubsystemPair pair;
  SubSystemExchanger* connecting = nullptr;
  void SetUp() override {
    pair.makeManagers(ThreadModes::VYN, ThreadModes::VYN);
    connecting = static_cast<SubSystemExchanger*>(pair.connect());
    ASSERT_NE(connecting, nullptr);
  }
};

TEST_F(PairedExchangers, GetDataPointWithoutAPeerIsEmptyAndWithOneDescribesThePeersPoint) {
  LocalMemoryExchangerVynToVyn lone(listOf({"subsystem", "", "ssB"}));
  Vexa::DataPoint::QueryResult none = lone.getDataPoint("ss/counter", InOrOut::OUTPUT);
  EXPECT_EQ(none.value.getData(), nullptr);
  EXPECT_EQ(none.count, 1);

  // The direction is the peer's: its counter is an output, its peer value an input.
  Vexa::DataPoint::QueryResult counter = connecting->getDataPoint("ss/counter", InOrOut::OUTPUT);
  EXPECT_EQ(counter.value.getData(), static_cast<void*>(connecting));
  EXPECT_EQ(counter.value.getType(), DescriptorHelper<double>::getDescriptor());
  EXPECT_EQ(connecting->getDataPoint("ss/counter", InOrOut::INPUT).value.getData(), nullptr);
  EXPECT_NE(connecting->getDataPoint("ss/peer", InOrOut::INPUT).value.getData(), nullptr);
}

TEST_F(PairedExchangers, ARejectedValidationReservesNoBufferAndRegistersNothing) {
  const auto& store = static_cast<BaseLocalMemoryExchanger*>(connecting)->getExchangedData();
  const auto pagesBefore = store.pages.getCount();
  // Registering the process's input against the peer's input: the peer has no output of that
  // name, so the first remote step refuses.
  EXPECT_EQ(pair.a.manager->registerConnection("ss/peer", SubsystemPair::recordId(), "ss/peer", InOrOut::INPUT),
            STATUS_FAILURE);
  EXPECT_EQ(store.pages.getCount(), pagesBefore);
  EXPECT_EQ(store.offset, 0u);
  EXPECT_EQ(pair.b.manager->getOutputConnections().getCount(), 0);
  EXPECT_EQ(pair.b.manager->getInputConnections().getCount(), 0);
  // The accepted one: the peer writes the buffer (its output), this side reads it (input).
  EXPECT_EQ(pair.a.manager->registerConnection("ss/peer", SubsystemPair::recordId(), "ss/counter", InOrOut::INPUT),
            STATUS_SUCCESS);
  EXPECT_EQ(pair.b.manager->getOutputConnections().getCount(), 1);
  EXPECT_EQ(pair.a.manager->getInputConnections().getCount(), 1);
  EXPECT_EQ(store.offset, 8u);
}

// The peer's point is found, then refused: by the peer's own check (a type no connection
// copies) or by this side's creator check (a local point of such a type). Neither reserves
// a buffer nor leaves a connection on either side.
TEST_F(PairedExchangers, APointFoundButRefusedByThePeerOrByTheCreatorCheckReservesNoBuffer) {
  const Descriptor* opaque = Vexa::Modifiers::Copy::getClassDescriptor();
  pair.b.model.add("ss/opaque", 1, false, true).typed("ss/opaque", opaque);
  pair.a.model.add("ss/opaquein", 1, true, false).typed("ss/opaquein", opaque);
  const auto& store = static_cast<BaseLocalMemoryExchanger*>(connecting)->getExchangedData();
  const auto pagesBefore = store.pages.getCount();
  struct Case {
    const char* local;
    const char* remote;
  } cases[] = {{"ss/peer", "ss/opaque"}, {"ss/opaquein", "ss/counter"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    const Vexa::DataPoint::QueryResult remote = connecting->getDataPoint(c.remote, InOrOut::OUTPUT);
    ASSERT_NE(remote.value.getData(), nullptr);
    const Vexa::ConnectionPoint local(DataPointInfo(c.local, String()), pair.a.model.find(c.local, InOrOut::INPUT));
    ASSERT_NE(local.value.getData(), nullptr);
    EXPECT_EQ(connecting->executeCreateConnection(local, DataPointInfo(c.remote, String()), remote, InOrOut::INPUT,
                                                  Vexa::Modifiers::Copy()),
              nullptr);
    EXPECT_EQ(store.pages.getCount(), pagesBefore);
    EXPECT_EQ(store.offset, 0u);
    EXPECT_EQ(pair.b.manager->getOutputConnections().getCount(), 0);
    EXPECT_EQ(connecting->getSubsystemInputGroup().mSize, 0u);
  }
}

// A connecting side whose buffer identifiers the peer cannot resolve: the buffer is reserved,
// the peer's registration fails, and neither side keeps a connection.
class UnresolvableIds : public LocalMemoryExchangerVynToVyn {
 public:
  using LocalMemoryExchangerVynToVyn::LocalMemoryExchangerVynToVyn;
  Status getBufferData(const Descriptor* type, int count, Instance& out, List<String>& ids) override {
    const Status reserved = LocalMemoryExchangerVynToVyn::getBufferData(type, count, out, ids);
    ids.pushBackItem(String("0"));
    return reserved;
  }
};

TEST(SubsystemRegistration, APeerRegistrationFailingAfterTheBufferWasReservedLeavesNoConnection) {
  SubsystemPair pair;
  pair.makeManagers(ThreadModes::VYN, ThreadModes::VYN);
  UnresolvableIds connecting(Factory::buildLocalExchangerId(pair.a.manager, "subsystem"));
  const ObjectRef peer(Factory::getRemoteManagerPtr("", "ssB"));
  ASSERT_EQ(connecting.connect(pair.a.manager, peer, Factory::buildLocalExchangerId(pair.a.manager, "subsystem")),
            STATUS_SUCCESS);
  const Vexa::ConnectionPoint local(DataPointInfo("ss/peer", String()), pair.a.model.find("ss/peer", InOrOut::INPUT));
  const Vexa::DataPoint::QueryResult remote = connecting.getDataPoint("ss/counter", InOrOut::OUTPUT);
  ASSERT_NE(remote.value.getData(), nullptr);
  EXPECT_EQ(connecting.executeCreateConnection(local, DataPointInfo("ss/counter", String()), remote, InOrOut::INPUT,
                                               Vexa::Modifiers::Copy()),
            nullptr);
  // Reserved, then given up with the failed step: nothing reads or writes it.
  EXPECT_EQ(connecting.getExchangedData().offset, 8u);
  EXPECT_EQ(pair.b.manager->getOutputConnections().getCount(), 0);
  EXPECT_EQ(pair.b.manager->getInputConnections().getCount(), 0);
  EXPECT_EQ(connecting.getSubsystemInputGroup().mSize, 0u);
  EXPECT_EQ(connecting.getSubsystemOutputGroup().mSize, 0u);
}

TEST_F(PairedExchangers, TheClientRefusesBadDirectionsAndAddressesFromOutsideThisProcess) {
  SubSystemExchanger* activated = nullptr;
  for (Vexa::SyncExchanger* e : pair.b.manager->getExchangersByPriority()) activated = static_cast<SubSystemExchanger*>(e);
  ASSERT_NE(activated, nullptr);
  auto* client = static_cast<BaseLocalMemoryExchanger::ExchangerClient*>(activated->getClient());
  ASSERT_NE(client, nullptr);
  // The client is named after the upper-case Guid under its manager.
  const std::string name = text(client->getName().getFullName());
  EXPECT_EQ(name.find(text(pair.b.manager->getName().getFullName())), 0u);
  for (char c : name.substr(name.rfind('/') + 1)) EXPECT_FALSE(c >= 'a' && c <= 'z') << name;

  Link<Descriptor> type;
  int count = 0;
  for (int direction : {-1, 2, 7})
    EXPECT_EQ(client->getDataPoint("ss/counter", direction, &type, &count), STATUS_FAILURE) << direction;
  String extra;
  EXPECT_EQ(client->getSerializedExtraData("nosuch", 1, &extra), STATUS_SUCCESS);
  EXPECT_TRUE(extra.isEmpty());

  double value = 0.0;
  const List<String> ids = listOf({text(BaseLocalMemoryExchanger::addressToText(&value)).c_str()});
  // Outside an in-process call (as a call through a transport arrives) nothing is taken.
  EXPECT_EQ(client->getExchangedDataPoint(ids, sizeof value), nullptr);
  EXPECT_EQ(client->registerDataPoint("ss/counter", 1, ids), STATUS_FAILURE);
  EXPECT_EQ(client->link(LocalLinkData()), STATUS_FAILURE);
  {
    SubSystemExchanger::InProcessCallScope inProcess;
    EXPECT_EQ(client->getExchangedDataPoint(ids, sizeof value), &value);
    LocalLinkData shortLink;
    shortLink.pushBackItem(1);
    EXPECT_EQ(client->link(shortLink), STATUS_FAILURE);
  }
  // The pair's own well-formed link, named from outside (a call by name, as a transport
  // makes one, or directly), is refused all the same: only this process may hand addresses.
  LocalLinkData real;
  ASSERT_EQ(static_cast<BaseLocalMemoryExchanger*>(connecting)->getLinkData(real), STATUS_SUCCESS);
  ASSERT_GE(real.getCount(), 2);
  EXPECT_EQ(client->link(real), STATUS_FAILURE);
  EXPECT_EQ(ObjectRef(*client).call(String("link"), real), STATUS_FAILURE);
}

// An activated side not yet linked: well-formed link data that does not come from this process
// (no in-process call is held) is refused and leaves it unlinked; the same data handed in
// process links it.
TEST_F(PairedExchangers, AWellFormedLinkFromOutsideThisProcessLeavesAnUnlinkedSideUnlinked) {
  LocalLinkData real;
  ASSERT_EQ(static_cast<BaseLocalMemoryExchanger*>(connecting)->getLinkData(real), STATUS_SUCCESS);
  ASSERT_GE(real.getCount(), 2);
  LocalMemoryExchangerVynToVyn unlinked(listOf({"subsystem", "", "ssA"}));
  BaseLocalMemoryExchanger::ExchangerClient client;
  client.initialize(pair.b.manager, &unlinked);
  ASSERT_FALSE(unlinked.isLinked());

  EXPECT_EQ(client.link(real), STATUS_FAILURE);
  EXPECT_FALSE(unlinked.isLinked());
  EXPECT_EQ(ObjectRef(client).call(String("link"), real), STATUS_FAILURE);
  EXPECT_FALSE(unlinked.isLinked());
  EXPECT_EQ(unlinked.getSendSync(), nullptr);
  EXPECT_EQ(unlinked.getReceiveSync(), nullptr);

  SubSystemExchanger::InProcessCallScope inProcess;
  EXPECT_EQ(client.link(real), STATUS_SUCCESS);
  EXPECT_TRUE(unlinked.isLinked());
}

// A peer's page identifier is checked against the size of this side's own point: an array
// placed where only its first value would fit is refused, a single value there is not.
TEST(SharedMemoryClient, APointFromThePeerMustFitItsPageWithEveryElement) {
  SharedMemoryExchange::PageStore pages;
  ASSERT_TRUE(pages.initialize());
  SharedMemoryExchangerVynToVyn exchanger(listOf({"subsystem", "", "peer"}));
  BaseSharedMemoryExchanger::ExchangerClient client;
  SubsystemPair pair(4);
  pair.makeManagers(ThreadModes::VYN, ThreadModes::VYN);
  client.initialize(pair.b.manager, &exchanger);
  const String page = pages.pages[0]->id.toString();
  EXPECT_EQ(client.registerDataPoint("ss/peerblock", 0, listOf({page.get(), "4072"})), STATUS_FAILURE);
  EXPECT_EQ(client.registerDataPoint("ss/peerblock", 0, listOf({page.get(), "4064"})), STATUS_SUCCESS);
  EXPECT_EQ(client.registerDataPoint("ss/peer", 0, listOf({page.get(), "4088"})), STATUS_SUCCESS);
  EXPECT_EQ(pair.b.manager->getInputConnections().getCount(), 2);
}

// A peer's name with an index range: this side's point is narrowed to the range, and the page
// check counts the range's elements, not the array's.
TEST(SharedMemoryClient, ARangeFromThePeerIsNarrowedAndThePageCheckCountsOnlyItsElements) {
  SharedMemoryExchange::PageStore pages;
  ASSERT_TRUE(pages.initialize());
  SharedMemoryExchangerVynToVyn exchanger(listOf({"subsystem", "", "peer"}));
  BaseSharedMemoryExchanger::ExchangerClient client;
  SubsystemPair pair(8);
  pair.makeManagers(ThreadModes::VYN, ThreadModes::VYN);
  client.initialize(pair.b.manager, &exchanger);
  const String page = pages.pages[0]->id.toString();
  struct Case {
    const char* name;
    const char* offset;
    Status status;
  } cases[] = {
      {"ss/peerblock", "4040", STATUS_FAILURE},       // 64 bytes
      {"ss/peerblock[2:7]", "4056", STATUS_FAILURE},  // 48 bytes
      {"ss/peerblock[2:7]", "4048", STATUS_SUCCESS},
      {"ss/peerblock[1:2]", "4088", STATUS_FAILURE},  // 16 bytes
      {"ss/peerblock[1:2]", "4080", STATUS_SUCCESS},
      {"ss/peerblock[4:end]", "4072", STATUS_FAILURE},  // 32 bytes
      {"ss/peerblock[4:end]", "4064", STATUS_SUCCESS},
      {"ss/peerblock[6:9]", "0", STATUS_FAILURE},  // beyond the array
  };
  Integer accepted = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(client.registerDataPoint(c.name, 0, listOf({page.get(), c.offset})), c.status) << c.name << " " << c.offset;
    accepted += c.status == STATUS_SUCCESS;
  }
  ASSERT_EQ(pair.b.manager->getInputConnections().getCount(), accepted);
  // The narrowed point starts at its first element: the range [2:7] placed at 4048 fills the
  // elements 2 to 7 from the page.
  double* onPage = reinterpret_cast<double*>(static_cast<char*>(pages.pages[0]->address) + 4048);
  for (int i = 0; i < 6; ++i) onPage[i] = 100.0 + i;
  pair.b.manager->getInputConnections()[0]->transfer();
  const double* block = pair.b.model.values("ss/peerblock");
  EXPECT_EQ(std::vector<double>(block, block + 8), (std::vector<double>{0, 0, 100, 101, 102, 103, 104, 105}));
}

// In-process pairs through the shared-memory variant, so that connect runs whole: the
// connecting side's flag segment is removed before the peer links when Drop is set.
template <bool Drop>
class InProcessSharedFactory : public SubSystemExchangerFactory {
  class Connecting : public SharedMemoryExchangerVynToVyn {
   public:
    using SharedMemoryExchangerVynToVyn::SharedMemoryExchangerVynToVyn;
    Status initializeExchanger() override {
      const Status made = SharedMemoryExchangerVynToVyn::initializeExchanger();
      if (Drop) removeSyncNames();
      return made;
    }
  };

 public:
  SubSystemExchanger* createExchangerBaseOnCommunicationInterface(const List<String>& id, ObjectPtr, ThreadModes,
                                                                  ThreadModes) override {
    // The activated side is made from the five-element request.
    if (id.getCount() >= 5) return new SharedMemoryExchangerVynToVyn(id);
    return new Connecting(id);
  }
};

TEST(SharedMemoryPairing, ALinkToAMissingSegmentMakesConnectFailAndNoExchangerIsMade) {
  static const bool registered = [] {
    SyncExchangerManager::registerSyncExchangerFactory("shm_pair_test", new InProcessSharedFactory<false>());
    SyncExchangerManager::registerSyncExchangerFactory("shm_pair_gone_test", new InProcessSharedFactory<true>());
    return true;
  }();
  ASSERT_TRUE(registered);
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "segment removed" : "segment kept");
    SubsystemPair pair;
    pair.makeManagers(ThreadModes::VYN, ThreadModes::VYN);
    Vexa::SyncExchanger* made =
        pair.a.manager->createSyncExchanger(listOf({gone ? "shm_pair_gone_test" : "shm_pair_test", "", "ssB"}));
    EXPECT_EQ(made != nullptr, !gone);
    EXPECT_EQ(pair.a.manager->getExchangersByPriority().getCount(), gone ? 0 : 1);
    if (made) {
      EXPECT_TRUE(static_cast<SubSystemExchanger*>(made)->isLinked());
    }
  }
}

// A connect that fails once this side has made its names (here its link data is refused)
// leaves them to nobody: they must go with the exchanger, the flag segment and the events.
template <class Variant>
class RefusedLinkFactory : public SubSystemExchangerFactory {
  class Connecting : public Variant {
   public:
    using Variant::Variant;
    Status getLinkData(List<Guid>& out) override {
      List<Guid> ids;
      (void)Variant::getLinkData(ids);
      for (const Guid& id : ids) made.push_back(id.toString().get());
      out.clear();
      return STATUS_FAILURE;
    }
  };

 public:
  static inline std::vector<std::string> made;
  SubSystemExchanger* createExchangerBaseOnCommunicationInterface(const List<String>& id, ObjectPtr, ThreadModes,
                                                                  ThreadModes) override {
    if (id.getCount() >= 5) return new Variant(id);
    return new Connecting(id);
  }
};

template <class Variant>
void expectNoNameLeftByARefusedLink(const char* type, ThreadModes mode) {
  SCOPED_TRACE(type);
  SyncExchangerManager::registerSyncExchangerFactory(type, new RefusedLinkFactory<Variant>());
  SubsystemPair pair;
  pair.makeManagers(mode, mode);
  RefusedLinkFactory<Variant>::made.clear();
  EXPECT_EQ(pair.a.manager->createSyncExchanger(listOf({type, "", "ssB"})), nullptr);
  ASSERT_FALSE(RefusedLinkFactory<Variant>::made.empty()) << "no name was made";
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm"))
    for (const std::string& id : RefusedLinkFactory<Variant>::made)
      if (entry.path().filename().string().find(id) != std::string::npos) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
  for (const std::string& name : left) std::filesystem::remove("/dev/shm/" + name);
}

TEST(SharedMemoryPairing, AConnectThatFailsAfterItsNamesWereMadeLeavesNone) {
  expectNoNameLeftByARefusedLink<SharedMemoryExchangerVynToVyn>("shm_refused_flags_test", ThreadModes::VYN);
  expectNoNameLeftByARefusedLink<SharedMemoryExchangerNonVynToNonVyn>("shm_refused_events_test", ThreadModes::NON_VYN);
}

TEST(LocalMemoryAddresses, AreWrittenInPlainDecimalAndReadBackOnlyFromThatForm) {
  double value = 0.0;
  const String written = BaseLocalMemoryExchanger::addressToText(&value);
  EXPECT_EQ(BaseLocalMemoryExchanger::addressFromText(written), &value);
  EXPECT_EQ(text(written), std::to_string(reinterpret_cast<std::uintptr_t>(&value)));
  for (const char* bad : {"", "0", "-12", "+12", "012", "0x10", "12 ", "1,2", "99999999999999999999999"})
    EXPECT_EQ(BaseLocalMemoryExchanger::addressFromText(bad), nullptr) << bad;
}

TEST(LocalMemoryBlocks, StartWithBothConsumedFlagsSetAndTheLinkSwapsThem) {
  LocalMemoryExchangerVynToVyn connecting(listOf({"subsystem", "", "a"}));
  LocalMemoryExchangerNonVynToVyn activated(listOf({"subsystem", "", "b"}));
  ASSERT_EQ(connecting.initializeExchanger(), STATUS_SUCCESS);
  auto* master = static_cast<LocalLockStepBlock*>(connecting.getSendSync());
  auto* slave = static_cast<LocalLockStepBlock*>(connecting.getReceiveSync());
  for (LocalLockStepBlock* block : {master, slave}) {
    EXPECT_EQ(block->dataReady.get(), 0);
    EXPECT_EQ(block->consumed.get(), 1);
    EXPECT_EQ(reinterpret_cast<char*>(&block->consumed) - reinterpret_cast<char*>(block), 128);
  }
  LocalLinkData link;
  link.pushBackItem(1);
  link.pushBackItem(2);
  link.pushBackItem(3);
  ASSERT_EQ(connecting.getLinkData(link), STATUS_SUCCESS);
  ASSERT_EQ(link.getCount(), 2);
  ASSERT_EQ(activated.linkToMaster(link), STATUS_SUCCESS);
  EXPECT_EQ(activated.getSendSync(), slave);
  EXPECT_EQ(activated.getReceiveSync(), master);
  // One direction only: the sender runs at most one output ahead of the receiver.
  connecting.waitUntilSendDone(nullptr);
  connecting.readyToSend(nullptr);
  EXPECT_EQ(master->consumed.get(), 0);
  activated.waitUntilReceiveDone(nullptr);
  activated.readyToReceive(nullptr);
  EXPECT_EQ(master->consumed.get(), 1);
}

}  // namespace

// The objects of the exchange layer that come from the tracked allocation come under the
// labels that say what each is, and the dump names them: each row makes its objects and
// finds every one of its labels counted once more at least.
TEST(TrackedAllocation, ExchangeObjectsAreNamedInTheDump) {
  struct Row {
    const char* what;
    std::function<void()> make;
    std::vector<const char*> labels;
  };
  const Row rows[] = {
      {"a linked local-memory pair",
       [] {
         SubsystemPair pair;
         pair.makeManagers(ThreadModes::VYN, ThreadModes::VYN);
         ASSERT_NE(pair.connect(), nullptr);
       },
       {"Local Memory Exchanger", "Sync of master for Local memory Exchanger",
        "Sync of slave for Local memory Exchanger"}},
      {"a shared-memory exchanger",
       [] {
         std::unique_ptr<SubSystemExchanger> shared(createSharedMemoryExchangerVariant(
             ThreadModes::NON_VYN, ThreadModes::NON_VYN, listOf({"subsystem", "", ""})));
         ASSERT_NE(shared, nullptr);
       },
       {"Shared Memory Exchanger"}},
      {"the event channels of a shared-memory pair",
       [] {
         SharedMemoryExchange::EventChannel local, remote;
         local.id = Guid::getNew();
         remote.id = Guid::getNew();
         SharedMemoryExchange::PeerWatch watch;
         SharedMemoryExchange::setupEventChannels(local, remote, true, watch, true);
         local.removeNames();
         remote.removeNames();
       },
       {"Local Data Ready Event for Shared memory Exchanger", "Local Data Available Event for Shared memory Exchanger",
        "Remote Data Ready Event for Shared memory Exchanger",
        "Remote Data Available Event for Shared memory Exchanger"}},
      {"the modifier of an empty modifier list",
       [] {
         const Vexa::SharedPtr<Vexa::Modifiers::Modifier> none =
             Vexa::Modifiers::ModifiersFactory::createModifier(List<Vexa::SharedPtr<Vexa::Modifiers::Modifier>>());
         ASSERT_TRUE(none);
         EXPECT_EQ(none->getDescriptor(), Vexa::Modifiers::None::getClassDescriptor());
       },
       {"Modifier"}},
      {"a point on a whole word",
       [] {
         unsigned short word = 0;
         EXPECT_TRUE(BitArray::getDataPoint(word, 16, 0).extraData);
       },
       {"Full BitArray Extra data"}},
      {"a point on a run of bits",
       [] {
         unsigned char word = 0;
         EXPECT_TRUE(BitArray::getDataPoint(word, 3, 2).extraData);
       },
       {"Partial BitArray Extra data"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<unsigned long long> before;
    for (const char* label : row.labels) before.push_back(vxtest::blocksUnder(label));
    row.make();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_GT(vxtest::blocksUnder(row.labels[i]), before[i]) << row.labels[i];
  }
}
