// What the text and tiny-binary formats share with JSON: the same events for the same
// object graph, and the refusal of nesting beyond the decoders' limit.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DocumentFixtures.h"
#include "LogCapture.h"

namespace {

struct Format {
  Serializer::Format::Type type;
  const char* name;
  std::function<std::string(int)> nested;  // a document opening that many structures
};

const Format formats[] = {
    {Serializer::Format::TEXT, "text",
     [](int levels) {
       std::string doc = "VEXA-1.0 Object\n";
       for (int i = 0; i < levels; ++i) doc += "s {\n";
       return doc;
     }},
    {Serializer::Format::TINY_BINARY, "tiny_bin",
     [](int levels) {
       std::string doc;
       for (int i = 0; i < levels; ++i) doc += "{" + tinyString("s");
       return doc;
     }},
};

TEST(DocumentFormats, SameEventsAsJsonInBothLinkModes) {
  Tank tank("tank");
  Gauge gauge("gauge");
  // Characters that the text format escapes or quotes, and a byte above 127.
  tank.label = "a {b} \"c\" \\ \r\n = // \xe9 ";
  tank.tags.pushBackItem("");
  tank.tags.pushBackItem("t");
  tank.gauge.set(&gauge);
  gauge.owner.set(&tank);
  for (auto links : {Serializer::LinkedObjects::EXPORT_LIST, Serializer::LinkedObjects::EXPORT_INLINE}) {
    std::string json = decodeEvents(saveDocument(tank, Serializer::Format::JSON, links), "json");
    EXPECT_NE(json.find("begin Gauge\nvalue range=10\n"), std::string::npos) << json;
    for (const Format& f : formats) EXPECT_EQ(decodeEvents(saveDocument(tank, f.type, links), f.name), json) << f.name;
  }
}

TEST(DocumentFormats, NestingBeyondTheLimitIsRefused) {
  for (const Format& f : formats) {
    Status status = STATUS_FAILURE;
    decodeEvents(f.nested(Decoder::maxDepth), f.name, DocEvents(), &status);
    EXPECT_EQ(status, STATUS_SUCCESS) << f.name;
    LogCapture log;
    decodeEvents(f.nested(100000), f.name, DocEvents(), &status);
    EXPECT_EQ(status, STATUS_FAILURE) << f.name;
    EXPECT_EQ(log.count("nested deeper"), 1) << f.name;
  }
}

}  // namespace
