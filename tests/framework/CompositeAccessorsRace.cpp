// Eight threads asking for the same composite accessors at the same moment, in a process
// where none of them was made before: each accessor hands every thread the one descriptor.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "framework/object/Memento.h"
#include "framework/reflection/BitsetDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"

namespace {

using Accessor = const Descriptor* (*)();
const Accessor accessors[] = {
    &DescriptorHelper<List<String>>::getDescriptor,        &DescriptorHelper<List<Guid>>::getDescriptor,
    &DescriptorHelper<List<Name>>::getDescriptor,          &DescriptorHelper<List<ListMap<String, String>>>::getDescriptor,
    &DescriptorHelper<Pair<U64, F64>>::getDescriptor,      &DescriptorHelper<Pair<U64, F32>>::getDescriptor,
    &DescriptorHelper<Pair<U64, I64>>::getDescriptor,      &DescriptorHelper<Pair<U64, I32>>::getDescriptor,
    &DescriptorHelper<Pair<U64, I16>>::getDescriptor,      &DescriptorHelper<Pair<U64, I8>>::getDescriptor,
    &DescriptorHelper<Pair<U64, U64>>::getDescriptor,      &DescriptorHelper<Pair<U64, U32>>::getDescriptor,
    &DescriptorHelper<Pair<U64, U16>>::getDescriptor,      &DescriptorHelper<Pair<U64, U8>>::getDescriptor,
    &DescriptorHelper<Pair<U64, char>>::getDescriptor,     &DescriptorHelper<Pair<U64, bool>>::getDescriptor,
    &DescriptorHelper<Link<Descriptor>>::getDescriptor,    &DescriptorHelper<Link<Object>>::getDescriptor,
    &DescriptorHelper<Link<Vexa::Memento>>::getDescriptor,
    &DescriptorHelper<Bitset<1>>::getDescriptor,           &DescriptorHelper<Bitset<5>>::getDescriptor,
    &DescriptorHelper<Bitset<8>>::getDescriptor,
};
constexpr int count = int(sizeof(accessors) / sizeof(accessors[0]));

TEST(CompositeAccessorsRace, EightThreadsOneDescriptorPerAccessor) {
  EXPECT_EQ(Descriptors::get("Pair<U64,F64>"), nullptr);
  constexpr int threads = 8;
  std::atomic<int> ready{0};
  std::vector<std::vector<const Descriptor*>> seen(threads, std::vector<const Descriptor*>(count));
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      // Each thread starts at another accessor, so first creations overlap.
      for (int k = 0; k < count; ++k) {
        int a = (k + t * 3) % count;
        seen[t][a] = accessors[a]();
      }
    });
  for (auto& th : pool) th.join();
  for (int a = 0; a < count; ++a) {
    ASSERT_TRUE(seen[0][a]) << a;
    for (int t = 1; t < threads; ++t) EXPECT_EQ(seen[t][a], seen[0][a]) << a;
    EXPECT_EQ(Descriptors::get(seen[0][a]->getTypeName()), seen[0][a]);
    EXPECT_EQ(accessors[a](), seen[0][a]);
  }
  // Complete when seen: the pairs carry both fields.
  EXPECT_EQ(seen[5][4]->getFields().getCount(), 2);
}

}  // namespace
