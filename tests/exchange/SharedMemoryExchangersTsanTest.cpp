// The shared-memory exchanger pair on two threads: every step's values arrive whole with a
// constant lag from the first step on, both ways at once; a link to objects that do not exist
// is refused; the survivor of a pair whose peer went ends its wait and removes the names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include <cstring>
#include <memory>
#include <thread>
#include <fcntl.h>
#include <sys/mman.h>

#include "exchange/subsystem/SharedMemoryExchangers.h"
#include "framework/LogCapture.h"
#include "system/ipc/PairNameLedger.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace shared_memory_exchangers_tsan_test {

namespace {

List<String> pairId() {
  List<String> id;
  id.pushBackItem("subsystem");
  id.pushBackItem("peer");
  id.pushBackItem("");
  return id;
}

// A side whose handshake is done by hand: the connecting side is marked linked as connect
// leaves it, the activated side is linked through its client's "link".
template <class Variant>
class Side : public Variant {
 public:
  Side() : Variant(pairId()) {}
  void connected() { this->markLinked(); }
  // The request the pair is made for: the connecting side names its objects after it, the
  // activated side links only those.
  void forRequest(const Guid& request) { this->mRequestId = request; }
  // Activated for request, as activate() leaves it: its client, and the watch of the request's
  // maker.
  BaseSharedMemoryExchanger::ExchangerClient& activatedFor(const Guid& request) {
    forRequest(request);
    BaseSharedMemoryExchanger::ExchangerClient& client = adoptNewClient();
    this->watchMaker();
    return client;
  }
  // The activated side's own client, as activate() keeps it (the exchanger owns it).
  BaseSharedMemoryExchanger::ExchangerClient& adoptNewClient() {
    auto* client = new BaseSharedMemoryExchanger::ExchangerClient;
    this->mClient = client;
    client->initialize(nullptr, this);
    return *client;
  }
};

struct Pair {
  virtual ~Pair() = default;
  virtual BaseSharedMemoryExchanger& connecting() = 0;
  virtual BaseSharedMemoryExchanger& activated() = 0;
  virtual void dropActivated() = 0;
  virtual List<String> names() = 0;
};

template <class Variant>
struct PairOf : Pair {
  std::unique_ptr<Side<Variant>> c = std::make_unique<Side<Variant>>();
  std::unique_ptr<Side<Variant>> a = std::make_unique<Side<Variant>>();
  BaseSharedMemoryExchanger::ExchangerClient client;
  Status link() {
    if (c->initializeExchanger() != STATUS_SUCCESS) return STATUS_FAILURE;
    c->connected();
    client.initialize(nullptr, a.get());
    List<Guid> data;
    c->getLinkData(data);
    return client.link(data);
  }
  BaseSharedMemoryExchanger& connecting() override { return *c; }
  BaseSharedMemoryExchanger& activated() override { return *a; }
  void dropActivated() override { a.reset(); }
  List<String> names() override {
    List<String> out;
    List<Guid> data;
    c->getLinkData(data);
    for (const Guid& g : data) {
      if (data.getCount() == 1) out.pushBackItem(String("/dev/shm/") + SharedMemoryExchange::pairObjectName(g));
      else {
        out.pushBackItem(String("/dev/shm/sem.") + g.toString() + "__dataReady");
        out.pushBackItem(String("/dev/shm/sem.") + g.toString() + "__dataAvailable");
      }
    }
    return out;
  }
};

std::unique_ptr<Pair> makePair(int variant) {
  auto linked = [](auto pair) -> std::unique_ptr<Pair> {
    EXPECT_EQ(pair->link(), STATUS_SUCCESS);
    return pair;
  };
  switch (variant) {
    case 0: return linked(std::make_unique<PairOf<SharedMemoryExchangerVynToVyn>>());
    case 1: return linked(std::make_unique<PairOf<SharedMemoryExchangerVynToNonVyn>>());
    case 2: return linked(std::make_unique<PairOf<SharedMemoryExchangerNonVynToVyn>>());
    default: return linked(std::make_unique<PairOf<SharedMemoryExchangerNonVynToNonVyn>>());
  }
}

const char* const kPairPrefix = SharedMemoryExchange::PAIR_NAME_PREFIX;

const char* kVariants[] = {"VynToVyn", "VynToNonVyn", "NonVynToVyn", "NonVynToNonVyn"};

// The two pipes between a test and the child process it forks, closed with the test.
struct ChildPipes {
  int toParent[2] = {-1, -1};
  int toChild[2] = {-1, -1};
  bool open() { return pipe(toParent) == 0 && pipe(toChild) == 0; }
  ~ChildPipes() {
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]})
      if (fd >= 0) close(fd);
  }
};

// One side's steps as the manager runs them: inputs first, then outputs. An array of 64
// doubles each way, every element holding the writer's step.
constexpr int kWidth = 64;
void runSteps(BaseSharedMemoryExchanger& e, double* in, double* out, int steps, int lag, int& bad) {
  double seen[kWidth];
  for (int k = 1; k <= steps; ++k) {
    e.waitUntilReceiveDone(nullptr);
    std::memcpy(seen, in, sizeof seen);
    e.readyToReceive(nullptr);
    for (double v : seen) bad += v != double(k - lag);
    e.waitUntilSendDone(nullptr);
    for (int i = 0; i < kWidth; ++i) out[i] = k;
    e.readyToSend(nullptr);
  }
}

TEST(SharedMemoryExchangers, BothWaysEveryStepArrivesWholeWithAConstantLag) {
  for (int v = 0; v < 4; ++v) {
    auto pair = makePair(v);
    BaseSharedMemoryExchanger& c = pair->connecting();
    BaseSharedMemoryExchanger& a = pair->activated();
    c.getSubsystemOutputGroup().mSize = 1;
    c.getSubsystemInputGroup().mSize = 1;
    Instance toA, toC;
    List<String> idToA, idToC;
    ASSERT_EQ(c.getBufferData(DescriptorHelper<double>::getDescriptor(), kWidth, toA, idToA), STATUS_SUCCESS);
    ASSERT_EQ(c.getBufferData(DescriptorHelper<double>::getDescriptor(), kWidth, toC, idToC), STATUS_SUCCESS);
    SharedMemoryExchange::OpenedPages peerPages;
    auto* aIn = static_cast<double*>(peerPages.getExchangedDataPoint(idToA, kWidth * sizeof(double)));
    auto* aOut = static_cast<double*>(peerPages.getExchangedDataPoint(idToC, kWidth * sizeof(double)));
    ASSERT_TRUE(aIn && aOut);
    int badC = 0, badA = 0;
    const int steps = v == 3 ? 2000 : 10000;
    // Each side hands over the zero-filled pages once at its start: both read the peer's
    // previous step, from the first step on.
    c.start();
    a.start();
    std::thread tc([&] { runSteps(c, static_cast<double*>(toC.getData()), static_cast<double*>(toA.getData()), steps, 1, badC); });
    std::thread ta([&] { runSteps(a, aIn, aOut, steps, 1, badA); });
    tc.join();
    ta.join();
    EXPECT_EQ(badC, 0) << kVariants[v];
    EXPECT_EQ(badA, 0) << kVariants[v];
    EXPECT_FALSE(c.isPeerLost());
  }
}

// The peer's exchanger goes while this side waits: the wait ends, the loss is counted once,
// and the pair's names are gone from the system.
TEST(SharedMemoryExchangers, ThePeerGoingEndsTheWaitAndRemovesThePairsNames) {
  for (int v = 0; v < 4; ++v) {
    auto pair = makePair(v);
    // A page of the pair's buffers goes with the synchronisation objects.
    Instance buffer;
    List<String> bufferId;
    ASSERT_EQ(pair->connecting().getBufferData(DescriptorHelper<double>::getDescriptor(), 1, buffer, bufferId),
              STATUS_SUCCESS);
    List<String> names = pair->names();
    names.pushBackItem(String("/dev/shm/") + kPairPrefix + bufferId[0]);
    for (const String& n : names) EXPECT_EQ(access(n.get(), F_OK), 0) << n.get();
    const int before = BaseSharedMemoryExchanger::peerLostCount();
    BaseSharedMemoryExchanger& c = pair->connecting();
    pair->dropActivated();
    EXPECT_FALSE(c.isPeerLost());
    std::thread waiter([&] { c.waitUntilReceiveDone(nullptr); });
    waiter.join();
    EXPECT_TRUE(c.isPeerLost()) << kVariants[v];
    EXPECT_EQ(BaseSharedMemoryExchanger::peerLostCount(), before + 1);
    for (const String& n : names) EXPECT_NE(access(n.get(), F_OK), 0) << n.get();
    // Later steps pass at once.
    c.waitUntilSendDone(nullptr);
    c.waitUntilSendDone(nullptr);
  }
}

// The connecting side's process dies without a clean-up (as with kill -9) after the pair
// linked and the peer opened a page: the activated side's wait ends, and it removes the
// pair's names, the page it opened included, which only the dead side had made.
template <class Variant>
void activatedSideOutlivesADeadMaker(const char* variant) {
  ChildPipes pipes;
  ASSERT_TRUE(pipes.open());
  int* toParent = pipes.toParent;
  int* toChild = pipes.toChild;
  // Link data (one or two Guids) and the buffer's [page, offset], one text each.
  struct Texts {
    char guids[2][40];
    char page[40];
    char offset[16];
  } texts{};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* maker = new Side<Variant>();  // never destroyed: the process dies holding it
    Instance buffer;
    List<String> id;
    List<Guid> link;
    if (maker->initializeExchanger() != STATUS_SUCCESS || maker->getLinkData(link) != STATUS_SUCCESS ||
        maker->getBufferData(DescriptorHelper<double>::getDescriptor(), 1, buffer, id) != STATUS_SUCCESS)
      _exit(2);
    maker->connected();
    for (int i = 0; i < link.getCount() && i < 2; ++i) std::snprintf(texts.guids[i], 40, "%s", link[i].toString().get());
    std::snprintf(texts.page, sizeof texts.page, "%s", id[0].get());
    std::snprintf(texts.offset, sizeof texts.offset, "%s", id[1].get());
    char go = 0;
    if (write(toParent[1], &texts, sizeof texts) != ssize_t(sizeof texts) || read(toChild[0], &go, 1) != 1) _exit(2);
    _exit(0);
  }
  ASSERT_EQ(read(toParent[0], &texts, sizeof texts), ssize_t(sizeof texts));
  Side<Variant> survivor;
  BaseSharedMemoryExchanger::ExchangerClient& client = survivor.adoptNewClient();
  List<Guid> link;
  List<String> names;
  for (const auto& g : texts.guids) {
    if (!g[0]) continue;
    link.pushBackItem(Guid(String(g)));
  }
  if (link.getCount() == 1) names.pushBackItem(String("/dev/shm/") + kPairPrefix + texts.guids[0]);
  else
    for (const auto& g : texts.guids) {
      names.pushBackItem(String("/dev/shm/sem.") + g + "__dataReady");
      names.pushBackItem(String("/dev/shm/sem.") + g + "__dataAvailable");
    }
  names.pushBackItem(String("/dev/shm/") + kPairPrefix + texts.page);
  EXPECT_EQ(client.link(link), STATUS_SUCCESS) << variant;
  List<String> bufferId;
  bufferId.pushBackItem(String(texts.page));
  bufferId.pushBackItem(String(texts.offset));
  EXPECT_NE(client.getExchangedDataPoint(bufferId, sizeof(double)), nullptr) << variant;
  ASSERT_EQ(write(toChild[1], "y", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << variant;
  for (const String& n : names) EXPECT_EQ(access(n.get(), F_OK), 0) << variant << " " << n.get();
  // Its ledger stays for the node side; here the names must go through the survivor alone.
  const std::string ledger = "/dev/shm" + PairNameLedger::ledgerName(child);
  EXPECT_EQ(access(ledger.c_str(), F_OK), 0) << variant;
  unlink(ledger.c_str());
  survivor.waitUntilReceiveDone(nullptr);
  EXPECT_TRUE(survivor.isPeerLost()) << variant;
  for (const String& n : names) {
    EXPECT_NE(access(n.get(), F_OK), 0) << variant << " " << n.get();
    // Whatever the outcome, nothing stays behind.
    if (access(n.get(), F_OK) == 0) unlink(n.get());
  }
}

TEST(SharedMemoryExchangers, TheActivatedSideOutlivesADeadMakerAndRemovesEveryName) {
  activatedSideOutlivesADeadMaker<SharedMemoryExchangerVynToVyn>("VynToVyn");
  activatedSideOutlivesADeadMaker<SharedMemoryExchangerNonVynToVyn>("NonVynToVyn");
  activatedSideOutlivesADeadMaker<SharedMemoryExchangerNonVynToNonVyn>("NonVynToNonVyn");
}

TEST(SharedMemoryExchangers, ALinkToObjectsThatDoNotExistIsRefused) {
  Side<SharedMemoryExchangerVynToVyn> flags;
  Side<SharedMemoryExchangerNonVynToNonVyn> events;
  BaseSharedMemoryExchanger::ExchangerClient flagClient, eventClient;
  flagClient.initialize(nullptr, &flags);
  eventClient.initialize(nullptr, &events);
  List<Guid> none, one, two;
  one.pushBackItem(Guid::getNew());
  two.pushBackItem(Guid::getNew());
  two.pushBackItem(Guid::getNew());
  EXPECT_EQ(flagClient.link(none), STATUS_FAILURE);
  EXPECT_EQ(flagClient.link(one), STATUS_FAILURE);
  EXPECT_EQ(eventClient.link(one), STATUS_FAILURE);
  EXPECT_EQ(eventClient.link(two), STATUS_FAILURE);
  EXPECT_FALSE(flags.isLinked());
  EXPECT_FALSE(events.isLinked());
  // Unlinked step operations do nothing and never wait.
  flags.waitUntilReceiveDone(nullptr);
  events.waitUntilSendDone(nullptr);
}

// Two pairs of the node being made at once: a peer hands the activated side of its own request
// the link data of the other pair, which has not linked yet. It is refused, and that pair's
// objects stay untouched (not removed when this side goes, its peer lost or not), so that their
// own activated side still links them.
template <class Variant>
void linksOnlyItsOwnRequestsObjects(const char* variant) {
  const Guid other = Guid::getNew(), own = Guid::getNew();
  Side<Variant> otherMaker;
  otherMaker.forRequest(other);
  ASSERT_EQ(otherMaker.initializeExchanger(), STATUS_SUCCESS) << variant;
  otherMaker.connected();
  List<Guid> otherData;
  otherMaker.getLinkData(otherData);
  std::vector<std::string> names;
  for (const Guid& g : otherData) {
    if (otherData.getCount() == 1) names.push_back(std::string("/dev/shm/") + kPairPrefix + g.toString().get());
    else
      for (const char* suffix : {"__dataReady", "__dataAvailable"})
        names.push_back(std::string("/dev/shm/sem.") + g.toString().get() + suffix);
  }
  {
    Side<Variant> mine;
    mine.forRequest(own);
    BaseSharedMemoryExchanger::ExchangerClient& client = mine.adoptNewClient();
    EXPECT_EQ(client.link(otherData), STATUS_FAILURE) << variant;
    EXPECT_FALSE(mine.isLinked()) << variant;
    mine.uninitialize();
  }
  for (const std::string& n : names) EXPECT_EQ(access(n.c_str(), F_OK), 0) << variant << " " << n;
  // Their own activated side links them.
  Side<Variant> theirs;
  theirs.forRequest(other);
  BaseSharedMemoryExchanger::ExchangerClient& client = theirs.adoptNewClient();
  EXPECT_EQ(client.link(otherData), STATUS_SUCCESS) << variant;
  EXPECT_TRUE(theirs.isLinked()) << variant;
}

TEST(SharedMemoryExchangers, AnActivatedSideLinksOnlyTheObjectsOfItsOwnRequest) {
  linksOnlyItsOwnRequestsObjects<SharedMemoryExchangerVynToVyn>("VynToVyn");
  linksOnlyItsOwnRequestsObjects<SharedMemoryExchangerNonVynToVyn>("NonVynToVyn");
  linksOnlyItsOwnRequestsObjects<SharedMemoryExchangerNonVynToNonVyn>("NonVynToNonVyn");
}

// A peer hands the activated side names of the node's other objects: a Guid-named segment of
// another kind (as the object transport's rings are), a model's own memory, texts that are no
// Guid at all. Made and held by a second process, they are refused as link data and as page
// identifiers, and this side neither writes into them nor removes them, whatever becomes of
// the pair.
TEST(SharedMemoryExchangers, NamesNotOfThePairsFormAreRefusedAndNeverTouched) {
  ChildPipes pipes;
  ASSERT_TRUE(pipes.open());
  int* toParent = pipes.toParent;
  int* toChild = pipes.toChild;
  struct Texts {
    char ring[40];
    char model[64];
  } texts{};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::snprintf(texts.ring, sizeof texts.ring, "%s", Guid::getNew().toString().get());
    std::snprintf(texts.model, sizeof texts.model, "RT_pairtest_%d", int(getpid()));
    for (const char* name : {texts.ring, texts.model}) {
      const int fd = shm_open((std::string("/") + name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
      if (fd < 0 || ftruncate(fd, 4096) != 0) _exit(2);
      void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p == MAP_FAILED) _exit(2);
      std::memset(p, 0x5A, 4096);
    }
    char go = 0;
    if (write(toParent[1], &texts, sizeof texts) != ssize_t(sizeof texts) || read(toChild[0], &go, 1) != 1) _exit(2);
    _exit(0);
  }
  ASSERT_EQ(read(toParent[0], &texts, sizeof texts), ssize_t(sizeof texts));
  const std::string ringName = std::string("/dev/shm/") + texts.ring;
  const std::string modelName = std::string("/dev/shm/") + texts.model;
  auto untouched = [](const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    unsigned char bytes[4096];
    const bool whole = read(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes);
    close(fd);
    for (unsigned char b : bytes)
      if (b != 0x5A) return false;
    return whole;
  };
  const Guid ring{String(texts.ring)};
  const Guid model{String(texts.model)};
  const Guid path{String("../") + texts.ring};
  struct Case {
    const char* what;
    List<Guid> link;
  };
  auto listOf = [](std::initializer_list<Guid> guids) {
    List<Guid> out;
    for (const Guid& g : guids) out.pushBackItem(g);
    return out;
  };
  const Case flagCases[] = {{"a Guid-named object of another kind", listOf({ring})},
                            {"a model's memory", listOf({model})},
                            {"a path", listOf({path})}};
  const Case eventCases[] = {{"a model's memory", listOf({model, Guid::getNew()})},
                             {"a path", listOf({Guid::getNew(), path})}};
  for (const Case& c : flagCases) {
    SCOPED_TRACE(c.what);
    Side<SharedMemoryExchangerVynToVyn> side;
    BaseSharedMemoryExchanger::ExchangerClient& client = side.adoptNewClient();
    EXPECT_EQ(client.link(c.link), STATUS_FAILURE);
    EXPECT_FALSE(side.isLinked());
    side.readyToSend(nullptr);
    side.uninitialize();
  }
  for (const Case& c : eventCases) {
    SCOPED_TRACE(c.what);
    Side<SharedMemoryExchangerNonVynToNonVyn> side;
    BaseSharedMemoryExchanger::ExchangerClient& client = side.adoptNewClient();
    EXPECT_EQ(client.link(c.link), STATUS_FAILURE);
    EXPECT_FALSE(side.isLinked());
  }
  // Page identifiers naming the same objects find no page.
  {
    Side<SharedMemoryExchangerVynToVyn> side;
    BaseSharedMemoryExchanger::ExchangerClient& client = side.adoptNewClient();
    for (const char* page : {texts.ring, texts.model}) {
      List<String> id;
      id.pushBackItem(String(page));
      id.pushBackItem(String("0"));
      EXPECT_EQ(client.getExchangedDataPoint(id, 8), nullptr) << page;
    }
    client.getOpenedPages().removeNames();
  }
  EXPECT_TRUE(untouched(ringName));
  EXPECT_TRUE(untouched(modelName));
  ASSERT_EQ(write(toChild[1], "y", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Their maker is gone: they are still there, for their maker's node to remove.
  EXPECT_EQ(access(ringName.c_str(), F_OK), 0);
  EXPECT_EQ(access(modelName.c_str(), F_OK), 0);
  unlink(ringName.c_str());
  unlink(modelName.c_str());
}

// The side that opens what its peer made (the flag segment or the events, and a page) notes
// none of it in its own ledger: killed, its ledger, read by the node side, removes nothing,
// and the maker's objects stay for the maker.
template <class Variant>
void openerNotesNothing(const char* variant) {
  SCOPED_TRACE(variant);
  Side<Variant> maker;
  ASSERT_EQ(maker.initializeExchanger(), STATUS_SUCCESS);
  maker.connected();
  List<Guid> link;
  ASSERT_EQ(maker.getLinkData(link), STATUS_SUCCESS);
  Instance buffer;
  List<String> bufferId;
  ASSERT_EQ(maker.getBufferData(DescriptorHelper<double>::getDescriptor(), 1, buffer, bufferId), STATUS_SUCCESS);
  std::vector<std::string> names;
  for (const Guid& g : link) {
    if (link.getCount() == 1) {
      names.push_back(std::string("/dev/shm/") + kPairPrefix + g.toString().get());
    } else {
      names.push_back(std::string("/dev/shm/sem.") + g.toString().get() + "__dataReady");
      names.push_back(std::string("/dev/shm/sem.") + g.toString().get() + "__dataAvailable");
    }
  }
  names.push_back(std::string("/dev/shm/") + kPairPrefix + bufferId[0].get());
  ChildPipes pipes;
  ASSERT_TRUE(pipes.open());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto* opener = new Side<Variant>();  // never destroyed: the process is killed holding it
    BaseSharedMemoryExchanger::ExchangerClient& client = opener->adoptNewClient();
    const char linked = client.link(link) == STATUS_SUCCESS &&
                                client.getExchangedDataPoint(bufferId, sizeof(double)) != nullptr
                            ? 'y'
                            : 'n';
    char go = 0;
    if (write(pipes.toParent[1], &linked, 1) != 1 || read(pipes.toChild[0], &go, 1) != 1) _exit(2);
    _exit(0);
  }
  char linked = 0;
  EXPECT_EQ(read(pipes.toParent[0], &linked, 1), 1);
  EXPECT_EQ(linked, 'y');
  const std::string ledger = "/dev/shm" + PairNameLedger::ledgerName(child);
  EXPECT_NE(access(ledger.c_str(), F_OK), 0) << "the opener keeps a ledger";
  ::kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(PairNameLedger::removeNamesOf(child), std::vector<std::string>{});
  for (const std::string& n : names) EXPECT_EQ(access(n.c_str(), F_OK), 0) << n;
}

TEST(SharedMemoryExchangers, TheOpenerNotesNoneOfWhatItOpensSoItsDeathLeavesTheMakersObjects) {
  openerNotesNothing<SharedMemoryExchangerVynToVyn>("VynToVyn");
  openerNotesNothing<SharedMemoryExchangerNonVynToNonVyn>("NonVynToNonVyn");
}

// Events that exist under a name of another form than the pair's (made here, as any process
// of the node could): handed as the second item of the event variant's link data, after a
// first item whose events exist too, they are refused before either channel is opened.
TEST(SharedMemoryExchangers, ASecondLinkItemNotOfThePairsFormIsRefusedWhereItsEventsExist) {
  const Guid first = Guid::getNew();
  const std::string own = "vxlinktest_" + std::to_string(getpid());
  struct Case {
    const char* what;
    std::string second;
  } cases[] = {
      {"a plain name", own},
      {"a Guid with more after it", std::string(Guid::getNew().toString().get()) + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Guid second{String(c.second.c_str())};
    std::vector<std::unique_ptr<NamedEventPosix>> made;
    using SharedMemoryExchange::EventChannel;
    for (const Guid& g : {first, second})
      for (const String& name : {EventChannel::readyName(g), EventChannel::availableName(g)}) {
        made.push_back(std::make_unique<NamedEventPosix>(name, true));
        ASSERT_TRUE(made.back()->isValid()) << name.get();
      }
    List<Guid> link;
    link.pushBackItem(first);
    link.pushBackItem(second);
    Side<SharedMemoryExchangerNonVynToNonVyn> side;
    BaseSharedMemoryExchanger::ExchangerClient& client = side.adoptNewClient();
    EXPECT_EQ(client.link(link), STATUS_FAILURE);
    EXPECT_FALSE(side.isLinked());
    for (auto& event : made) event->unlinkName(true);
  }
}

// The connecting side's process is killed at a moment of the handshake, one after the other over
// 50 trials: before it made anything, with its first page made, with its synchronisation objects
// made, with its link data handed over, once the survivor linked, once both stepped. Whatever it
// had made is gone once the node side has read the dead process's ledger (the survivor removes
// what it was handed when it finds the peer gone), and a survivor that linked ends its wait.
template <class Variant>
void killedAtAMomentOfTheHandshake(int trial) {
  constexpr int kMoments = 6;
  const int moment = trial % kMoments;
  ChildPipes pipes;
  ASSERT_TRUE(pipes.open());
  int* toParent = pipes.toParent;
  int* toChild = pipes.toChild;
  struct Texts {
    char guids[2][40];
    char page[40];
  } texts{};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each step is reported, then the child waits to be let on or killed.
    auto reached = [&](int step) {
      char go = 0;
      if (write(toParent[1], &step, sizeof step) != ssize_t(sizeof step) || read(toChild[0], &go, 1) != 1) _exit(2);
    };
    auto* maker = new Side<Variant>();
    reached(0);
    Instance buffer;
    List<String> id;
    if (maker->getBufferData(DescriptorHelper<double>::getDescriptor(), 1, buffer, id) != STATUS_SUCCESS) _exit(2);
    reached(1);
    List<Guid> link;
    if (maker->initializeExchanger() != STATUS_SUCCESS || maker->getLinkData(link) != STATUS_SUCCESS) _exit(2);
    maker->connected();
    reached(2);
    for (int i = 0; i < link.getCount() && i < 2; ++i) std::snprintf(texts.guids[i], 40, "%s", link[i].toString().get());
    std::snprintf(texts.page, sizeof texts.page, "%s", id[0].get());
    if (write(toParent[1], &texts, sizeof texts) != ssize_t(sizeof texts)) _exit(2);
    reached(3);
    reached(4);
    maker->waitUntilSendDone(nullptr);
    maker->readyToSend(nullptr);
    reached(5);
    delete maker;
    _exit(0);
  }
  Side<Variant> survivor;
  BaseSharedMemoryExchanger::ExchangerClient& client = survivor.adoptNewClient();
  bool handed = false;
  // The child waits at the step `moment` reported; it is killed there.
  for (int step = -1;;) {
    ASSERT_EQ(read(toParent[0], &step, sizeof step), ssize_t(sizeof step));
    if (step == 3 && moment > 3) {
      List<Guid> link;
      for (const auto& g : texts.guids)
        if (g[0]) link.pushBackItem(Guid(String(g)));
      EXPECT_EQ(client.link(link), STATUS_SUCCESS);
      List<String> bufferId;
      bufferId.pushBackItem(String(texts.page));
      bufferId.pushBackItem(String("0"));
      EXPECT_NE(client.getExchangedDataPoint(bufferId, sizeof(double)), nullptr);
    }
    if (step == 4) {
      survivor.waitUntilSendDone(nullptr);
      survivor.readyToSend(nullptr);
    }
    if (step >= moment) break;
    ASSERT_EQ(write(toChild[1], "y", 1), 1);
    if (step == 2) {
      ASSERT_EQ(read(toParent[0], &texts, sizeof texts), ssize_t(sizeof texts));
      handed = true;
    }
  }
  // The ledger as the dead process left it: what the node side will remove.
  std::vector<std::string> noted;
  {
    const std::string path = "/dev/shm" + PairNameLedger::ledgerName(child);
    ::kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    FILE* f = std::fopen(path.c_str(), "r");
    char line[256];
    while (f && std::fgets(line, sizeof line, f)) {
      std::string n(line + 2);
      if (!n.empty() && n.back() == '\n') n.pop_back();
      noted.push_back(line[0] == 's' ? "/dev/shm/sem." + n.substr(1) : "/dev/shm" + n);
    }
    if (f) std::fclose(f);
  }
  // What was handed over is among what was noted.
  if (handed) {
    const std::string page = std::string("/dev/shm/") + kPairPrefix + texts.page;
    EXPECT_NE(std::find(noted.begin(), noted.end(), page), noted.end()) << page;
  }
  // A hand-over the peer made before it died is taken first; the next wait finds it gone.
  for (int i = 0; i < 2 && survivor.isLinked() && !survivor.isPeerLost(); ++i) survivor.waitUntilReceiveDone(nullptr);
  EXPECT_EQ(survivor.isPeerLost(), survivor.isLinked()) << "moment " << moment;
  PairNameLedger::removeNamesOf(child);
  for (const std::string& n : noted) {
    EXPECT_NE(access(n.c_str(), F_OK), 0) << "moment " << moment << ": " << n;
    if (access(n.c_str(), F_OK) == 0) unlink(n.c_str());
  }
  EXPECT_NE(access(("/dev/shm" + PairNameLedger::ledgerName(child)).c_str(), F_OK), 0);
}

TEST(SharedMemoryExchangers, AConnectingSideKilledAtAnyMomentOfTheHandshakeLeavesNothing) {
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE(trial);
    if (trial % 2)
      killedAtAMomentOfTheHandshake<SharedMemoryExchangerNonVynToNonVyn>(trial / 2);
    else
      killedAtAMomentOfTheHandshake<SharedMemoryExchangerVynToVyn>(trial / 2);
  }
}

// The names a ledger lists, as paths under /dev/shm ("s /x" is the event "/dev/shm/sem.x").
std::vector<std::string> ledgerPaths(pid_t pid) {
  std::string text;
  std::vector<std::string> paths;
  if (!PairNameLedger::readLedger(pid, text)) return paths;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (line.size() < 3) continue;
    paths.push_back(line[0] == 's' ? "/dev/shm/sem." + line.substr(3) : "/dev/shm" + line.substr(2));
  }
  return paths;
}

// Whether the side had linked when its maker was killed.
const bool kLinkedOrNot[] = {false, true};

// A maker of its own process for request: its first page and its synchronisation objects made
// (as connect makes them before it asks for its partner), then it waits to be killed. Its link
// data go to the parent through the pipe.
template <class Variant>
pid_t forkMaker(const Guid& request, ChildPipes& pipes) {
  const pid_t child = fork();
  if (child != 0) return child;
  auto* maker = new Side<Variant>();  // never destroyed: the process is killed holding it
  maker->forRequest(request);
  Instance buffer;
  List<String> id;
  List<Guid> link;
  char texts[2][40] = {};
  if (maker->getBufferData(DescriptorHelper<double>::getDescriptor(), 1, buffer, id) != STATUS_SUCCESS ||
      maker->initializeExchanger() != STATUS_SUCCESS || maker->getLinkData(link) != STATUS_SUCCESS)
    _exit(2);
  maker->connected();
  for (int i = 0; i < link.getCount() && i < 2; ++i) std::snprintf(texts[i], 40, "%s", link[i].toString().get());
  char go = 0;
  if (write(pipes.toParent[1], texts, sizeof texts) != ssize_t(sizeof texts) || read(pipes.toChild[0], &go, 1) != 1)
    _exit(2);
  _exit(0);
}

// The maker of a request is killed while its activated side does not step: after it asked and
// before it handed its objects over (the activated side holds none of them yet), or once the
// pair is linked and the side waits for its connections. Either way the side finds it gone when
// its peers are checked (as a side waiting for its link or its connections checks them), counts
// and reports the loss once however often it is checked, and removes all the dead maker made, its
// ledger included. A link that comes after is refused.
template <class Variant>
void deadMakerFoundByTheCheck(const char* variant, bool linked) {
  SCOPED_TRACE(std::string(variant) + (linked ? ", linked" : ", not linked yet"));
  const Guid request = Guid::getNew();
  ChildPipes pipes;
  ASSERT_TRUE(pipes.open());
  const pid_t child = forkMaker<Variant>(request, pipes);
  ASSERT_GT(child, 0);
  char texts[2][40] = {};
  ASSERT_EQ(read(pipes.toParent[0], texts, sizeof texts), ssize_t(sizeof texts));
  List<Guid> link;
  for (const auto& g : texts)
    if (g[0]) link.pushBackItem(Guid(String(g)));
  Side<Variant> survivor;
  BaseSharedMemoryExchanger::ExchangerClient& client = survivor.activatedFor(request);
  if (linked) {
    ASSERT_EQ(client.link(link), STATUS_SUCCESS);
  }
  const std::vector<std::string> made = ledgerPaths(child);
  // The page, and the segment or the four events.
  EXPECT_GE(made.size(), 2u);
  for (const std::string& n : made) EXPECT_EQ(access(n.c_str(), F_OK), 0) << n;
  LogCapture log(Log::WARNING);
  const int before = BaseSharedMemoryExchanger::checkLinkedPeers();
  EXPECT_FALSE(survivor.isPeerLost()) << "a live maker taken for dead";
  ::kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(BaseSharedMemoryExchanger::checkLinkedPeers(), before + 1) << i;
  EXPECT_EQ(log.count("peer lost"), 1);
  EXPECT_TRUE(survivor.isPeerLost());
  for (const std::string& n : made) {
    EXPECT_NE(access(n.c_str(), F_OK), 0) << n;
    if (access(n.c_str(), F_OK) == 0) unlink(n.c_str());
  }
  const std::string ledger = "/dev/shm" + PairNameLedger::ledgerName(child);
  EXPECT_NE(access(ledger.c_str(), F_OK), 0);
  unlink(ledger.c_str());
  if (!linked) {
    EXPECT_EQ(client.link(link), STATUS_FAILURE);
    EXPECT_FALSE(survivor.isLinked());
  }
}

TEST(SharedMemoryExchangers, ASideThatDoesNotStepFindsADeadMakerOnceAndRemovesAllItMade) {
  for (bool linked : kLinkedOrNot) {
    deadMakerFoundByTheCheck<SharedMemoryExchangerVynToVyn>("VynToVyn", linked);
    deadMakerFoundByTheCheck<SharedMemoryExchangerNonVynToVyn>("NonVynToVyn", linked);
    deadMakerFoundByTheCheck<SharedMemoryExchangerNonVynToNonVyn>("NonVynToNonVyn", linked);
  }
}

// Two pairs of the node being made at once: a peer hands the activated side the first Guid of
// its own request and the second of the other pair's. The link is refused, and the other pair's
// events stay for their own activated side.
TEST(SharedMemoryExchangers, ALinkWithItsSecondGuidFromAnotherRequestIsRefused) {
  const Guid own = Guid::getNew(), other = Guid::getNew();
  Side<SharedMemoryExchangerNonVynToNonVyn> ownMaker, otherMaker;
  ownMaker.forRequest(own);
  otherMaker.forRequest(other);
  ASSERT_EQ(ownMaker.initializeExchanger(), STATUS_SUCCESS);
  ASSERT_EQ(otherMaker.initializeExchanger(), STATUS_SUCCESS);
  List<Guid> ownData, otherData;
  ownMaker.getLinkData(ownData);
  otherMaker.getLinkData(otherData);
  ASSERT_EQ(ownData.getCount(), 2);
  ASSERT_EQ(otherData.getCount(), 2);
  List<Guid> mixed;
  mixed.pushBackItem(ownData[0]);
  mixed.pushBackItem(otherData[1]);
  {
    Side<SharedMemoryExchangerNonVynToNonVyn> mine;
    BaseSharedMemoryExchanger::ExchangerClient& client = mine.activatedFor(own);
    EXPECT_EQ(client.link(mixed), STATUS_FAILURE);
    EXPECT_FALSE(mine.isLinked());
    mine.uninitialize();
  }
  using SharedMemoryExchange::EventChannel;
  for (const Guid& g : otherData)
    for (const String& name : {EventChannel::readyName(g), EventChannel::availableName(g)})
      EXPECT_EQ(access((std::string("/dev/shm/sem.") + name.get()).c_str(), F_OK), 0) << name.get();
  Side<SharedMemoryExchangerNonVynToNonVyn> theirs;
  EXPECT_EQ(theirs.activatedFor(other).link(otherData), STATUS_SUCCESS);
}

}  // namespace

}  // namespace shared_memory_exchangers_tsan_test
