// The text format: the writer's lines, the reader's events and refusals, and values that must
// come back as they were written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "DocumentFixtures.h"
#include "LogCapture.h"
#include "framework/serialization/TextEncoder.h"

namespace {

const std::string header = "VEXA-1.0 Object\n";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The calls the serializer makes for the example's Outer object.
TEST(TextFormat, WriterRendersTheExampleLineByLine) {
  String text;
  StringStream stream(&text, 64);
  {
    TextEncoder encoder(&stream, SerializerIndentation::FULL, SerializerNewLine::WINDOWS);
    encoder.writeStartDocument(Instance(), String());
    encoder.writeObjectHeader("Outer", nullptr, false, false);
    encoder.writeFieldValue("count", "3", nullptr, false);
    encoder.writeLinkedObjectHeader("part", Tank::getClassDescriptor(), false);
    encoder.writeFieldValue("size", "5", nullptr, false);
    encoder.writeLinkedObjectFooter("part", Tank::getClassDescriptor(), false);
    encoder.writeObjectHeader("names", nullptr, true, false);
    encoder.writeFieldValue("item", "red", nullptr, true);
    encoder.writeFieldValue("item", "blue", nullptr, true);
    encoder.writeObjectFooter("names", nullptr, true, false);
    encoder.writeObjectFooter("Outer", nullptr, false, false);
    encoder.writeEndDocument();
  }
  std::string example = readFile(VX_GOLDEN_DIR "/text_example.txt");
  // The fixture's export name stands where the example has Inner.
  size_t at = example.find("Inner");
  ASSERT_NE(at, std::string::npos);
  example.replace(at, 5, "Tank");
  EXPECT_EQ(std::string(text.get()), example);
}

TEST(TextFormat, LineEndsAndIndentation) {
  Tank tank("t");
  Serializer serializer;
  serializer.setFormat(Serializer::Format::TEXT);
  serializer.setNewLine(Serializer::NewLine::LINUX);
  serializer.setIndentation(Serializer::Indentation::NONE);
  serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
  String text;
  StringStream stream(&text, 64);
  ASSERT_EQ(serializer.save(Instance(&tank, tank.getDescriptor()), static_cast<StreamProvider*>(&stream), nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(std::string(text.get()),
            "VEXA-1.0 Object\nTank {\nlabel=\nname=t\ngauge=\nlimits {\nhigh=1\nlow=0\n}\ntags {\n}\nparent=\n}");
}

TEST(TextFormat, ReaderEventsAndRefusals) {
  const char* equalFailed =
      "TextDecoderParser(81): Status TextDecoderParser::continueParse(DecoderContext &, bool &): "
      "onEqual(context, continueParse) failed";
  struct Case {
    std::string text;
    const char* events;
    const char* log;     // the error line, when the parse fails
    const char* report;  // and the failed step of the driving loop
  } cases[] = {
      // Blanks around tokens go, the comment is skipped; a name may wait a line for its brace.
      {header + "a = 1 // note\nS\n{\nx/y\nx//y\n}\n", "value a=1\nbegin S\nvalue x/y\nvalue x\nend\ncompleted\n",
       nullptr, nullptr},
      // Inside quotes an escape stays as written; outside it is the one character.
      {header + "a=\"\\x41\"\nb=\\x41\\x7b\\\"\nc=\"x=y\"\n",
       "value a=\\x41\nvalue b=A{\"\nvalue c=x=y\ncompleted\n", nullptr, nullptr},
      // An empty line is an empty value; bare values go out one at a time as the next comes.
      {header + "L {\n  a\n\n  b\n}\n", "begin L\nvalue a\nvalue \nvalue b\nend\ncompleted\n", nullptr, nullptr},
      // The raw control character 0x05 starts a comment; so does "//", whatever follows it.
      {header + "a=1\x05 x\nb=2 //\"c\"\n", "value a=1\nvalue b=2\ncompleted\n", nullptr, nullptr},
      // The last line's value is delivered although no line end follows it.
      {header + "a=1", "value a=1\ncompleted\n", nullptr, nullptr},
      {header + "a", "value a\ncompleted\n", nullptr, nullptr},
      {"", "completed\n", nullptr, nullptr},
      // A document cut short inside a block or a quoted value is refused at the end of the
      // input; a cut header is an empty document.
      {header + "S {\n  a=", "begin S\nfailed\n", "TextDecoder: Unexpected end of document at line 3: a block is not closed",
       nullptr},
      {header + "S {\n  p=T {\n    v=\"un", "begin S\nbegin p\nbegin T\nfailed\n",
       "TextDecoder: Unexpected end of document at line 4: a quoted value is not closed", nullptr},
      {header + "S {\n  p=T", "begin S\nfailed\n", nullptr, nullptr},
      {header + "L {\n  a", "begin L\nfailed\n", nullptr, nullptr},
      {header + "S {\n}\nv=\"un", "begin S\nend\nfailed\n",
       "TextDecoder: Unexpected end of document at line 4: a quoted value is not closed", nullptr},
      {header + "a=\\x4", "value a=\\x4\ncompleted\n", nullptr, nullptr},
      {"VEXA-1.0", "completed\n", nullptr, nullptr},
      // The three refusals, with the line counted from the header as line 1.
      {header + "S {\n  name=a=b\n}\n", "begin S\nfailed\n",
       "TextDecoder: Invalid value for field 'name' at line 3: values must be quoted if they contain a '=' character",
       equalFailed},
      {header + "a=1\n=2\n", "value a=1\nfailed\n",
       "TextDecoder: Invalid format (line 3): a line cannot start with a '=' character", equalFailed},
        {header + "\n{\n", "failed\n", "TextDecoder: Invalid character '{' found at line 3",
       "TextDecoderParser(73): Status TextDecoderParser::continueParse(DecoderContext &, bool &): "
       "onBracketOpen(context, continueParse, false) failed"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(decodeEvents(c.text, "text"), c.events) << c.text;
    if (c.log) {
      EXPECT_EQ(log.count(c.log), 1) << c.text;
    }
    if (c.report) {
      EXPECT_EQ(log.count(c.report), 1) << c.text;
    }
  }
}

// Cut before its first block opens, the example is an empty document or a bare value, both
// complete documents of the format; cut anywhere after, a block is still open and the parse
// fails. Only the whole example completes.
TEST(TextFormat, EveryCutOfTheExampleInsideABlockFails) {
  std::string example = readFile(VX_GOLDEN_DIR "/text_example.txt");
  ASSERT_FALSE(example.empty());
  const size_t firstBlock = example.find('{');
  ASSERT_NE(firstBlock, std::string::npos);
  for (size_t n = 0; n <= example.size(); ++n) {
    std::string events = decodeEvents(example.substr(0, n), "text");
    ASSERT_GE(events.size(), 7u);
    const bool complete = n <= firstBlock || n == example.size();
    EXPECT_EQ(events.substr(events.size() - (complete ? 10 : 7)), complete ? "completed\n" : "failed\n")
        << n << ": " << events;
  }
}

TEST(TextFormat, ValuesComeBackAsWritten) {
  struct Case {
    const char* value;
    const char* written;  // the label's line as written
  } cases[] = {
      {"{}\"\\", "label=\\x7B\\x7D\\x22\\x5C"},
      {"plain text", "label=plain text"},
      {"a/b", "label=a/b"},
      {"", "label="},
      {"a=b", "label=\"a=b\""},
      {"x // y", "label=\"x // y\""},
      {"two\r\nlines\n", "label=\"two\r\nlines\n\""},
      {" lead", "label=\" lead\""},
      {"trail\t", "label=\"trail\t\""},
      {"q\"=\\{", "label=\"q\"\\x22\"=\\{\""},
      {"ctl\x05", "label=\"ctl\x05\""},
  };
  for (const Case& c : cases) {
    Tank tank("t");
    tank.label = c.value;
    std::string doc = saveDocument(tank, Serializer::Format::TEXT);
    EXPECT_NE(doc.find(std::string("\r\n  ") + c.written + "\r\n"), std::string::npos) << doc;
    EXPECT_NE(decodeEvents(doc, "text").find(std::string("\nvalue label=") + c.value + "\n"), std::string::npos)
        << doc;
  }
}

TEST(TextFormat, TopLevelValuesAndListsReadBack) {
  I32 number = 42;
  List<String> words;
  words.pushBackItem("");
  words.pushBackItem("a b");
  Serializer serializer;
  serializer.setFormat(Serializer::Format::TEXT);
  String one, list;
  StringStream oneStream(&one, 64), listStream(&list, 64);
  ASSERT_EQ(serializer.save(&number, &oneStream, nullptr), STATUS_SUCCESS);
  ASSERT_EQ(serializer.save(&words, &listStream, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(decodeEvents(one.get(), "text"), "value I32=42\ncompleted\n");
  EXPECT_EQ(decodeEvents(list.get(), "text"), "begin List<String>\nvalue \nvalue a b\nend\ncompleted\n");
}

}  // namespace
