// Exchanged-data pages: values packed one after the other in zero-filled pages that never
// move, a new page when a request does not fit, a page of its own for a larger request.
#include <gtest/gtest.h>

#include <cstring>

#include "exchange/ExchangedData.h"
#include "framework/reflection/Descriptor.h"

namespace {

const Descriptor* f64() { return DescriptorHelper<double>::getDescriptor(); }
const Descriptor* u8() { return DescriptorHelper<unsigned char>::getDescriptor(); }

char* pageOf(const ExchangedData& store, Integer i) { return static_cast<char*>(store.pages[i]->data); }

TEST(ExchangedData, PacksRequestsWithoutGapsAndOpensPagesWhenFull) {
  ExchangedData store;
  EXPECT_EQ(store.pages.getCount(), 0);
  // 10 doubles, a bool-sized byte, a double: no alignment gap.
  char* first = static_cast<char*>(store.addData(f64(), 10));
  ASSERT_EQ(store.pages.getCount(), 1);
  EXPECT_EQ(first, pageOf(store, 0));
  EXPECT_EQ(store.addData(u8(), 1), pageOf(store, 0) + 80);
  EXPECT_EQ(store.addData(f64(), 1), pageOf(store, 0) + 81);
  EXPECT_EQ(store.offset, 89u);

  // A request ending exactly at 4096 stays; the next one, however small, opens a page.
  EXPECT_EQ(store.addData(u8(), 4096 - 89), pageOf(store, 0) + 89);
  EXPECT_EQ(store.offset, 4096u);
  void* next = store.addData(u8(), 1);
  ASSERT_EQ(store.pages.getCount(), 2);
  EXPECT_EQ(next, pageOf(store, 1));

  // 4000 used and 200 asked: a new page, the rest of the old one stays unused.
  store.addData(u8(), 3999);
  EXPECT_EQ(store.offset, 4000u);
  next = store.addData(u8(), 200);
  ASSERT_EQ(store.pages.getCount(), 3);
  EXPECT_EQ(next, pageOf(store, 2));
  EXPECT_EQ(store.offset, 200u);

  // 0 elements: the current position, nothing handed out.
  EXPECT_EQ(store.addData(f64(), 0), pageOf(store, 2) + 200);
  EXPECT_EQ(store.offset, 200u);
  EXPECT_EQ(store.pages.getCount(), 3);
}

TEST(ExchangedData, ZeroElementsOnANewStoreOpenTheFirstPage) {
  ExchangedData store;
  void* at = store.addData(f64(), 0);
  ASSERT_EQ(store.pages.getCount(), 1);
  EXPECT_EQ(at, pageOf(store, 0));
  EXPECT_EQ(store.offset, 0u);
}

// Arrays beyond 512 doubles are normal: such a request gets a page of its own size, so no
// byte handed out lies past its page (ASan watches the writes below).
TEST(ExchangedData, LargerRequestGetsAPageOfItsOwnSize) {
  ExchangedData store;
  store.addData(u8(), 10);
  auto* big = static_cast<char*>(store.addData(f64(), 1000));
  ASSERT_TRUE(big);
  ASSERT_EQ(store.pages.getCount(), 2);
  EXPECT_EQ(big, pageOf(store, 1));
  EXPECT_GE(store.pages[1]->size, 8000u);
  std::memset(big, 0x5A, 8000);
  auto* after = static_cast<char*>(store.addData(f64(), 1));
  ASSERT_EQ(store.pages.getCount(), 3);
  EXPECT_EQ(after, pageOf(store, 2));
  std::memset(after, 0x5A, 8);
}

TEST(ExchangedData, EverythingHandedOutReadsZeroAndStaysPut) {
  ExchangedData store;
  List<char*> handedOut;
  for (int i = 0; i < 40; ++i) handedOut.pushBackItem(static_cast<char*>(store.addData(f64(), 60)));
  for (char* p : handedOut)
    for (int i = 0; i < 480; ++i) ASSERT_EQ(p[i], 0);
  ASSERT_GT(store.pages.getCount(), 4);
  std::memcpy(handedOut[0], "kept", 5);
  for (int i = 0; i < 40; ++i) store.addData(f64(), 60);
  EXPECT_STREQ(handedOut[0], "kept");
}

TEST(ExchangedData, RefusesWhatIsNoRequest) {
  ExchangedData store;
  EXPECT_EQ(store.addData(nullptr, 4), nullptr);
  EXPECT_EQ(store.addData(f64(), -1), nullptr);
  EXPECT_EQ(store.pages.getCount(), 0);
}

}  // namespace
