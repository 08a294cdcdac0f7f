// The serializer's walk (recorded encoder calls), the JSON writer and reader together, the
// reader's refusals, and the streams underneath.
#include <gtest/gtest.h>

#include <string>

#include <rapidjson/document.h>

#include "ReflectionFixtures.h"
#include "SavedDocument.h"
#include "framework/object/Context.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/Serializer.h"
#include "system/io/Stream.h"
#include "vx_doc/DocEvents.h"

namespace {

class Valve : public Object {
 public:
  Valve() = default;
  explicit Valve(const String& name) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  I32 level = 7;
  Link<Object> back;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Valve, Object>::build("Valve", [](auto& b) {
      b.field("level", &Valve::level);
      b.field("back", &Valve::back)->expendable = true;
    });
  }
};

class Net : public Object {
 public:
  Net() = default;
  explicit Net(const String& name) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  F64 gain = 2;
  List<I32> ports;
  Link<Object> peer;
  String secret = "s";
  String scratch = "t";
  Status failRead(I32&) { return STATUS_FAILURE; }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Net, Object>::build("Net", [](auto& b) {
      b.field("gain", &Net::gain);
      b.field("ports", &Net::ports);
      b.field("peer", &Net::peer)->expendable = true;
      b.field("secret", &Net::secret)->confidential = true;
      b.field("scratch", &Net::scratch)->transient = true;
      b.template virtualField<I32>("broken")->setCustomGetter(&Net::failRead);
    });
  }
};

// Each encoder call as one line.
class RecordingEncoder : public Encoder {
 public:
  explicit RecordingEncoder(std::string& out)
      : Encoder(static_cast<StreamProvider*>(nullptr), SerializerIndentation::FULL, SerializerNewLine::LINUX), out(out) {}
  bool writeStartDocument(const Instance&, const String&) override { return line("start"); }
  void writeEndDocument() override { line("end"); }
  void writeObjectHeader(const String& name, const Descriptor*, bool isList, bool isListItem) override {
    line(std::string(isList ? "list " : "object ") + name.get() + (isListItem ? " item" : ""));
  }
  void writeObjectFooter(const String& name, const Descriptor*, bool, bool) override {
    line(std::string("close ") + name.get());
  }
  void writeFieldValue(const String& name, const String& value, const Descriptor*, bool isListItem) override {
    line(std::string(isListItem ? "item " : "value ") + name.get() + "=" + value.get());
  }
  void writeLinkedObjectHeader(const String& name, const Descriptor* d, bool) override {
    line(std::string("inline ") + name.get() + " " + d->getClassExportName().get());
  }
  void writeLinkedObjectFooter(const String& name, const Descriptor*, bool) override {
    line(std::string("inline-close ") + name.get());
  }

 private:
  bool line(const std::string& text) {
    out += text + "\n";
    return true;
  }
  std::string& out;
};

std::string walk(Serializer& serializer, Object& top, Context* context = nullptr) {
  std::string out;
  serializer.save(Instance(&top, top.getDescriptor()), new RecordingEncoder(out), context);
  return out;
}

class SerializerWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    net.ports.pushBackItem(4);
    net.ports.pushBackItem(5);
    net.peer.set(&valve);
  }
  Net net{"N"};
  Valve valve{"P"};
};

TEST_F(SerializerWalk, ExportListWritesLinkedObjectsAfterTheBody) {
  valve.back.set(&net);  // a link back to the top object is not written twice
  Serializer serializer;
  EXPECT_EQ(walk(serializer, net),
            "start\nobject Net\nvalue broken=*****************\nvalue gain=2\nvalue scratch=t\nvalue name=N\n"
            "value peer=P\nlist ports\nitem item=4\nitem item=5\nclose ports\nvalue parent=\nclose Net\n"
            "object Valve\nvalue level=7\nvalue name=P\nvalue back=N\nvalue parent=\nclose Valve\nend\n");
}

TEST_F(SerializerWalk, InlineOnceAndNamesOnly) {
  Serializer serializer;
  serializer.setLinkedObjects(Serializer::LinkedObjects::EXPORT_INLINE);
  std::string inlined = walk(serializer, net);
  EXPECT_NE(inlined.find("inline peer Valve\nvalue level=7\nvalue name=P\nvalue back=\nvalue parent=\ninline-close peer\n"), std::string::npos)
      << inlined;
  EXPECT_EQ(inlined.find("object Valve"), std::string::npos);
  serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
  std::string named = walk(serializer, net);
  EXPECT_NE(named.find("value peer=P\n"), std::string::npos);
  EXPECT_EQ(named.find("Valve"), std::string::npos) << named;
}

TEST_F(SerializerWalk, OneSerializerWritesEachDocumentAsAFreshOneWould) {
  // The serializer keeps its value buffer and what it learnt of types from one save to the
  // next; a document must not show any of it.
  auto save = [](Serializer& serializer, Object& top) {
    String text;
    StringStream stream(&text, 1024);
    serializer.save(Instance(&top, top.getDescriptor()), static_cast<StreamProvider*>(&stream), nullptr);
    return std::string(text.get(), size_t(text.getCount()));
  };
  net.scratch = "a much longer text than the others";
  Serializer kept;
  std::string first = save(kept, net);
  std::string other = save(kept, valve);
  EXPECT_EQ(save(kept, net), first);
  EXPECT_EQ(first, saveAs(net));
  EXPECT_EQ(other, saveAs(valve));
  kept.setFormat(Serializer::Format::JSON_V1);
  Serializer freshV1;
  freshV1.setFormat(Serializer::Format::JSON_V1);
  EXPECT_EQ(save(kept, net), save(freshV1, net));
}

TEST_F(SerializerWalk, TransientAndConfidentialFields) {
  Serializer serializer;
  std::string plain = walk(serializer, net);
  Context context;
  std::string withContext = walk(serializer, net, &context);
  // Without a context confidential stays home; with one, transient does.
  EXPECT_EQ(plain.find("secret"), std::string::npos);
  EXPECT_NE(plain.find("scratch=t"), std::string::npos);
  EXPECT_NE(withContext.find("secret=s"), std::string::npos);
  EXPECT_EQ(withContext.find("scratch"), std::string::npos);
}

// A document read back as vx_doc's event lines.
std::string readEvents(const String& text, Status* status = nullptr, Integer pageSize = 7) {
  String copy = text;
  StringStream stream(&copy, pageSize);  // small pages: tokens cross page borders
  DocEvents events;
  Status s = Decoder::parse<StringStream*>(&stream, &events, "json");
  if (status) *status = s;
  return events.lines + (s == STATUS_FAILURE ? "failed\n" : "");
}

TEST_F(SerializerWalk, WhatTheWriterWritesTheReaderReadsInEveryVersion) {
  // Raw control bytes, bytes above 127, quotes and backslashes inside a string.
  const char odd[] = {'a', 1, 9, 10, 13, '"', '\\', char(0xe9), char(0xff), 'z', 0};
  net.scratch = odd;
  for (auto format : {Serializer::Format::JSON, Serializer::Format::JSON_V1, Serializer::Format::JSON_NOVERSION}) {
    std::string doc = saveAs(net, format);
    std::string events = readEvents(String(doc.c_str()));
    EXPECT_NE(events.find(std::string("value scratch=") + odd + "\n"), std::string::npos) << doc;
    EXPECT_NE(events.find("value broken=*****************\n"), std::string::npos) << events;
    EXPECT_NE(events.find("begin Valve\nvalue level=7\n"), std::string::npos) << events;
    EXPECT_EQ(events.substr(events.size() - 10), "completed\n");
  }
  // Version 2 escapes every control byte, so a standard reader takes it.
  std::string v2 = saveAs(net, Serializer::Format::JSON);
  for (char c : v2) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\r' && c != '\n');
}

// RapidJSON's tree of a version-2 document, as the event lines our reader gives: members
// holding objects or arrays open a structure, list elements that are objects are the brace
// pair around one member, scalars are values.
void judgeEvents(const rapidjson::Value& v, const std::string& name, std::string& out) {
  if (v.IsObject()) {
    if (!name.empty()) out += "begin " + name + "\n";
    for (auto m = v.MemberBegin(); m != v.MemberEnd(); ++m)
      judgeEvents(m->value, std::string(m->name.GetString(), m->name.GetStringLength()), out);
    if (!name.empty()) out += "end\n";
  } else if (v.IsArray()) {
    out += "begin " + name + "\n";
    for (const auto& item : v.GetArray()) judgeEvents(item, std::string(), out);
    out += "end\n";
  } else {
    std::string text = v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : v.IsBool() ? (v.GetBool() ? "true" : "false") : "?";
    out += name.empty() ? "value " + text + "\n" : "value " + name + "=" + text + "\n";
  }
}

TEST_F(SerializerWalk, RapidJsonReadsTheSameTreeAsOurReader) {
  valve.back.set(&net);
  const char odd[] = {'q', 1, 31, '"', char(0xe9), 0};
  net.scratch = odd;
  std::string doc = saveAs(net, Serializer::Format::JSON);
  rapidjson::Document tree;
  tree.Parse<rapidjson::kParseNumbersAsStringsFlag>(doc.c_str(), doc.size());
  ASSERT_FALSE(tree.HasParseError()) << doc;
  ASSERT_TRUE(tree.IsArray() && tree.Size() == 2);
  std::string judged;
  judgeEvents(tree[1], std::string(), judged);
  EXPECT_EQ(readEvents(String(doc.c_str())), judged + "completed\n");
}

TEST(JsonReader, AcceptsAndRefuses) {
  struct Case {
    const char* text;
    const char* events;
  } cases[] = {
      {"{\"a\":1}", "value a=1\ncompleted\n"},
      {"[{\"version\":1},{\"a\":\"\"}]", "value a=\ncompleted\n"},
      {"[{},{\"a\":1}]", "value a=1\ncompleted\n"},
      {"[{\"version\":0},{\"a\":1}]", "failed\n"},
      {"[{\"version\":3},{\"a\":1}]", "failed\n"},
      {"[{\"format\":2},{\"a\":1}]", "failed\n"},
      // A brace pair around one member in a list opens only that structure.
      {"{\"l\":[{\"S\":{\"x\":1}},2]}", "begin l\nbegin S\nvalue x=1\nend\nvalue 2\nend\ncompleted\n"},
      // Unquoted text keeps no blanks; the bare asterisks and non-finite texts are texts.
      {"{\"a\":1 2,\"b\":*****************,\"c\":nan,\"d\":-inf}",
       "value a=12\nvalue b=*****************\nvalue c=nan\nvalue d=-inf\ncompleted\n"},
      // \u escapes are decoded; beyond one byte they become '?'.
      {"{\"a\":\"\\u00e9\\u0041\\u20ac\\/\"}", "value a=\xe9" "A?/\ncompleted\n"},
      {"{\"a\":\"\\u00zz\"}", "failed\n"},
      // A document cut short fails at the end of the input, whatever was still open.
      {"{\"S\":{\"a\":1", "begin S\nvalue a=1\nfailed\n"},
      {"{\"S\":{\"a\":1}", "begin S\nvalue a=1\nend\nfailed\n"},
      {"{\"a\":\"x", "value a=x\nfailed\n"},
      {"{\"l\":[1,", "begin l\nvalue 1\nfailed\n"},
      {"[{\"version\":2},{\"a\":1}", "value a=1\nfailed\n"},
      {"[{\"version\":2},", "failed\n"},
      {"[{\"version\":2}", "failed\n"},
      {"[", "failed\n"},
      {"{", "failed\n"},
      // No document at all is an empty one.
      {"", "completed\n"},
      {" \r\n", "completed\n"},
      {"[{\"version\":2},{\"a\":1}] ", "value a=1\ncompleted\n"},
      {"{\"S\":{\"a\":}}", "begin S\nfailed\n"},
      {"{}", "completed\n"},
      {"\\", "failed\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(readEvents(c.text), c.events) << c.text;
}

TEST(JsonReader, EveryPageBorderGivesTheEventsOfTheWholeDocument) {
  // Runs of blanks longer and shorter than eight, texts ended by a mark, escapes, the empty
  // string after a longer text, blanks inside an unquoted text, sibling structures.
  const std::string indent = "\r\n" + std::string(19, ' ');
  const std::string doc = "[{\"version\":2}," + indent + "{\"Top\":" + indent + "{\"long\":\"abcdefghij\",\"e\":\"\"," +
                          indent + "        \"n\": 12 5 ,\"q\":\"a\\\"b\\\\c\\n\\u00e9\"," +
                          "\"S\":{\"x\":1},\"T\":{\"y\":\"\"},\"l\":[\"\",7,{\"U\":{\"z\":3}}]}}]";
  const std::string whole = "begin Top\nvalue long=abcdefghij\nvalue e=\nvalue n=125\nvalue q=a\"b\\c\n\xe9\n"
                            "begin S\nvalue x=1\nend\nbegin T\nvalue y=\nend\nbegin l\nvalue \nvalue 7\n"
                            "begin U\nvalue z=3\nend\nend\nend\ncompleted\n";
  ASSERT_EQ(readEvents(String(doc.c_str()), nullptr, 1 << 16), whole);
  for (Integer page = 1; page <= Integer(doc.size()); ++page)
    EXPECT_EQ(readEvents(String(doc.c_str()), nullptr, page), whole) << "page of " << page;
  // Cut anywhere, the document is refused at every page size.
  for (size_t cut = 1; cut < doc.size(); ++cut)
    for (Integer page : {1, 3, 8, 64}) {
      std::string events = readEvents(String(doc.substr(0, cut).c_str()), nullptr, page);
      EXPECT_EQ(events.substr(events.size() - 7), "failed\n") << "cut at " << cut << ", page of " << page;
    }
}

TEST(JsonReader, BlankRunsOfEveryLengthAndMixAreSkippedUpToTheirFirstOtherByte) {
  // Runs longer than one compared block end at every place of it; the bytes next to the
  // blanks (vertical tab, form feed, 0x1f, 0x21) are text.
  const std::string kinds[] = {" ", "\t", "\r", "\n", "\r\n \t"};
  for (const std::string& kind : kinds)
    for (size_t n = 0; n <= 40; ++n) {
      std::string run;
      while (run.size() < n) run += kind;
      run.resize(n);
      const std::string doc = "{\"a\":" + run + "1" + run + ",\"b\":" + run + "\v2" + run + ",\"c\":" + run + "\f3" +
                              run + ",\"d\":" + run + "\x1f" "4" + run + ",\"e\":" + run + "!5" + run + "}" + run;
      for (Integer page : {Integer(1 << 16), Integer(17), Integer(5)})
        EXPECT_EQ(readEvents(String(doc.c_str()), nullptr, page),
                  "value a=1\nvalue b=\v2\nvalue c=\f3\nvalue d=\x1f" "4\nvalue e=!5\ncompleted\n")
            << "run of " << n << ", page of " << page;
    }
}

// A translator that reads each structure in a nested parse, as the instance translators do,
// and notes a structure whose name changed while its content was read.
class NameKeeper : public DocEvents {
 public:
  std::string changed;
  Status onStructureBegin(DecoderContext& context, const String& name) override {
    std::string before(name.get(), size_t(name.getCount()));
    Status s = DocEvents::onStructureBegin(context, name);
    if (std::string(name.get(), size_t(name.getCount())) != before) changed += before + " ";
    return s;
  }
};

TEST(JsonReader, AStructureNameHoldsWhileItsContentIsRead) {
  const char* doc = "{\"Outer\":{\"Inner\":{\"a\":1},\"Second\":{\"Deep\":{\"b\":2}},\"c\":3},\"List\":[{\"Item\":{}}]}";
  String copy(doc);
  StringStream stream(&copy, 4);
  NameKeeper keeper;
  ASSERT_EQ(Decoder::parse<StringStream*>(&stream, &keeper, "json"), STATUS_SUCCESS);
  EXPECT_EQ(keeper.changed, "");
  EXPECT_EQ(keeper.lines, "begin Outer\nbegin Inner\nvalue a=1\nend\nbegin Second\nbegin Deep\nvalue b=2\nend\nend\n"
                          "value c=3\nend\nbegin List\nbegin Item\nend\nend\ncompleted\n");
}

TEST(JsonReader, WrappedDocumentRefusedAfterForcingVersionZero) {
  JsonFileFormat::forceDecoderVersion(JsonFileFormat::V0);
  std::string wrapped = readEvents("[{\"version\":2},{\"a\":1}]");
  std::string bare = readEvents("{\"a\":1}");
  JsonFileFormat::forceDecoderVersion(JsonFileFormat::V2);
  EXPECT_EQ(wrapped, "failed\n");
  EXPECT_EQ(bare, "value a=1\ncompleted\n");
}

TEST(JsonReader, DeepNestingIsRefusedWithoutRecursion) {
  // Named structures beyond the limit are refused; bare brackets never reach a translator.
  std::string deep = "{";
  for (int i = 0; i < 300; ++i) deep += "\"s\":{";
  EXPECT_NE(readEvents(deep.c_str()).find("failed"), std::string::npos);
  std::string brackets(100000, '[');
  std::string braces = "{\"l\":[" + std::string(100000, '{');
  EXPECT_EQ(readEvents(brackets.c_str()), "failed\n");
  // Left open, they fail the document at its end.
  EXPECT_EQ(readEvents(braces.c_str()), "begin l\nfailed\n");
}

TEST(Streams, StringStreamReplacesOnFirstWriteThenAppends) {
  String text = "old";
  {
    StringStream stream(&text, 4);
    Writer writer(&stream);
    writer.writeItem("ab");
    writer.flushBuffer();
    EXPECT_EQ(text, "ab");
    writer.writeItem("cd");
  }
  EXPECT_EQ(text, "abcd");
}

TEST(Streams, EncoderFlushesOnDestructionButNotAfterClose) {
  String text;
  StringStream stream(&text, 16);
  {
    JsonEncoder encoder(&stream, SerializerIndentation::FULL, SerializerNewLine::LINUX, JsonFileFormat::V0);
    encoder.writeIndentedText(3, "x");
    encoder.writeIndentedText(1, nullptr);
  }
  EXPECT_EQ(text, "\n      x");
  String other;
  StringStream second(&other, 16);
  {
    JsonEncoder encoder(&second, SerializerIndentation::NONE, SerializerNewLine::WINDOWS, JsonFileFormat::V2);
    encoder.close();
    encoder.writeIndentedText(1, "lost");
  }
  EXPECT_TRUE(other.isEmpty());
}

TEST(Serializer, SaveIntoAPathThatCannotBeOpenedFails) {
  FixtureObject object("o");
  Serializer serializer;
  EXPECT_EQ(serializer.saveIntoFile(&object, "/nonexistent-folder/x.json", nullptr), STATUS_FAILURE);
  EXPECT_EQ(serializer.saveIntoFile(nullptr, "/tmp/x.json", nullptr), STATUS_FAILURE);
}

TEST(Serializer, SavesATypedListOfStrings) {
  List<String> words;
  words.pushBackItem("a");
  words.pushBackItem("b\"c");
  Serializer serializer;
  serializer.setFormat(Serializer::Format::JSON_NOVERSION);
  serializer.setIndentation(Serializer::Indentation::NONE);
  String text;
  StringStream stream(&text, 64);
  EXPECT_EQ(serializer.save(&words, &stream, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(text, "{\"List<String>\":[\"a\",\"b\\\"c\"]}");
}

TEST(Serializer, FormatSettings) {
  EXPECT_EQ(Serializer::getFormat("JSON"), Serializer::Format::TEXT);
  EXPECT_EQ(Serializer::getFormat(""), Serializer::Format::TEXT);
  EXPECT_EQ(Serializer::getFormat("json_v1"), Serializer::Format::JSON_V1);
  Serializer s;
  s.setFormatHeader(Serializer::FormatHeader::INLINE);
  s.setFormat(Serializer::Format::TEXT);
  s.setFormatHeader(Serializer::FormatHeader::NONE);
  s.setFormat(Serializer::Format::JSON);
  EXPECT_EQ(s.getFormatHeader(), Serializer::FormatHeader::INLINE);
  JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V0);
  s.setFormat(Serializer::Format::JSON);
  EXPECT_EQ(s.getFormat(), Serializer::Format::JSON_NOVERSION);
  JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V2);
  EXPECT_EQ(Serializer::makeEncoder(Serializer::Format::MATLAB, static_cast<StreamProvider*>(nullptr),
                                    Serializer::Indentation::FULL, Serializer::NewLine::WINDOWS),
            nullptr);
}

}  // namespace
