// The stand-in shared-memory adapter library, loaded as the Dolphin link loads it: by path,
// every function and constant found under its public name.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "comm/vx_sisci.h"

namespace {

void* library() {
  static void* handle = [] {
    const char* bin = std::getenv("VX_BINARY_DIR");
    std::string path = std::string(bin ? bin : ".") + "/lib/libsisci.so";
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!h) ADD_FAILURE() << dlerror();
    return h;
  }();
  return handle;
}

template <class F>
F fn(const char* name) {
  void* p = library() ? dlsym(library(), (std::string(VX_SISCI_FUNC_PREFIX) + name).c_str()) : nullptr;
  if (!p) ADD_FAILURE() << "no " << name;
  return reinterpret_cast<F>(p);
}
#define SCI(name) fn<name##_fn>(#name)

const char* const kKnobs[] = {"FAKESCI_NODE", "FAKESCI_PEERS", "FAKESCI_ADAPTERS", "FAKESCI_CARDTYPE", "FAKESCI_API",
                              "FAKESCI_VERSION_MISMATCH", "FAKESCI_RETRY_EVERY", "FAKESCI_STOP_AFTER"};

using Env = std::vector<std::pair<const char*, std::string>>;

// The library's environment for one test: set, then read by SCIInitialize.
struct Fabric {
  sci_error_t initError = 0;
  explicit Fabric(const Env& env) {
    for (const char* k : kKnobs) unsetenv(k);
    for (auto& [k, v] : env) setenv(k, v.c_str(), 1);
    SCI(SCIInitialize)(0, &initError);
  }
  ~Fabric() {
    for (const char* k : kKnobs) unsetenv(k);
  }
};

bool shmExists(const std::string& name) { return access(("/dev/shm" + name).c_str(), F_OK) == 0; }

// A segment id of this process only, so that test programs running side by side never meet.
unsigned ownId(unsigned k) { return static_cast<unsigned>(getpid()) * 8 + k; }
std::string segName(unsigned node, unsigned id) { return "/fakesci_" + std::to_string(node) + "_" + std::to_string(id); }

// A local segment of this process, available, with its map; removed at the end.
struct LocalSegment {
  sci_desc_t sd = nullptr;
  sci_local_segment_t seg = nullptr;
  sci_map_t map = nullptr;
  volatile unsigned char* at = nullptr;
  std::string name;
  LocalSegment(unsigned node, unsigned id, size_t size) : name(segName(node, id)) {
    sci_error_t e = 1;
    SCI(SCIOpen)(&sd, 0, &e);
    EXPECT_EQ(e, 0u);
    SCI(SCICreateSegment)(sd, &seg, id, size, nullptr, nullptr, 0, &e);
    EXPECT_EQ(e, 0u);
    SCI(SCIPrepareSegment)(seg, 0, 0, &e);
    EXPECT_EQ(e, 0u);
    at = static_cast<volatile unsigned char*>(SCI(SCIMapLocalSegment)(seg, &map, 0, size, nullptr, 0, &e));
    EXPECT_EQ(e, 0u);
    SCI(SCISetSegmentAvailable)(seg, 0, 0, &e);
    EXPECT_EQ(e, 0u);
  }
  ~LocalSegment() {
    sci_error_t e;
    if (map) SCI(SCIUnmapSegment)(map, 0, &e);
    if (seg) SCI(SCIRemoveSegment)(seg, 0, &e);
    if (sd) SCI(SCIClose)(sd, 0, &e);
    shm_unlink(name.c_str());
    shm_unlink((name + "_avail").c_str());
  }
};

// A connection to a segment and its map.
struct Remote {
  sci_desc_t sd = nullptr;
  sci_remote_segment_t seg = nullptr;
  sci_map_t map = nullptr;
  sci_error_t error = 1;
  Remote(unsigned node, unsigned id, size_t size, unsigned timeout = 0xFFFFFFFFu) {
    sci_error_t e;
    SCI(SCIOpen)(&sd, 0, &e);
    SCI(SCIConnectSegment)(sd, &seg, node, id, 0, nullptr, nullptr, timeout, 0, &error);
    if (error == 0) SCI(SCIMapRemoteSegment)(seg, &map, 0, size, nullptr, 0, &error);
  }
  ~Remote() {
    sci_error_t e;
    if (map) SCI(SCIUnmapSegment)(map, 0, &e);
    if (seg) SCI(SCIDisconnectSegment)(seg, 0, &e);
    SCI(SCIClose)(sd, 0, &e);
  }
  sci_error_t copy(const void* from, size_t offset, size_t size) {
    sci_error_t e = 1;
    SCI(SCIMemCpy)(nullptr, const_cast<void*>(from), map, offset, size, 0, &e);
    return e;
  }
};

// Without the library every test stops at once instead of calling through a null pointer.
class SisciStandIn : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(library(), nullptr); }
};

TEST_F(SisciStandIn, ExportsThePublicNamesOnly) {
  const struct {
    const char* name;
    unsigned value;
  } constants[] = {{"SCI_Q_API", 1},           {"SCI_Q_ADAPTER", 2},        {"SCI_Q_ADAPTER_CARD_TYPE", 3},
                   {"SCI_INFINITE_TIMEOUT", 0xFFFFFFFFu}, {"SCI_FLAG_ERROR_CHECK", 1}, {"SCI_FLAG_USE_CALLBACK", 2}};
  for (auto& c : constants) {
    auto* p = static_cast<const unsigned*>(dlsym(library(), (std::string(VX_SISCI_CONST_PREFIX) + c.name).c_str()));
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(*p, c.value) << c.name;
  }
  for (const char* f : {"SCIQuery", "SCIInitialize", "SCITerminate", "SCIOpen", "SCIClose", "SCIConnectSegment",
                        "SCIDisconnectSegment", "SCIMapRemoteSegment", "SCIMapLocalSegment", "SCIUnmapSegment",
                        "SCICreateSegment", "SCIPrepareSegment", "SCIRemoveSegment", "SCISetSegmentAvailable",
                        "SCISetSegmentUnavailable", "SCICreateMapSequence", "SCIRemoveSequence", "SCIStartSequence",
                        "SCICheckSequence", "SCIProbeNode", "SCIGetLocalNodeId", "SCIMemCpy"}) {
    EXPECT_NE(dlsym(library(), (std::string(VX_SISCI_FUNC_PREFIX) + f).c_str()), nullptr) << f;
    EXPECT_EQ(dlsym(library(), f), nullptr) << f << " under its bare name";
  }
  // Without the optional name functions the link derives the family from the card type.
  for (const char* f : {"SCIGetAdapterFamilyString", "SCIGetAdapterTypeString"})
    EXPECT_EQ(dlsym(library(), (std::string(VX_SISCI_FUNC_PREFIX) + f).c_str()), nullptr) << f;
}

TEST_F(SisciStandIn, IdentityComesFromTheEnvironment) {
  struct Case {
    const char* what;
    Env env;
    unsigned adapter;
    bool nodeFound;
    unsigned node, cardType;
    std::vector<std::pair<unsigned, int>> probes;  // node id, reachable
  } cases[] = {
      {"defaults: adapter 0, card type 0x810", {{"FAKESCI_NODE", "8"}, {"FAKESCI_PEERS", "4,12"}}, 0, true, 8, 0x810,
       {{4, 1}, {12, 1}, {8, 0}, {16, 0}}},
      {"a second adapter and another card type",
       {{"FAKESCI_NODE", "0x24"}, {"FAKESCI_PEERS", "4"}, {"FAKESCI_ADAPTERS", "0,2"}, {"FAKESCI_CARDTYPE", "0x650"}},
       2, true, 36, 0x650, {{4, 1}}},
      {"an adapter not present", {{"FAKESCI_NODE", "8"}, {"FAKESCI_PEERS", "4"}}, 1, false, 0, 0, {{4, 0}}},
      {"no node id", {{"FAKESCI_PEERS", "4"}}, 0, false, 0, 0x810, {{4, 1}}},
      {"a bad peer list reaches nobody", {{"FAKESCI_NODE", "8"}, {"FAKESCI_PEERS", "4,x"}}, 0, true, 8, 0x810, {{4, 0}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fabric f(c.env);
    EXPECT_EQ(f.initError, 0u);
    unsigned id = 0;
    sci_error_t e = 0;
    SCI(SCIGetLocalNodeId)(c.adapter, &id, 0, &e);
    EXPECT_EQ(e == 0, c.nodeFound);
    if (c.nodeFound) {
      EXPECT_EQ(id, c.node);
    }
    uint32_t type = 0;
    sci_query_adapter q{3, c.adapter, &type};
    SCI(SCIQuery)(2, &q, 0, &e);
    EXPECT_EQ(e == 0, c.cardType != 0);
    if (c.cardType) {
      EXPECT_EQ(type, c.cardType);
    }
    sci_desc_t sd;
    SCI(SCIOpen)(&sd, 0, &e);
    for (auto [node, reachable] : c.probes) {
      int r = SCI(SCIProbeNode)(sd, c.adapter, node, 0, &e);
      EXPECT_EQ(r, reachable) << node;
      EXPECT_EQ(e, reachable ? 0u : kSciErrGeneric) << node;
    }
    SCI(SCIClose)(sd, 0, &e);
  }
  Fabric f(Env{{"FAKESCI_API", "test fabric 2"}});
  char text[49];
  sci_query_string api{0, text, sizeof text};
  sci_error_t e = 1;
  SCI(SCIQuery)(1, &api, 0, &e);
  EXPECT_EQ(e, 0u);
  EXPECT_STREQ(text, "test fabric 2");
}

TEST_F(SisciStandIn, SegmentsAreSharedMemoriesOfTheirNode) {
  Fabric f(Env{{"FAKESCI_NODE", "40"}, {"FAKESCI_PEERS", "44"}});
  const unsigned id = ownId(0);
  const std::string name = segName(40, id);
  // A leftover of the same name, with another size, is replaced.
  int stale = shm_open(name.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(stale, 0);
  ASSERT_EQ(ftruncate(stale, 7), 0);
  close(stale);
  {
    LocalSegment local(40, id, 256);
    struct stat st{};
    ASSERT_EQ(::stat(("/dev/shm" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 256);
    EXPECT_TRUE(shmExists(name + "_avail"));

    Remote remote(40, id, 256);  // the own node is always reachable
    ASSERT_EQ(remote.error, 0u);
    uint32_t line[32] = {};
    line[0] = 9876;
    line[31] = 1;
    EXPECT_EQ(remote.copy(line, 128, 128), 0u);
    uint32_t seen[32];
    std::memcpy(seen, const_cast<unsigned char*>(local.at) + 128, 128);
    EXPECT_EQ(std::memcmp(seen, line, 128), 0);
    EXPECT_EQ(remote.copy(line, 200, 128), kSciErrIllegalParameter) << "past the map";

    const struct {
      const char* what;
      unsigned node, id;
      size_t size;
      sci_error_t error;
    } refused[] = {
        {"a node outside the peers", 48, id, 256, kSciErrGeneric},
        {"node 0", 0, id, 256, kSciErrIllegalParameter},
        {"a map past the segment", 40, id, 512, kSciErrGeneric},
        {"a segment never made available (bounded wait)", 44, id + 1, 256, kSciErrGeneric},
    };
    for (auto& r : refused) {
      Remote bad(r.node, r.id, r.size, 20);
      EXPECT_EQ(bad.error, r.error) << r.what;
    }
    sci_error_t e = 1;
    SCI(SCISetSegmentUnavailable)(local.seg, 0, 0, &e);
    EXPECT_EQ(e, 0u);
    EXPECT_FALSE(shmExists(name + "_avail"));
    EXPECT_TRUE(shmExists(name));
  }
  EXPECT_FALSE(shmExists(name));
}

TEST_F(SisciStandIn, FaultKnobsRetryDropAndRefuse) {
  const unsigned id = ownId(1);
  struct Case {
    const char* what;
    std::pair<const char*, std::string> knob;
    std::vector<sci_error_t> errors;  // per copy
    std::vector<bool> landed;
  } cases[] = {
      {"every third copy asks to be retried", {"FAKESCI_RETRY_EVERY", "3"},
       {0, 0, kSciErrRetry, 0, 0, kSciErrRetry}, {true, true, false, true, true, false}},
      {"copies after the second are dropped without an error", {"FAKESCI_STOP_AFTER", "2"},
       {0, 0, 0, 0}, {true, true, false, false}},
      {"a retry every copy would never end: ignored", {"FAKESCI_RETRY_EVERY", "1"}, {0, 0}, {true, true}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fabric f(Env{{"FAKESCI_NODE", "40"}, c.knob});
    LocalSegment local(40, id, 128);
    Remote remote(40, id, 128);
    ASSERT_EQ(remote.error, 0u);
    for (size_t i = 0; i < c.errors.size(); ++i) {
      uint32_t word = static_cast<uint32_t>(i + 1);
      EXPECT_EQ(remote.copy(&word, 4 * i, 4), c.errors[i]) << i;
      uint32_t seen;
      std::memcpy(&seen, const_cast<unsigned char*>(local.at) + 4 * i, 4);
      EXPECT_EQ(seen == word, c.landed[i]) << i;
    }
  }
  Fabric mismatch(Env{{"FAKESCI_VERSION_MISMATCH", "1"}});
  EXPECT_EQ(mismatch.initError, kSciErrVersionMismatch);
}

// A reader that sees a slot's synchro word must see the data written before it in the same
// copy, wherever the word sits in the slot (here at byte 40 of a 128-byte slot).
TEST_F(SisciStandIn, TheSynchroWordArrivesAfterTheData) {
  Fabric f(Env{{"FAKESCI_NODE", "40"}});
  const unsigned id = ownId(2);
  LocalSegment local(40, id, 128);
  Remote remote(40, id, 128);
  ASSERT_EQ(remote.error, 0u);
  constexpr uint32_t kMessages = 20000;
  std::atomic<bool> failed{false};
  std::thread reader([&] {
    auto* words = reinterpret_cast<uint32_t*>(const_cast<unsigned char*>(local.at));
    for (uint32_t want = 1; want <= kMessages && !failed; ++want) {
      for (int spins = 0; __atomic_load_n(&words[10], __ATOMIC_ACQUIRE) < want; ++spins)
        if (spins > 100000000) return failed.store(true);
      for (int k = 0; k < 10; ++k)
        if (__atomic_load_n(&words[k], __ATOMIC_RELAXED) < want) return failed.store(true);
    }
  });
  uint32_t slot[32] = {};
  for (uint32_t m = 1; m <= kMessages && !failed; ++m) {
    for (int k = 0; k <= 10; ++k) slot[k] = m;
    remote.copy(slot, 0, 128);
  }
  reader.join();
  EXPECT_FALSE(failed);
}

}  // namespace
