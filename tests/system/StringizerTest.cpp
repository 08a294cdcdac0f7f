#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "system/containers/Enumerable.h"
#include "system/text/Stringizer.h"

// A reflected enumeration as the reflection layer describes it: its descriptor renders the
// known items and fails on others.
enum ThreadModes : int { SINGLE = 0, MULTI = 1 };

namespace {
struct ThreadModesDescriptor final : TextDescriptor {
  Status getAsStringRT(const void* value, size_t size, char* buffer, Integer& count) const override {
    int v = *static_cast<const ThreadModes*>(value);
    if (v == SINGLE || v == MULTI) {
      count = RTvalueToString(v == SINGLE ? "SINGLE" : "MULTI", size, buffer, "%s");
      return STATUS_SUCCESS;
    }
    return STATUS_FAILURE;
  }
  String getClassName() const override { return "ThreadModes"; }
};
}  // namespace

const TextDescriptor* getTextDescriptor(const ThreadModes*) {
  static const ThreadModesDescriptor descriptor;
  return &descriptor;
}

namespace {

TEST(ValueStringizer, RealTimeFormsOfTheNativeTypes) {
  char buf[64];
  auto check = [&](const Stringizer& s, const char* expected) {
    Integer n = s.rtappend(buf, sizeof buf);
    EXPECT_STREQ(buf, expected);
    EXPECT_EQ(n, Integer(std::strlen(expected)));
  };
  check(ValueStringizer<double>(2.0 / 3.0), "0.666666666667");
  check(ValueStringizer<short>(-12), "-12");
  check(ValueStringizer<unsigned int>(4000000000u), "4000000000");
  check(ValueStringizer<long long>(-5000000000LL), "-5000000000");
  check(ValueStringizer<char>('x'), "x");
  check(BuiltInStringStringizer("text"), "text");
  EXPECT_EQ(ValueStringizer<int>(1).rtappend(nullptr, 10), 0);
  EXPECT_EQ(ValueStringizer<int>(1).rtappend(buf, 0), 0);
  // The base stringizer contributes nothing.
  Stringizer base;
  const Stringizer* args[] = {&base};
  String out;
  out.formatString("[%0]", 1, args);
  EXPECT_EQ(out, String("[]"));
}

// The plain "%s" copy and the copy of a text of known length write what snprintf writes, for
// every buffer size around the text's length; other formats still go through snprintf.
TEST(RealTimeText, PlainCopiesMatchSnprintf) {
  const char* texts[] = {"", "abc", "four", "seven!!", "exactly8", "nine char", "sixteen chars!!!", "a text longer than sixteen"};
  for (const char* text : texts)
    for (size_t size = 0; size <= 30; ++size) {
      char expected[32], fast[32], known[32];
      std::memset(expected, '#', sizeof expected);
      std::memset(fast, '#', sizeof fast);
      std::memset(known, '#', sizeof known);
      int n = size ? std::snprintf(expected, size, "%s", text) : 0;
      int want = size == 0 ? 0 : (n < int(size) ? n : int(size) - 1);
      EXPECT_EQ(RTvalueToString(text, size, fast, "%s"), want) << text << " in " << size;
      EXPECT_EQ(RTtextToString(text, std::strlen(text), size, known), want) << text << " in " << size;
      EXPECT_EQ(std::memcmp(fast, expected, sizeof expected), 0) << text << " in " << size;
      EXPECT_EQ(std::memcmp(known, expected, sizeof expected), 0) << text << " in " << size;
    }
  char buf[16];
  EXPECT_EQ(RTvalueToString(static_cast<const char*>(nullptr), sizeof buf, buf, "%s"), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(RTvalueToString("ab", sizeof buf, buf, "[%-4s]"), 6);
  EXPECT_STREQ(buf, "[ab  ]");
  EXPECT_EQ(RTvalueToString("ab", sizeof buf, buf, "%s%%"), 3);
  EXPECT_STREQ(buf, "ab%");
}

TEST(ValueStringizer, ReflectedValueFallsBackToTheBracketedClassName) {
  char buf[32];
  ThreadModes good = MULTI;
  EXPECT_EQ(ValueStringizer<ThreadModes>(good).rtappend(buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "MULTI");

  ThreadModes bad = ThreadModes(9);
  EXPECT_EQ(ValueStringizer<ThreadModes>(bad).rtappend(buf, sizeof buf), 13);
  EXPECT_STREQ(buf, "[ThreadModes]");
  // A short buffer keeps both brackets around what fits.
  EXPECT_EQ(ValueStringizer<ThreadModes>(bad).rtappend(buf, 6), 5);
  EXPECT_STREQ(buf, "[Thr]");
  EXPECT_EQ(ValueStringizer<ThreadModes>(bad).rtappend(buf, 2), 0);
  EXPECT_EQ(ValueStringizer<ThreadModes>(bad).rtappend(nullptr, 20), 0);
}

struct Counting : Enumerable<int> {
  static int alive;
  int next, last;
  Counting(int first, int last) : next(first), last(last) { ++alive; }
  ~Counting() override { --alive; }
  bool getNext(int& item) override {
    if (next > last) return false;
    item = next++;
    return true;
  }
};
int Counting::alive = 0;

TEST(StoredEnumerator, BuildsInPlaceAndASecondCreateDestroysTheFirst) {
  {
    StoredEnumerator<int> stored;
    EXPECT_TRUE(stored.isEmpty());
    stored.create<Counting>(1, 3);
    stored.create<Counting>(5, 6);
    EXPECT_EQ(Counting::alive, 1);
    int item, sum = 0;
    while (stored->getNext(item)) sum += item;
    EXPECT_EQ(sum, 11);
  }
  EXPECT_EQ(Counting::alive, 0);
}

}  // namespace
