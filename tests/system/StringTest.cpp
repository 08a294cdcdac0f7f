#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "system/text/Name.h"
#include "system/text/String.h"

namespace {
std::vector<std::string> tokens(const List<String>& l) {
  std::vector<std::string> v;
  for (const String& s : l) v.emplace_back(s.get());
  return v;
}
}  // namespace

TEST(String, KeepsItsTextTerminated) {
  String s;
  EXPECT_STREQ(s.get(), "");
  s.append("abc");
  s.append('d');
  s.prepend("x");
  EXPECT_STREQ(s.get(), "xabcd");
  EXPECT_EQ(s.getCount(), 5);
  s.set(2);
  EXPECT_STREQ(s.get(), "xa");
  s.set(4);
  EXPECT_EQ(s.getCount(), 4);
  EXPECT_EQ(s.get()[3], '\0');
  s.setEmpty();
  EXPECT_STREQ(s.get(), "");
  s.append(s);  // appending itself
  String t("ab");
  t.append(t.get() + 1);
  EXPECT_STREQ(t.get(), "abb");
}

TEST(String, ComparesBytesUnsignedShorterFirst) {
  EXPECT_LT(String("ab").compare(String("abc")), 0);
  EXPECT_GT(String("\xff").compare(String("a")), 0);
  EXPECT_EQ(String("x").compare(String("x")), 0);
  EXPECT_TRUE(String("a") < String("b"));
}

TEST(String, SearchAndEdit) {
  String s("a.b.c");
  EXPECT_EQ(s.findIndexOfFirst('.'), 1);
  EXPECT_EQ(s.findIndexOfFirst('.', 2), 3);
  EXPECT_EQ(s.findIndexOfLast('.'), 3);
  EXPECT_EQ(s.findIndexOfFirst("b.c"), 2);
  EXPECT_EQ(s.findIndexOfFirst('z'), -1);
  EXPECT_TRUE(s.beginsWith("a.") && s.endsWith(".c") && s.contains("b"));
  s.replace(".", "..");  // no re-scan of what was put in
  EXPECT_STREQ(s.get(), "a..b..c");
  String u(" \t hi \r\n");
  u.strip();
  EXPECT_STREQ(u.get(), "hi");
  EXPECT_STREQ(String("aBc").toUpper().get(), "ABC");
}

TEST(String, SplitAndParse) {
  struct Case {
    const char* text;
    std::vector<std::string> split;
  } cases[] = {{"a,b", {"a", "b"}}, {"a,,b", {"a", "", "b"}}, {"a,b,", {"a", "b"}}, {"", {}}, {"x", {"x"}}};
  for (auto& c : cases) {
    List<String> out;
    String(c.text).splitString(',', out);
    EXPECT_EQ(tokens(out), c.split) << c.text;
  }
  struct PCase {
    const char* text;
    std::vector<std::string> parsed;
  } pcases[] = {
      {"  a  b\tc ", {"a", "b", "c"}},
      {"[1 2 [3]] x", {"[1 2 [3]]", "x"}},
      {"{\"]\" 1} y", {"{\"]\" 1}", "y"}},
      {"\"two words\" \"q\\\"x\"", {"two words", "q\"x"}},
      {"", {}},
      {"[unclosed", {"[unclosed"}},
  };
  for (auto& c : pcases) {
    List<String> out;
    String(c.text).parseList(out);
    EXPECT_EQ(tokens(out), c.parsed) << c.text;
  }
  String out;
  EXPECT_EQ(String("key=value").parseUntil(0, '=', out), 4);
  EXPECT_STREQ(out.get(), "key");
  EXPECT_EQ(String("novalue").parseUntil(2, '=', out), -1);
  EXPECT_STREQ(out.get(), "value");
  EXPECT_EQ(String("ab123c").parseNumber(2), 3);
  EXPECT_TRUE(String("x[1,2:5, 3:end]").hasValidIndex());
  EXPECT_FALSE(String("x[a]").hasValidIndex());
  EXPECT_FALSE(String("x[]").hasValidIndex());
  // Only the separators the identifier reader splits on.
  EXPECT_FALSE(String("x[1\t2]").hasValidIndex());
  EXPECT_FALSE(String("x[1,\t2]").hasValidIndex());
}

// Escapes and groups as the token reader takes them, token by token.
TEST(String, ParseListReadsQuotesEscapesAndGroups) {
  struct Case {
    const char* text;
    std::vector<std::string> parsed;
  } cases[] = {
      {R"("a\\b" "a\x" "a\")", {"a\\b", "a\\x", "a\""}},
      {R"("unclosed)", {"unclosed"}},
      {R"("" "")", {"", ""}},
      {R"("x"y z)", {"x", "y", "z"}},
      {"{a [b} c] d", {"{a [b} c]", "d"}},
      {"\r\n a\n", {"a"}},
  };
  for (auto& c : cases) {
    List<String> out;
    String(c.text).parseList(out);
    EXPECT_EQ(tokens(out), c.parsed) << c.text;
  }
}

// Tokens written over a list's items give the list that a fresh parse gives, whatever the
// list held before (nothing, fewer, as many or more items, long or empty ones); a parse that
// appends keeps what was there and adds the same tokens.
TEST(String, ParseListIntoGivesWhatAFreshParseGives) {
  std::string many;
  for (int k = 0; k < 10000; ++k) many += (k % 7 == 3 ? "\"q " : k % 7 == 5 ? "[g " : "t") + std::to_string(k) + (k % 7 == 3 ? "\" " : k % 7 == 5 ? "] " : " ");
  const std::string texts[] = {"", "   ", "one", R"(a "" "b c" [d e] {f} "g\"h" i\j)", many};
  for (const std::string& text : texts) {
    List<String> fresh;
    String::parseList(text.data(), int(text.size()), fresh);
    for (int before : {0, 1, 5, fresh.getCount(), fresh.getCount() + 3}) {
      SCOPED_TRACE(text.substr(0, 40) + " over " + std::to_string(before));
      List<String> out;
      for (int k = 0; k < before; ++k) out.pushBackItem(k % 2 ? String() : String(std::string(100, 'x').c_str()));
      List<String> appended(out);
      String::parseListInto(text.data(), int(text.size()), out);
      ASSERT_EQ(out.getCount(), fresh.getCount());
      for (Integer k = 0; k < out.getCount(); ++k) {
        ASSERT_EQ(out[k], fresh[k]) << k;
        ASSERT_EQ(out[k].get()[out[k].getCount()], 0);
      }
      String::parseList(text.data(), int(text.size()), appended);
      ASSERT_EQ(appended.getCount(), before + fresh.getCount());
      for (Integer k = 0; k < fresh.getCount(); ++k) ASSERT_EQ(appended[before + k], fresh[k]);
    }
  }
  // Characters read from one of the items being overwritten.
  List<String> own;
  own.pushBackItem(String("x"));
  own.pushBackItem(String("a \"b c\" d"));
  String::parseListInto(own[1].get(), own[1].getCount(), own);
  EXPECT_EQ(tokens(own), (std::vector<std::string>{"a", "b c", "d"}));
  String::parseListInto(own[1].get() + 1, 2, own);  // "b c" without its first character
  EXPECT_EQ(tokens(own), (std::vector<std::string>{"c"}));
}

TEST(String, FormatsPlaceholders) {
  EXPECT_STREQ(String::format("%0 + %1 = %2", 1, 2.5, "x").get(), "1 + 2.5 = x");
  EXPECT_STREQ(String::format("%1%0 %% %5", String("a"), 'b').get(), "ba % %5");
  EXPECT_STREQ(String::format("none").get(), "none");
}

TEST(TextValues, NumbersAndTruthsReadWhateverTheirForm) {
  // The plain decimal forms and those only the C library reads (a '+', hexadecimal, out of
  // range) give the same values; trailing text is refused.
  struct Number {
    const char* text;
    bool read;
    double value;
  } numbers[] = {
      {"2.5", true, 2.5},        {" -0.125\t", true, -0.125}, {"1e-3", true, 1e-3},  {"+1.5", true, 1.5},
      {"0x10", true, 16},        {"1e400", true, HUGE_VAL},   {"-1e400", true, -HUGE_VAL},
      {"1e-400", true, 0},       {"inf", true, HUGE_VAL},     {"2.5e", false, 0},   {"1.5 2", false, 0},
      {"", false, 0},            {"  ", false, 0},            {"x1", false, 0},
  };
  for (const Number& n : numbers) {
    double d = -7;
    EXPECT_EQ(stringToValue(String(n.text), d), n.read) << n.text;
    EXPECT_EQ(d, n.read ? n.value : -7) << n.text;
    float f = -7;
    EXPECT_EQ(stringToValue(String(n.text), f), n.read) << n.text;
  }
  // Plain decimals on both sides of the length read in one division give from_chars' value,
  // bit for bit, the sign of zero included.
  const char* decimals[] = {"0",      "-0",  "0.1",  "-0.3", "1.", ".5", "007.250", "123456789012345",
                            "1234567890123456", "0.000000000000001", "9.99999999999999", "9.999999999999999",
                            "4503599627370497", "0.1e1", "1.7976931348623157"};
  for (const char* text : decimals) {
    double expected = -7, read = -7;
    std::from_chars(text, text + std::strlen(text), expected);
    EXPECT_TRUE(stringToValue(String(text), read)) << text;
    EXPECT_EQ(std::memcmp(&expected, &read, sizeof read), 0) << text;
  }
  double nan = 0;
  EXPECT_TRUE(stringToValue(String("nan"), nan));
  EXPECT_TRUE(std::isnan(nan));
  struct Truth {
    const char* text;
    bool read;
    bool value;
  } truths[] = {
      {"true", true, true}, {" On ", true, true},    {"YES", true, true},  {"1", true, true},
      {"FALSE", true, false}, {"off", true, false}, {"No\n", true, false}, {"0", true, false},
      {"tru", false, false}, {"truer", false, false}, {"", false, false}, {"o n", false, false},
  };
  for (const Truth& t : truths) {
    bool b = !t.value;
    EXPECT_EQ(stringToValue(String(t.text), b), t.read) << t.text;
    if (t.read) {
      EXPECT_EQ(b, t.value) << t.text;
    }
  }
}

TEST(TextValues, ParseAndPrintTheNativeForms) {
  int i = 7;
  EXPECT_TRUE(stringToValue(String(" -42 "), i));
  EXPECT_EQ(i, -42);
  EXPECT_FALSE(stringToValue(String("3000000000"), i));
  EXPECT_FALSE(stringToValue(String("12abc"), i));
  EXPECT_FALSE(stringToValue(String(""), i));
  EXPECT_EQ(i, -42);
  unsigned u = 1;
  EXPECT_FALSE(stringToValue(String("-1"), u));
  unsigned char b = 0;
  EXPECT_FALSE(stringToValue(String("256"), b));
  EXPECT_TRUE(stringToValue(String("255"), b));
  bool f = false;
  EXPECT_TRUE(stringToValue(String("YES"), f));
  EXPECT_TRUE(f);
  EXPECT_FALSE(stringToValue(String("maybe"), f));
  double d = 0;
  EXPECT_TRUE(stringToValue(String("1e-3"), d));
  EXPECT_EQ(d, 1e-3);
  EXPECT_FALSE(stringToValue(String("1.0x"), d));
  String t;
  valueToString(0.1, t);
  t.append(" ");
  valueToString(-1.0 / 0.0, t);
  t.append(" ");
  valueToString(true, t);
  EXPECT_STREQ(t.get(), "0.1 -inf true");
  char buf[4];
  EXPECT_EQ(RTvalueToString(123456, sizeof buf, buf, "%d"), 3);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(RTvalueToString(1, 0, nullptr, "%d"), 0);
}

TEST(Name, SplitsOwnersFromThePath) {
  struct Case {
    const char* text;
    int owners;
    const char* path;
    const char* fullPath;
    const char* shortName;
    const char* fullName;
  } cases[] = {
      {"10.0.0.5:17511/resources/root/a/b", 1, "/resources/root/a/b", "/resources/root/a/b", "b",
       "10.0.0.5:17511/resources/root/a/b"},
      {"10.0.0.5:17511;192.168.1.2:17511/resources/root", 2, "/resources/root", "/resources/root", "root",
       "10.0.0.5:17511/resources/root"},
      {"a/b", 0, "a/b", "/a/b", "b", "a/b"},
      {"Vexa::Modifiers::Modifier", 0, "Vexa::Modifiers::Modifier", "/Vexa::Modifiers::Modifier",
       "Vexa::Modifiers::Modifier", "Vexa::Modifiers::Modifier"},
      {"h:80/x/", 1, "/x/", "/x", "x", "h:80/x/"},
      {"", 0, "", "", "", ""},
  };
  for (auto& c : cases) {
    Name n{String(c.text)};
    EXPECT_EQ(n.getListOwners().getCount(), c.owners) << c.text;
    EXPECT_STREQ(n.getObjectPath().get(), c.path) << c.text;
    EXPECT_STREQ(n.getObjectFullPath().get(), c.fullPath) << c.text;
    EXPECT_STREQ(n.getShortName().get(), c.shortName) << c.text;
    EXPECT_STREQ(n.getFullName().get(), c.fullName) << c.text;
    EXPECT_STREQ(n.getBaseName().get(), c.text) << c.text;
  }
  EXPECT_EQ(Name("h:1/a//b/"), Name("/a/b"));
  EXPECT_TRUE(Name("/resources/x").isLost());
  EXPECT_FALSE(Name("h:1/resources/x").isLost());
}

// The full path and hash a name keeps follow every change of its text, and the key made
// from a text alone has the full path and hash of the name made from that text.
TEST(Name, KeepsItsFullPathAndHashAndTextKeysAgreeWithIt) {
  auto expectKept = [](const Name& n, const char* fullPath) {
    EXPECT_STREQ(n.getObjectFullPath().get(), fullPath);
    EXPECT_EQ(n.getHash(), Hashing::computeSimpleKeyOver(String(fullPath)));
  };
  Name n("a//b/");
  expectKept(n, "/a/b");
  n.append("/c");
  expectKept(n, "/a/b/c");
  Name copy(n);
  n = Name("h:1/x");
  expectKept(n, "/x");
  expectKept(copy, "/a/b/c");
  copy = Name();
  expectKept(copy, "");
  EXPECT_EQ(copy, Name(""));

  const std::string longPath = "root/" + std::string(300, 'n') + "//leaf/";
  const char* texts[] = {"",          "/",          "a",       "r/b12",        "/r//b/",  "h:80/x/",
                         "h:1;g:2/y", "h:x/z",      "a:b",     "Vexa::M::N/o", "//",      longPath.c_str()};
  for (const char* text : texts) {
    const Name named{String(text)};
    const Name::PathKey key{String(text)};
    EXPECT_EQ(std::string(key.get(), size_t(key.getCount())), named.getObjectFullPath().get()) << text;
    EXPECT_EQ(key.getHash(), named.getHash()) << text;
    EXPECT_TRUE(key.matches(named)) << text;
    EXPECT_EQ(key.compareWith(named), 0) << text;
    EXPECT_FALSE(key.matches(Name("other"))) << text;
    // Ordered as the full paths are.
    for (const char* other : texts) {
      const int expected = Name(other).getObjectFullPath().compare(named.getObjectFullPath());
      EXPECT_EQ(key.compareWith(Name(other)) < 0, expected < 0) << text << " / " << other;
      EXPECT_EQ(key.compareWith(Name(other)) > 0, expected > 0) << text << " / " << other;
    }
  }
}

// Full paths with equal hashes and lengths are told apart by their bytes: within the first
// bytes, which each name keeps beside its hash, and beyond them.
TEST(Name, PathsWithEqualHashesAreToldApart) {
  const char* pairs[][2] = {{"c00013013", "c00046035"},                                  // short
                            {"registry/collide/00094354", "registry/collide/00113063"}};  // long
  for (const auto& pair : pairs) {
    const Name a(pair[0]), b(pair[1]);
    // Precondition: a changed hash function needs new pairs.
    ASSERT_EQ(a.getHash(), b.getHash()) << pair[0];
    ASSERT_EQ(a.getObjectFullPath().getCount(), b.getObjectFullPath().getCount()) << pair[0];
    EXPECT_NE(a, b) << pair[0];
    EXPECT_EQ(a, Name(String("/") + pair[0])) << pair[0];
    const Name::PathKey keyA{String(pair[0])}, keyB{String(pair[1])};
    EXPECT_TRUE(keyA.matches(a)) << pair[0];
    EXPECT_FALSE(keyA.matches(b)) << pair[0];
    EXPECT_FALSE(keyB.matches(a)) << pair[1];
    // Kept through a copy and an append that restores the length.
    Name c(b);
    EXPECT_NE(c, a);
    c = Name("x");
    c.append(String("/") + pair[0]);
    EXPECT_EQ(c, Name(String("x/") + pair[0]));
    EXPECT_NE(c, Name(String("x/") + pair[1]));
  }
}

TEST(String, AppendingInALoopGrowsGeometrically) {
  ListCode::Trace trace;
  ListCode::trace = &trace;
  String s;
  for (int i = 0; i < 10000; ++i) s.append("x");
  ListCode::trace = nullptr;
  EXPECT_EQ(s.getCount(), 10000);
  // Exact-fit growth would reallocate on every append.
  EXPECT_LT(trace.resizeBuffer + trace.moreItems, 40u);
}
