// The HTML format: the escapes for each place a text lands in, the edit page of an object
// compared with its golden form, hostile names and values shown literally, and what the
// format writes for anything that is not an object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/HtmlFixtures.h"
#include "framework/serialization/HtmlEncoder.h"
#include "framework/serialization/HtmlText.h"
#include "system/core/Commands.h"

namespace {

std::string str(const String& s) { return std::string(s.get(), size_t(s.getCount())); }
String text(const std::string& s) { return String(s.data(), int(s.size())); }

// ---- the inverse of each escape, as a browser applies it

std::string htmlUnescape(const std::string& s) {
  static const std::pair<const char*, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool matched = false;
    for (auto& [entity, c] : entities) {
      size_t n = std::strlen(entity);
      if (s.compare(i, n, entity) == 0) {
        out += c;
        i += n;
        matched = true;
        break;
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

// \xNN and %NN sequences back to bytes.
std::string hexUnescape(const std::string& s, const std::string& prefix) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, prefix.size(), prefix) == 0 && i + prefix.size() + 2 <= s.size()) {
      out += char(std::strtol(s.substr(i + prefix.size(), 2).c_str(), nullptr, 16));
      i += prefix.size() + 2;
    } else {
      out += s[i++];
    }
  }
  return out;
}

TEST(HtmlText, EachPlaceHasItsEscape) {
  struct Case {
    std::string text;
    std::string html;    // element content and attribute values
    std::string script;  // inside a quoted script string
    std::string url;     // a URL path
  } cases[] = {
      {"", "", "", ""},
      {"plain_1.5-x~", "plain_1.5-x~", "plain_1.5-x~", "plain_1.5-x~"},
      {"<", "&lt;", "\\x3C", "%3C"},
      {"\"", "&quot;", "\\x22", "%22"},
      {"'", "&#39;", "\\x27", "%27"},
      {"\\", "\\", "\\x5C", "%5C"},
      {"a\nb\r", "a\nb\r", "a\\x0Ab\\x0D", "a%0Ab%0D"},
      {"</script>", "&lt;/script&gt;", "\\x3C/script\\x3E", "%3C/script%3E"},
      // An entity already in a text is shown as typed, not as the character it stands for.
      {"&lt;", "&amp;lt;", "&lt;", "%26lt%3B"},
      {"ObjServer::Pump", "ObjServer::Pump", "ObjServer::Pump", "ObjServer::Pump"},
      {"host:80/root/a b?c#d%e&f", "host:80/root/a b?c#d%e&amp;f", "host:80/root/a b?c#d%e&f",
       "host:80/root/a%20b%3Fc%23d%25e%26f"},
      // Bytes of other characters pass the markup escapes unchanged.
      {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9", "%C3%A9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(HtmlText::escape(text(c.text))), c.html) << c.text;
    EXPECT_EQ(str(HtmlEncoder::encodeText(text(c.text))), c.html) << c.text;
    EXPECT_EQ(str(HtmlText::escapeScriptString(text(c.text))), c.script) << c.text;
    EXPECT_EQ(str(HtmlText::encodeUrlPath(text(c.text))), c.url) << c.text;
    // In an inline handler the browser undoes the attribute escape, then the script one.
    EXPECT_EQ(hexUnescape(htmlUnescape(str(HtmlText::escapeHandlerArgument(text(c.text)))), "\\x"), c.text);
  }
}

// ---- the page of the fixture object

// The page with a line break before each table row, so that a difference names its row.
std::vector<std::string> pageLines(const std::string& page) {
  std::string broken;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page.compare(i, 4, "<TR>") == 0) broken += '\n';
    broken += page[i];
  }
  std::vector<std::string> lines;
  std::istringstream in(broken);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HtmlPage, StationPageMatchesItsGoldenForm) {
  HtmlTest::StationFixture fixture;
  std::vector<std::string> actual = pageLines(HtmlTest::renderHtml(fixture.station));
  const char* source = std::getenv("VX_SOURCE_DIR");
  ASSERT_TRUE(source);
  std::ifstream golden(std::string(source) + "/tests/framework/golden/html_station.txt");
  ASSERT_TRUE(golden.is_open());
  std::vector<std::string> expected;
  for (std::string line; std::getline(golden, line);) expected.push_back(line);
  for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    ASSERT_LT(i, actual.size()) << "missing golden line " << i + 1 << ": " << expected[i];
    ASSERT_LT(i, expected.size()) << "extra line " << i + 1 << ": " << actual[i];
    EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
  }
}

// The parts of the page a person sees and what the controls send, read back as a browser does.
struct ReadPage {
  std::string page;

  // The tag holding marker, from its '<' to its '>': an unescaped '>' or '"' in a value would
  // end it early and the values read would differ.
  std::string tagWith(const std::string& marker) const {
    size_t at = page.find(marker);
    if (at == std::string::npos) return std::string();
    size_t begin = page.rfind('<', at);
    size_t end = page.find('>', at);
    return page.substr(begin, end - begin + 1);
  }
  static std::string attribute(const std::string& tag, const std::string& name) {
    size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return "<absent>";
    at += name.size() + 3;
    return htmlUnescape(tag.substr(at, tag.find('"', at) - at));
  }
  // The single-quoted arguments of the handler call in an attribute, decoded.
  static std::vector<std::string> arguments(const std::string& handler) {
    std::vector<std::string> out;
    size_t at = handler.find('(');
    while ((at = handler.find('\'', at)) != std::string::npos) {
      size_t end = handler.find('\'', at + 1);
      out.push_back(hexUnescape(handler.substr(at + 1, end - at - 1), "\\x"));
      at = end + 1;
    }
    return out;
  }
  std::string between(const std::string& before, const std::string& after) const {
    size_t at = page.find(before);
    if (at == std::string::npos) return "<absent>";
    at += before.size();
    return page.substr(at, page.find(after, at) - at);
  }
};

size_t countNoCase(const std::string& page, const std::string& word) {
  std::string lower = page;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  size_t n = 0;
  for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) ++n;
  return n;
}

TEST(HtmlPage, HostileNamesAndValuesAreShownLiterally) {
  const char* cases[] = {
      "<b>", "\"", "'", "\\", "a\nb\rc", "</script><script>alert(1)</script>", "&lt;", "x' onmouseover='alert(1)",
      "');alert(1);('", "\" onfocus=\"alert(1)\" x=\"",
  };
  for (const char* hostile : cases) {
    SCOPED_TRACE(hostile);
    String value(hostile);
    HtmlTest::Station station(String("st") + value);
    Object target(String("to") + value);
    station.label = value;
    station.tags.pushBackItem(value);
    station.owner = &target;
    ReadPage read{HtmlTest::renderHtml(station)};
    std::string stationName = str(station.getName().getFullName());
    std::string targetName = str(target.getName().getFullName());

    // Only the page's own script block, however the texts try to open or close one.
    EXPECT_EQ(countNoCase(read.page, "<script"), 1u);
    EXPECT_EQ(countNoCase(read.page, "</script"), 1u);
    EXPECT_EQ(htmlUnescape(read.between("<H1>", "</H1>")), stationName);
    std::string objectName = read.between("object_name='", "';</SCRIPT>");
    EXPECT_EQ(objectName.find_first_of("'\"<>\\\n\r"), std::string::npos) << objectName;
    EXPECT_EQ(hexUnescape(hexUnescape(objectName, "\\x"), "%"), stationName);

    // The field: its box shows the value, its change mark compares with it, "set" sends label.
    std::string box = read.tagWith("name=\"tb2\"");
    EXPECT_EQ(ReadPage::attribute(box, "value"), hostile);
    EXPECT_EQ(ReadPage::arguments(ReadPage::attribute(box, "onchange")), (std::vector<std::string>{"tb2", hostile}));
    EXPECT_EQ(ReadPage::arguments(ReadPage::attribute(read.tagWith("name=\"sb2\""), "onclick")),
              (std::vector<std::string>{"label", "tb2"}));
    // The list item the same way, with the item's path.
    std::string item = read.tagWith("value=\"" + str(HtmlText::escape(value)) + "\" size=\"64\"");
    EXPECT_EQ(ReadPage::attribute(item, "value"), hostile);
    // The link shows the target's name and points at it.
    std::string link = read.between("<TD>owner</TD><TD>", "</TD>");
    std::string href = ReadPage::attribute(link, "href");
    EXPECT_EQ(href.find_first_of("'\"<> \n\r\\"), std::string::npos) << href;
    EXPECT_EQ(hexUnescape(href, "%"), "http://" + targetName);
    EXPECT_EQ(htmlUnescape(read.between(link.substr(0, link.find('>') + 1), "</a>")), targetName);
  }
}

// A link to an object of the page's own server is a path, followed to where the browser reached
// the page; the server's name (the address it publishes) may be one it does not listen on.
// Only the same "host:port/" makes a name the page's neighbour.
TEST(HtmlPage, LinksToTheSameServerArePaths) {
  const struct {
    const char* name;
    const char* page;
    const char* href;
  } cases[] = {
      {"10.0.0.5:8080/resources/root/calc", "10.0.0.5:8080/resources/root/pump", "/resources/root/calc"},
      {"10.0.0.5:8080/resources/root/a b", "10.0.0.5:8080/resources/root/pump", "/resources/root/a%20b"},
      {"10.0.0.5:8081/resources/root/calc", "10.0.0.5:8080/resources/root/pump",
       "http://10.0.0.5:8081/resources/root/calc"},
      {"10.0.0.5:80801/resources/root/calc", "10.0.0.5:8080/resources/root/pump",
       "http://10.0.0.5:80801/resources/root/calc"},
      {"10.0.0.6:8080/resources/root/calc", "10.0.0.5:8080/resources/root/pump",
       "http://10.0.0.6:8080/resources/root/calc"},
      // Objects outside any server: names without a host part.
      {"calc", "pump", "http://calc"},
      {"10.0.0.5:8080/resources/root/calc", "pump", "http://10.0.0.5:8080/resources/root/calc"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(str(HtmlEncoder::pageLink(k.name, k.page)), k.href) << k.name << " on the page of " << k.page;
}

// The same on a rendered page: the links of a page of 10.0.0.5:8080 to its own objects are
// paths, those to another server's keep its address. Every link row writes its target so: a
// single link and each entry of a list of links.
TEST(HtmlPage, ARenderedPageLinksItsOwnServersObjectsByPath) {
  Object calc{"10.0.0.5:8080/resources/root/calc"};
  Object far{"10.0.0.6:8080/resources/root/far"};
  HtmlTest::Station station{"10.0.0.5:8080/resources/root/station"};
  station.owner = &calc;
  station.peers.pushBackItem(Link<Object>(&calc));
  station.peers.pushBackItem(Link<Object>(&far));
  const std::string page = HtmlTest::renderHtml(station);
  std::vector<std::string> hrefs;
  for (size_t at = page.find("<a href=\""); at != std::string::npos; at = page.find("<a href=\"", at + 1)) {
    const size_t from = at + 9;
    const std::string href = page.substr(from, page.find('"', from) - from);
    if (href.rfind("/types/", 0) != 0) hrefs.push_back(href);
  }
  std::sort(hrefs.begin(), hrefs.end());
  EXPECT_EQ(hrefs, (std::vector<std::string>{"/resources/root/calc", "/resources/root/calc",
                                             "http://10.0.0.6:8080/resources/root/far"}))
      << page;
}

// The "save all" button runs the command "saveAll": the page shows it only while one is
// registered, since elsewhere it could only answer "command not found".
TEST(HtmlPage, SaveAllButtonOnlyWhereSomethingSaves) {
  HtmlTest::StationFixture fixture;
  const char* button = "name=\"save_all\"";
  EXPECT_EQ(HtmlTest::renderHtml(fixture.station).find(button), std::string::npos);
  {
    Command saveAll;
    ASSERT_EQ(saveAll.set("saveAll", +[](const List<String>&, String&) { return STATUS_SUCCESS; }), STATUS_SUCCESS);
    EXPECT_NE(HtmlTest::renderHtml(fixture.station).find(button), std::string::npos);
  }
  EXPECT_EQ(HtmlTest::renderHtml(fixture.station).find(button), std::string::npos);
}

TEST(HtmlPage, ListsAndValuesAreWrittenAsJsonWithoutPage) {
  List<F64> numbers;
  numbers.pushBackItem(1.5);
  numbers.pushBackItem(-2);
  List<String> texts;
  texts.pushBackItem("<a>");
  F64 single = 2.5;
  Instance cases[] = {
      Instance(&numbers, DescriptorHelper<List<F64>>::getDescriptor()),
      Instance(&texts, DescriptorHelper<List<String>>::getDescriptor()),
      Instance(&single, DescriptorHelper<F64>::getDescriptor()),
  };
  for (const Instance& instance : cases) {
    Serializer json;
    json.setFormat(Serializer::Format::JSON_NOVERSION);
    MemoryStream stream;
    json.save(instance, static_cast<StreamProvider*>(&stream), nullptr);
    std::string expected(stream.getData().getBegin(), size_t(stream.getData().getCount()));
    std::string page = HtmlTest::renderHtml(instance);
    EXPECT_EQ(page, expected);
    EXPECT_NE(page.find("\r\n"), std::string::npos) << page;
    EXPECT_EQ(page.find("version"), std::string::npos) << page;
    EXPECT_EQ(countNoCase(page, "<html"), 0u) << page;
  }
}

// ---- single encoder calls whose effect the serializer's walk does not reach

struct DirectEncoder {
  MemoryStream stream;
  HtmlEncoder* encoder = new HtmlEncoder(&stream, Serializer::Indentation::FULL, Serializer::NewLine::WINDOWS);
  ~DirectEncoder() { delete encoder; }
  std::string written() {
    encoder->close();
    return std::string(stream.getData().getBegin(), size_t(stream.getData().getCount()));
  }
};

// The same list page written with and without calls that must write nothing.
std::string listPage(bool withEmptyCalls) {
  DirectEncoder direct;
  HtmlEncoder& e = *direct.encoder;
  const Descriptor* number = DescriptorHelper<F64>::getDescriptor();
  e.writeObjectHeader("HtmlTest::Station", Descriptor::getClassDescriptor(), false, false);
  e.writeObjectHeader("ports", DescriptorHelper<List<F64>>::getDescriptor(), true, false);
  if (withEmptyCalls) {
    // A list footer without descriptor keeps the list open: the next item is still item 0.
    e.writeObjectFooter("ports", nullptr, true, false);
    e.writeFieldValue("ghost", "1", nullptr, true);
    e.writeLinkedObjectHeader("x", number, true);
    e.writeLinkedObjectFooter("x", number, true);
  }
  e.writeFieldValue("0", "4", number, true);
  e.writeObjectFooter("ports", DescriptorHelper<List<F64>>::getDescriptor(), true, false);
  e.writeObjectFooter("HtmlTest::Station", Descriptor::getClassDescriptor(), false, false);
  return direct.written();
}

TEST(HtmlEncoderCalls, RefusedOrEmptyCallsLeaveNoTrace) {
  std::string page = listPage(true);
  EXPECT_EQ(page, listPage(false));
  EXPECT_NE(page.find("delete_item('ports/0')"), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"b2\" value=\"add\""), std::string::npos) << page;
}

TEST(HtmlEncoderCalls, EnumerationWithoutMatchingTextMarksNoOption) {
  DirectEncoder direct;
  direct.encoder->writeWritableEnumField("mode", "NOT_AN_ITEM", ThreadModes::getClassDescriptor(), 20, 5);
  std::string written = direct.written();
  EXPECT_EQ(written.find("selected"), std::string::npos) << written;
  EXPECT_EQ(countNoCase(written, "<option "), 3u) << written;
  EXPECT_NE(written.find("name=\"sb5\""), std::string::npos) << written;
}

}  // namespace
