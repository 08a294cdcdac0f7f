// The shared-memory server's manager object through the conformance kit: it is created
// observing no server, and a copy observes the source's server.
#include "framework/ReflectedClassConformance.h"
#include "network/shm/SharedMemoryServer.h"

namespace {
using Manager = SharedMemoryServer::Manager;

// A server that lives for the whole program and is never initialised: no rings, no tree.
SharedMemoryServer* server() {
  static Vexa::SharedPtr<SharedMemoryServer> held(new SharedMemoryServer());
  return held.get();
}
SharedMemoryServer* observed(const Manager& m) { return const_cast<Manager&>(m).getServer().get(); }
}  // namespace

template <>
struct ConformanceTraits<Manager> {
  static constexpr const char* name = "SharedMemoryServer::Manager";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const Manager& m) {
    EXPECT_TRUE(m.getName().getFullName().isEmpty());
    EXPECT_EQ(m.getParent(), nullptr);
    EXPECT_EQ(observed(m), nullptr);
    // Observing nothing, it answers as a manager whose server has gone.
    Natural id = 0;
    Guid request, reply;
    String error("stale");
    EXPECT_EQ(const_cast<Manager&>(m).connect(1, &id, &request, &reply, &error), STATUS_FAILURE);
    EXPECT_TRUE(error.isEmpty());
  }
  static void fill(Manager& m) {
    m.setName(Name("shared_memory"));
    m.initialize(server());
  }
  static void expectCopied(const Manager& to, const Manager& from) {
    EXPECT_EQ(to.getName(), from.getName());
    EXPECT_EQ(observed(to), observed(from));
    EXPECT_EQ(observed(to), server());
  }
};

INSTANTIATE_TYPED_TEST_SUITE_P(SharedMemory, ReflectedClass, ::testing::Types<Manager>);
