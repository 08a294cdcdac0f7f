// One object of 200 value fields (twenty nested blocks of ten: numbers, counts, texts and an
// enumeration) written in-process as its HTML edit page and, as the peer, as JSON through the
// same serializer walk. The ratio is the cost of the page's rows and controls over the plain
// document; bytes per second are reported for both.
#include <benchmark/benchmark.h>

#include "PeerRatio.h"
#include "framework/object/Object.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/SystemEnums.h"
#include "framework/serialization/Serializer.h"
#include "system/io/Stream.h"

namespace {

struct Block {
  F64 a = 1.25, b = -2.5, c = 1e-3, d = 42;
  I32 e = 1, f = 2, g = 3;
  String h = "first text", i = "second <text>";
  ThreadModes mode;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Block>::build("HtmlBench::Block", [](auto& d) {
      d.field("a", &Block::a);
      d.field("b", &Block::b);
      d.field("c", &Block::c);
      d.field("d", &Block::d);
      d.field("e", &Block::e);
      d.field("f", &Block::f);
      d.field("g", &Block::g);
      d.field("h", &Block::h);
      d.field("i", &Block::i);
      d.field("mode", &Block::mode);
    });
  }
};

class Wide : public Object {
 public:
  Wide() : Object(String("wide")) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Wide, Object>::build("HtmlBench::Wide", [](auto& d) {
      // Each block by its own member pointer, as a class with twenty block fields declares them.
      d.field("b00", &Wide::b00);
      d.field("b01", &Wide::b01);
      d.field("b02", &Wide::b02);
      d.field("b03", &Wide::b03);
      d.field("b04", &Wide::b04);
      d.field("b05", &Wide::b05);
      d.field("b06", &Wide::b06);
      d.field("b07", &Wide::b07);
      d.field("b08", &Wide::b08);
      d.field("b09", &Wide::b09);
      d.field("b10", &Wide::b10);
      d.field("b11", &Wide::b11);
      d.field("b12", &Wide::b12);
      d.field("b13", &Wide::b13);
      d.field("b14", &Wide::b14);
      d.field("b15", &Wide::b15);
      d.field("b16", &Wide::b16);
      d.field("b17", &Wide::b17);
      d.field("b18", &Wide::b18);
      d.field("b19", &Wide::b19);
    });
  }
  Block b00, b01, b02, b03, b04, b05, b06, b07, b08, b09, b10, b11, b12, b13, b14, b15, b16, b17, b18, b19;
};

Wide& wide() {
  static Wide object;
  return object;
}

Integer render(Serializer::Format::Type format, String& text) {
  Serializer serializer;
  serializer.setFormat(format);
  text.setEmpty();
  StringStream stream(&text, 65536);
  serializer.save(Instance(&wide(), Wide::getClassDescriptor()), static_cast<StreamProvider*>(&stream), nullptr);
  return text.getCount();
}

void run(benchmark::State& state, Serializer::Format::Type format) {
  String text;
  if (render(format, text) == 0) state.SkipWithError("nothing written");
  Integer bytes = 0;
  for (auto _ : state) {
    bytes = render(format, text);
    benchmark::DoNotOptimize(text.get());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
  state.counters["bytes"] = double(bytes);
}

void HtmlPageRender(benchmark::State& state) { run(state, Serializer::Format::HTML); }
BENCHMARK(HtmlPageRender)->Unit(benchmark::kMicrosecond);

void JsonDocumentRender(benchmark::State& state) { run(state, Serializer::Format::JSON); }
BENCHMARK(JsonDocumentRender)->Unit(benchmark::kMicrosecond);

VX_PEER("HtmlPageRender", "JsonDocumentRender");

}  // namespace
