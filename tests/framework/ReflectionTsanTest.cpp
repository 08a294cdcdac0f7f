#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/ReflectionFixtures.h"

namespace {

struct LateProbe : Descriptor {
  explicit LateProbe(const String& n) : Descriptor(n) {}
};

// Descriptors made lazily by several threads at once (a plug-in registering types while
// others look types up): one descriptor per type, complete when seen, registry intact.
TEST(ReflectionRace, FirstUseFromManyThreads) {
  constexpr int threads = 8;
  std::atomic<int> ready{0};
  std::vector<const Descriptor*> i64(threads), guid(threads), link(threads), probe(threads);
  std::vector<int> converted(threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) {
      }
      i64[t] = DescriptorHelper<long long>::getDescriptor();
      guid[t] = DescriptorHelper<Guid>::getDescriptor();
      link[t] = DescriptorHelper<Link<FixtureObject>>::getDescriptor();
      probe[t] = getUniqueDescriptor<LateProbe>("RaceProbe");
      // Registrations under new names while other threads look names up.
      for (int k = 0; k < 50; ++k) {
        new Descriptor(String::format("Race_%0_%1", t, k));
        Descriptors::get(String::format("Race_%0_%1", (t + 1) % threads, k));
      }
      // Conversions through the shared caster tables.
      int source = t;
      long long destination = 0;
      if (i64[t]->set(Instance(&destination, i64[t]), Instance(&source)) == STATUS_SUCCESS) converted[t] = int(destination);
    });
  for (auto& th : pool) th.join();
  for (int t = 0; t < threads; ++t) {
    EXPECT_EQ(i64[t], i64[0]);
    EXPECT_EQ(guid[t], guid[0]);
    EXPECT_EQ(link[t], link[0]);
    EXPECT_EQ(probe[t], probe[0]);
    EXPECT_EQ(converted[t], t);
    for (int k = 0; k < 50; ++k) EXPECT_TRUE(Descriptors::get(String::format("Race_%0_%1", t, k)));
  }
  EXPECT_EQ(static_cast<const NativeDescriptor<long long>*>(i64[0])->getImplicitCasters().getCount(), 8);
  EXPECT_EQ(link[0]->getChildType("link"), FixtureObject::getClassDescriptor());
  EXPECT_EQ(Descriptors::get("I64"), i64[0]);
}

// Lock-free lookups of a published copy of the names while another thread registers and
// removes types: readers always find the settled types, the writer always sees its own
// change at once.
TEST(ReflectionRace, LookupsWhileTheRegistryChanges) {
  Descriptors::registerBaseTypes();
  const Descriptor* i32 = Descriptors::get("I32");
  ASSERT_NE(i32, nullptr);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::vector<int> misses(3, 0);
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&, r] {
      while (!done.load()) misses[r] += Descriptors::get("I32") != i32;
    });
  int unseen = 0;
  for (int k = 0; k < 200; ++k) {
    String name = String::format("RaceChurn_%0", k);
    Descriptor* made = new Descriptor(name);
    unseen += Descriptors::get(name) != made;
    for (int q = 0; q < 80; ++q) Descriptors::get("I32");  // lets a copy be published
    Descriptors::remove(name);
    unseen += Descriptors::get(name) != nullptr;
  }
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(unseen, 0);
  for (int m : misses) EXPECT_EQ(m, 0);
}

}  // namespace
