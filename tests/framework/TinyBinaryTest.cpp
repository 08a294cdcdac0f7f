// The tiny-binary format: records read back as events, what the reader skips or survives, and
// the refused long strings.
#include <gtest/gtest.h>

#include <string>

#include "DocumentFixtures.h"
#include "LogCapture.h"
#include "framework/serialization/TinyBinaryEncoder.h"

namespace {

const auto str = tinyString;

const std::string exampleDoc = "{" + str("T") + "N" + str("a") + str("1") + "{" + str("L") + "U" + str("x") + "U" +
                               str("y") + "}" + "}";
const std::string exampleEvents = "begin T\nvalue a=1\nbegin L\nvalue x\nvalue y\nend\nend\ncompleted\n";

TEST(TinyBinaryFormat, RecordsStrayBytesAndTruncation) {
  struct Case {
    std::string bytes;
    std::string events;
  } cases[] = {
      {"", "completed\n"},
      {std::string(1, '\0') + exampleDoc + "\x01\xff", exampleEvents},
      {"N" + str("") + str(""), "value =\ncompleted\n"},
      // A block end at the top level is delivered and the records after it are read.
      {"}U" + str("x"), "end\nvalue x\ncompleted\n"},
      // A stream that ends inside a record or a block fails; a record cut short delivers nothing.
      {"{\x01", "failed\n"},
      {"{" + str("ab").substr(0, 3), "failed\n"},
      {"N" + str("a"), "failed\n"},
      {"N" + str("a") + str("value").substr(0, 4), "failed\n"},
      {"U\x05", "failed\n"},
      {"{" + str("S") + "U" + str("v"), "begin S\nvalue v\nfailed\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeEvents(c.bytes, "tiny_bin"), c.events) << testing::PrintToString(c.bytes);
  // Cut anywhere but at its start, the example gives a leading part of its events and fails.
  std::string full = exampleEvents;
  full.resize(full.size() - std::string("completed\n").size());
  for (size_t n = 1; n < exampleDoc.size(); ++n) {
    std::string events = decodeEvents(exampleDoc.substr(0, n), "tiny_bin");
    ASSERT_GE(events.size(), 7u);
    EXPECT_EQ(events.substr(events.size() - 7), "failed\n") << n;
    EXPECT_EQ(full.compare(0, events.size() - 7, events, 0, events.size() - 7), 0) << n << ": " << events;
  }
}

TEST(TinyBinaryFormat, RefusedEventsDoNotStopTheParse) {
  struct Refusing : DocEvents {
    Status onValue(DecoderContext& c, const String& name, const String& value) override {
      DocEvents::onValue(c, name, value);
      return STATUS_FAILURE;
    }
  };
  Status status = STATUS_FAILURE;
  EXPECT_EQ(decodeEvents(exampleDoc, "tiny_bin", Refusing(), &status), exampleEvents);
  EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST(TinyBinaryFormat, StringsBeyondTheLengthFieldFailTheDocument) {
  Tank tank("tank");
  tank.label = String(std::string(TinyBinaryEncoder::maxStringLength, 'x').c_str());
  Status status = STATUS_FAILURE;
  std::string doc = saveDocument(tank, Serializer::Format::TINY_BINARY, Serializer::LinkedObjects::EXPORT_LIST, &status);
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_NE(decodeEvents(doc, "tiny_bin").find("value label=" + std::string(65535, 'x') + "\n"), std::string::npos);

  LogCapture log;
  tank.label.append("x");
  doc = saveDocument(tank, Serializer::Format::TINY_BINARY, Serializer::LinkedObjects::EXPORT_LIST, &status);
  EXPECT_EQ(status, STATUS_FAILURE);
  EXPECT_EQ(log.count("does not fit"), 1);
  // Nothing follows the refused string: no wrong length is ever written.
  EXPECT_EQ(doc.find(std::string(100, 'x')), std::string::npos);
}

}  // namespace
