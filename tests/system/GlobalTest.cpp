#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "system/core/Global.h"
#include "system/containers/SharedPtr.h"
#include "tests_system_GlobalShared.h"

namespace {

GlobalSingleton* descriptors() {
  static Global<GlobalSingleton> handle("descriptors");
  return handle.get();
}

TEST(Global, APluginLoadedLaterSeesTheSameInstance) {
  GlobalSingleton* mine = descriptors();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine, descriptors());
  void* lib = dlopen(VX_GLOBAL_PLUGIN, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto address = reinterpret_cast<void* (*)()>(dlsym(lib, "vxPluginDescriptorsAddress"));
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address(), static_cast<void*>(mine));
  // Plug-ins are never closed: their statics live until exit.
}

TEST(Global, TheFirstGetOfAKeyAnotherModuleRegisteredCreatesNothing) {
  static GlobalSingleton theirs;
  theirs.value = 7;
  Globals::getInstance()->set("test.registered-elsewhere", &theirs);
  {
    Global<GlobalSingleton> handle("test.registered-elsewhere");
    EXPECT_EQ(handle.get(), &theirs);
  }
  // The handle is gone, the singleton stays registered.
  EXPECT_EQ(Globals::getInstance()->get("test.registered-elsewhere"), &theirs);
}

struct Counted {
  static std::atomic<int> alive;
  Counted() { ++alive; }
  ~Counted() { --alive; }
};
std::atomic<int> Counted::alive{0};

// Threads racing on a key nobody registered yet all get the registered instance, and the
// instances that lost the race do not stay behind.
TEST(Global, ThreadsRacingOnANewKeyShareOneInstanceAndLeaveNoOther) {
  for (int round = 0; round < 20; ++round) {
    const std::string key = "test.race." + std::to_string(round);
    Global<Counted> handle(key.c_str());
    const int before = Counted::alive.load();
    std::atomic<bool> go{false};
    std::vector<Counted*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        seen[i] = handle.get();
      });
    go = true;
    for (auto& t : threads) t.join();
    for (Counted* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(Counted::alive.load(), before + 1) << "round " << round;
  }
}

TEST(ThreadLocalValue, EachThreadGetsItsOwnValueMadeOnce) {
  ThreadLocalValue<int*> pointers;
  EXPECT_EQ(pointers.getValue(), nullptr);  // with default: a null pointer
  int here = 0;
  pointers.setValue(&here);
  EXPECT_EQ(pointers.getValue(), &here);

  ThreadLocalValue<int> values;
  int* mainValue = &values.getValue();
  EXPECT_EQ(&values.getValue(), mainValue);
  int* otherValue[2] = {};
  std::thread t([&] {
    otherValue[0] = &values.getValue();
    otherValue[1] = &values.getValue();
    EXPECT_EQ(pointers.getValue(), nullptr);
  });
  t.join();
  EXPECT_EQ(otherValue[0], otherValue[1]);
  EXPECT_NE(otherValue[0], mainValue);
  *otherValue[0] = 5;  // a thread's value outlives the thread
  EXPECT_EQ(*mainValue, 0);
}

struct Held : Vexa::RefCounted {
  static int destroyed;
  ~Held() override { ++destroyed; }
};
int Held::destroyed = 0;

TEST(ThreadLocalValue, DestructionReleasesEveryThreadsSharedPointer) {
  Held::destroyed = 0;
  {
    ThreadLocalValue<Vexa::SharedPtr<Held>, false> managers;
    managers.getValue() = new Held();
    std::thread t([&] { managers.getValue() = new Held(); });
    t.join();
    EXPECT_EQ(Held::destroyed, 0);
  }
  EXPECT_EQ(Held::destroyed, 2);
}

TEST(ThreadLocalStorage, SlotIsPerThreadAndStartsNull) {
  ThreadLocalStorage<int> slot;
  EXPECT_EQ(slot.getValue(), nullptr);
  int v = 1;
  slot.setValue(&v);
  std::thread t([&] { EXPECT_EQ(slot.getValue(), nullptr); });
  t.join();
  EXPECT_EQ(slot.getValue(), &v);
}

}  // namespace
