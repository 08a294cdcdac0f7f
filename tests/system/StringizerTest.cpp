#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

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

// A double's text is its shortest form exactly as to_chars writes it, whichever way it is
// found: short decimals on both sides of the fixed/exponent boundary, values one step away
// from them, powers of two, the limits, and random values of every magnitude.
TEST(ValueText, DoublesAreWrittenAsTheirShortestForm) {
  std::vector<double> values = {0.0,  -0.0, 1.5, -2.25, 1e-3, 0.1, 0.3, 2.0 / 3.0, 100, 1e4, 1e5, 12e4, 123456,
                                1e15, 1e16, 1e17, 1e22, 1e-5, 1e-4, 0.00012, 1.2e-5, 4503599627370495.5,
                                4503599627370496.0, 9007199254740991.0, 9007199254740993.0, 5e-324,
                                std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::epsilon()};
  const double powers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
  std::mt19937_64 random(55);
  for (int k = 0; k < 20; ++k)
    for (int i = 0; i < 4000; ++i) {
      const double n = double(random() % (i < 2000 ? 100000 : 100000000000000000ull));
      const double v = n / powers[k];
      values.insert(values.end(), {v, -v, std::nextafter(v, 0.0), std::nextafter(v, 1e300)});
    }
  for (int e = -1074; e < 1024; ++e) values.push_back(std::ldexp(1.0, e));
  for (int i = 0; i < 200000; ++i) {
    double v;
    const unsigned long long bits = random();
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
    values.push_back(std::ldexp(double(random() >> 11), int(random() % 120) - 100));
  }
  int wrong = 0;
  for (double v : values) {
    char expected[64];
    const auto r = std::to_chars(expected, expected + sizeof expected, v);
    String text;
    const int n = valueToString(v, text);
    if (std::string(text.get(), size_t(text.getCount())) != std::string(expected, r.ptr) || n != int(r.ptr - expected)) {
      if (++wrong <= 10) ADD_FAILURE() << std::string(expected, r.ptr) << " written as " << text.get();
    }
  }
  EXPECT_EQ(wrong, 0);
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
