// Shared-memory pages of two subsystem processes: buffers packed into 4096-byte pages named
// after Guids, identifiers from the peer checked before any byte is handed out, and names that
// go with the maker or with the survivor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "exchange/subsystem/SharedMemoryPages.h"
#include "exchange/subsystem/SharedMemorySync.h"
#include "framework/reflection/Descriptor.h"

using namespace SharedMemoryExchange;

namespace {

const Descriptor* u8() { return DescriptorHelper<unsigned char>::getDescriptor(); }
const Descriptor* f64() { return DescriptorHelper<double>::getDescriptor(); }

bool nameExists(const String& osName) { return access((String("/dev/shm") + osName).get(), F_OK) == 0; }

List<String> ids(const String& a, const String& b) {
  List<String> l;
  l.pushBackItem(a);
  l.pushBackItem(b);
  return l;
}

TEST(SharedMemoryPages, PacksBuffersAndOpensANewPageWhenTheNextByteDoesNotFit) {
  PageStore store;
  ASSERT_TRUE(store.initialize());
  const Guid first = store.pages[0]->id;
  PageStore::SharedData a, b, c, d;
  ASSERT_TRUE(store.addData(u8(), a, 2048));
  ASSERT_TRUE(store.addData(u8(), b, 2048));
  EXPECT_EQ(store.pages.getCount(), 1);
  EXPECT_EQ(a.pageId, first);
  EXPECT_EQ(a.offset, 0u);
  EXPECT_EQ(b.pageId, first);
  EXPECT_EQ(b.offset, 2048u);
  List<String> id;
  PageStore::appendIdentifier(a, id);
  ASSERT_EQ(id.getCount(), 2);
  EXPECT_EQ(id[0], first.toString());
  EXPECT_EQ(id[1], String("0"));

  ASSERT_TRUE(store.addData(u8(), c, 1));
  ASSERT_EQ(store.pages.getCount(), 2);
  EXPECT_NE(c.pageId, first);
  EXPECT_EQ(c.offset, 0u);
  EXPECT_EQ(c.address, store.pages[1]->address);

  // A whole page asked while the current one is partly used: a new page, filled.
  ASSERT_TRUE(store.addData(u8(), d, 4096));
  EXPECT_EQ(store.pages.getCount(), 3);
  EXPECT_EQ(d.offset, 0u);
  EXPECT_EQ(store.offset, 4096u);
}

TEST(SharedMemoryPages, MoreThanAPageIsRefusedWithoutMakingAPage) {
  PageStore store;
  ASSERT_TRUE(store.initialize());
  PageStore::SharedData out;
  EXPECT_FALSE(store.addData(f64(), out, 600));  // 4800 bytes
  EXPECT_FALSE(store.addData(f64(), out, -1));
  EXPECT_TRUE(out.pageId.isNull());
  EXPECT_EQ(store.pages.getCount(), 1);
  EXPECT_EQ(store.offset, 0u);
}

TEST(SharedMemoryPages, ThePeerOpensAPageOnceAndSeesTheSameBytes) {
  PageStore store;
  ASSERT_TRUE(store.initialize());
  OpenedPages peer;
  for (int i = 0; i < 3; ++i) {
    PageStore::SharedData data;
    ASSERT_TRUE(store.addData(f64(), data, 1));
    const double v = 1.5 + i;
    std::memcpy(data.address, &v, sizeof v);
    List<String> id;
    PageStore::appendIdentifier(data, id);
    void* there = peer.getExchangedDataPoint(id, sizeof(double));
    ASSERT_NE(there, nullptr);
    EXPECT_NE(there, data.address);  // a mapping of its own
    double seen = 0;
    std::memcpy(&seen, there, sizeof seen);
    EXPECT_EQ(seen, v);
  }
  EXPECT_EQ(peer.pages.getCount(), 1);
}

// Identifiers a peer may send: only a buffer lying wholly inside an existing page is served.
TEST(SharedMemoryPages, IdentifiersFromThePeerAreCheckedBeforeUse) {
  PageStore store;
  ASSERT_TRUE(store.initialize());
  const String page = store.pages[0]->id.toString();
  const String lower = page.toLower();
  struct Case {
    List<String> id;
    U64 bytes;
    bool served;
  } cases[] = {
      {ids(page, "4088"), 8, true},   // ends exactly at the page's end
      {ids(page, "4089"), 8, false},  // one byte past it
      {ids(page, "4095"), 1, true},
      {ids(page, "4096"), 0, false},
      {ids(page, "-1"), 1, false},
      {ids(page, "12x"), 1, false},
      {ids(page, "0"), 4097, false},
      {ids(lower, "0"), 8, true},  // the same Guid in another case
      {ids("not-a-guid", "0"), 8, false},
      {ids("00000000-0000-0000-0000-000000000000", "0"), 8, false},
      {ids(Guid::getNew().toString(), "0"), 8, false},  // no such page
  };
  for (auto& c : cases) {
    OpenedPages peer;
    void* at = peer.getExchangedDataPoint(c.id, c.bytes);
    EXPECT_EQ(at != nullptr, c.served) << c.id[0].get() << " " << c.id[1].get() << " " << c.bytes;
  }
  OpenedPages peer;
  List<String> one;
  one.pushBackItem(page);
  EXPECT_EQ(peer.getExchangedDataPoint(one, 1), nullptr);
  EXPECT_EQ(peer.pages.getCount(), 0);
}

// A segment that carries the pair's prefix but no Guid text after it (any process of the node
// may make one): an identifier naming it opens nothing, through the peer's pages or a page
// of its own.
TEST(SharedMemoryPages, AnIdentifierThatIsNoGuidTextOpensNothingWhereAPrefixedSegmentOfItsNameExists) {
  const std::string own = "vxpagetest_" + std::to_string(getpid());
  const std::string guid = Guid::getNew().toString().get();
  std::string undashed = guid;
  undashed.erase(std::remove(undashed.begin(), undashed.end(), '-'), undashed.end());
  for (const std::string& text : {own, guid + "0", undashed, "{" + guid + "}"}) {
    SCOPED_TRACE(text);
    SharedPage decoy;
    decoy.memory.createName(String(PAIR_NAME_PREFIX) + text.c_str());
    ASSERT_EQ(decoy.memory.doCreate(PAGE_SIZE), STATUS_SUCCESS);
    ASSERT_TRUE(nameExists(decoy.memory.getName()));
    OpenedPages peer;
    EXPECT_EQ(peer.getExchangedDataPoint(ids(String(text.c_str()), "0"), 8), nullptr);
    EXPECT_EQ(peer.pages.getCount(), 0);
    SharedPage page;
    EXPECT_EQ(page.open(Guid(String(text.c_str()))), STATUS_FAILURE);
    EXPECT_EQ(page.address, nullptr);
  }
}

TEST(SharedMemoryPages, APageThatCouldNotBeOpenedIsTriedAgain) {
  OpenedPages peer;
  PageStore store;
  // The Guid of a page made only after the first try.
  ASSERT_TRUE(store.initialize());
  const String name = store.pages[0]->memory.getName();
  List<String> id = ids(store.pages[0]->id.toString(), "0");
  store.pages.clear();  // its maker closes it: the name goes
  EXPECT_FALSE(nameExists(name));
  EXPECT_EQ(peer.getExchangedDataPoint(id, 8), nullptr);
  EXPECT_EQ(peer.pages.getCount(), 0);
  SharedPage again;
  again.memory.createName(pairObjectName(Guid(id[0])));
  ASSERT_EQ(again.memory.doCreate(PAGE_SIZE), STATUS_SUCCESS);
  EXPECT_NE(peer.getExchangedDataPoint(id, 8), nullptr);
}

// The names go with the maker's pages; a side whose peer died removes them itself.
TEST(SharedMemoryPages, NamesGoWithTheMakerOrWithTheSurvivor) {
  String name;
  {
    PageStore store;
    ASSERT_TRUE(store.initialize());
    name = store.pages[0]->memory.getName();
    EXPECT_TRUE(nameExists(name));
  }
  EXPECT_FALSE(nameExists(name));

  PageStore store;
  ASSERT_TRUE(store.initialize());
  name = store.pages[0]->memory.getName();
  OpenedPages peer;
  ASSERT_NE(peer.getExchangedDataPoint(ids(store.pages[0]->id.toString(), "0"), 8), nullptr);
  peer.removeNames();
  EXPECT_FALSE(nameExists(name));
}

}  // namespace
