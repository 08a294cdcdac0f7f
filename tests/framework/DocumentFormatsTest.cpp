// What the text and tiny-binary formats share with JSON: the same events for the same
// object graph, and the refusal of nesting beyond the decoders' limit.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "DocumentFixtures.h"
#include "LogCapture.h"
#include "MatFixtures.h"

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

// A MAT file whose top-level object holds structures nested to that many levels in all.
Status parseNestedMat(int levels) {
  ScratchDir dir;
  const std::string path = dir / "nested.mat";
  static const double one = 1;
  matvar_t* inner = matStruct("s", 1, {matDoubles("x", 1, 1, &one)});
  for (int i = 2; i < levels; ++i) inner = matStruct("s", 1, {inner});
  matvar_t* top = matStruct("top", 1, {matChar("type__class", 1, 1, "K"), inner});
  if (!writeWithMatio(path, {top})) return STATUS_FAILURE;
  DocEvents events;
  return Decoder::parse<Path>(Path(path.c_str()), &events, "mat");
}

// Each decoder reads a document nested exactly to the limit and refuses one level more, with
// one message; far beyond the limit the stream formats refuse without running out of stack.
TEST(DocumentFormats, NestingBeyondTheLimitIsRefused) {
  auto fromText = [](const char* format, std::function<std::string(int)> nested) {
    return [format, nested](int levels) {
      Status status = STATUS_FAILURE;
      decodeEvents(nested(levels), format, DocEvents(), &status);
      return status;
    };
  };
  const struct {
    const char* name;
    const char* refusal;
    std::function<Status(int)> parse;
    bool farBeyond;
  } formats[] = {
      {"json", "JSON document nested deeper",
       fromText("json",
                [](int levels) {
                  std::string doc = "{";
                  for (int i = 0; i < levels; ++i) doc += "\"s\":{";
                  return doc + std::string(size_t(levels) + 1, '}');
                }),
       true},
      {"text", "Text document nested deeper",
       fromText("text",
                [](int levels) {
                  std::string doc = "VEXA-1.0 Object\n";
                  for (int i = 0; i < levels; ++i) doc += "s {\n";
                  for (int i = 0; i < levels; ++i) doc += "}\n";
                  return doc;
                }),
       true},
      {"tiny_bin", "Tiny-binary document nested deeper",
       fromText("tiny_bin",
                [](int levels) {
                  std::string doc;
                  for (int i = 0; i < levels; ++i) doc += "{" + tinyString("s");
                  return doc + std::string(size_t(levels), '}');
                }),
       true},
      {"mat", "nests deeper than", parseNestedMat, false},
  };
  for (const auto& f : formats) {
    EXPECT_EQ(f.parse(Decoder::maxDepth), STATUS_SUCCESS) << f.name;
    for (int levels : {Decoder::maxDepth + 1, 100000}) {
      if (levels > Decoder::maxDepth + 1 && !f.farBeyond) continue;
      LogCapture log;
      EXPECT_EQ(f.parse(levels), STATUS_FAILURE) << f.name << ", " << levels << " levels";
      EXPECT_EQ(log.count(f.refusal), 1) << f.name << ", " << levels << " levels";
    }
  }
}

}  // namespace
