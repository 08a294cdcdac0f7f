// 1,000 records of 10 scalar fields and a list of 10 numbers, written to JSON through the
// serializer and read back through our reader into a counting translator; RapidJSON's DOM
// parses the same bytes as the peer. Our documents are indented two blanks per level with
// CR LF line ends, so the writing peer is RapidJSON's PrettyWriter with the same indent and
// line ends; its compact Writer, a third of the bytes, is the floor. MB/s and allocations per
// field are reported, and each writer's bytes in its label.
#include <benchmark/benchmark.h>
#include "CountingTranslator.h"
#include "PeerRatio.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <type_traits>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "JsonGraph.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/Serializer.h"
#include "system/io/Stream.h"

// Counting allocator: every allocation of the program passes here.
#include "CountingMalloc.h"

namespace {

using namespace bench;

String write() {
  Serializer serializer;
  String text;
  StringStream stream(&text, 1024);
  serializer.save(Instance(&graph(), Graph::getClassDescriptor()), static_cast<StreamProvider*>(&stream), nullptr);
  return text;
}

const String& document() {
  static String text = write();
  return text;
}

void report(benchmark::State& state, long allocated) {
  state.SetBytesProcessed(int64_t(state.iterations()) * document().getCount());
  state.counters["allocs/field"] = double(allocated) / double(state.iterations()) / (kRecords * kFieldsPerRecord);
}

void SerializerWrite(benchmark::State& state) {
  document();
  long before = allocations.load();
  for (auto _ : state) {
    String text = write();
    benchmark::DoNotOptimize(text.get());
  }
  report(state, allocations.load() - before);
  state.SetLabel(std::to_string(document().getCount() / 1024) + " KB");
}
BENCHMARK(SerializerWrite)->Unit(benchmark::kMillisecond);

void JsonReaderRead(benchmark::State& state) {
  long before = allocations.load();
  for (auto _ : state) {
    // Reading leaves the text as it is: the same bytes as the peer's, not a copy of them.
    StringStream stream(const_cast<String*>(&document()), 65536);
    CountingTranslator counting;
    if (Decoder::parse<StringStream*>(&stream, &counting, "json")) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(counting.events);
  }
  report(state, allocations.load() - before);
}
BENCHMARK(JsonReaderRead)->Unit(benchmark::kMillisecond);

void RapidJsonParse(benchmark::State& state) {
  long before = allocations.load();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(document().get(), size_t(document().getCount()));
    if (doc.HasParseError()) state.SkipWithError("peer parse failed");
    benchmark::DoNotOptimize(&doc);
  }
  report(state, allocations.load() - before);
}
BENCHMARK(RapidJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace

// A string buffer whose line ends are CR LF: the pretty writer ends its lines with one '\n'.
// RapidJSON's unchecked puts reach this Put too (their generic form calls it).
struct CrLfBuffer : rapidjson::StringBuffer {
  void Put(Ch c) {
    if (c == '\n') rapidjson::StringBuffer::Put('\r');
    rapidjson::StringBuffer::Put(c);
  }
};

namespace {

const rapidjson::Document& parsedDocument() {
  static rapidjson::Document doc = [] {
    rapidjson::Document d;
    d.Parse(document().get(), size_t(document().getCount()));
    return d;
  }();
  return doc;
}

template <class Buffer, class Writer>
void rapidJsonWrite(benchmark::State& state) {
  const rapidjson::Document& doc = parsedDocument();
  long before = allocations.load();
  size_t bytes = 0;
  for (auto _ : state) {
    Buffer buffer;
    Writer writer(buffer);
    if constexpr (!std::is_same_v<Writer, rapidjson::Writer<Buffer>>) writer.SetIndent(' ', 2);
    doc.Accept(writer);
    bytes = buffer.GetSize();
    benchmark::DoNotOptimize(buffer.GetString());
  }
  report(state, allocations.load() - before);
  state.SetLabel(std::to_string(bytes / 1024) + " KB");
}

void RapidJsonPrettyWrite(benchmark::State& state) {
  rapidJsonWrite<CrLfBuffer, rapidjson::PrettyWriter<CrLfBuffer>>(state);
}
BENCHMARK(RapidJsonPrettyWrite)->Unit(benchmark::kMillisecond);

void RapidJsonWrite(benchmark::State& state) {
  rapidJsonWrite<rapidjson::StringBuffer, rapidjson::Writer<rapidjson::StringBuffer>>(state);
}
BENCHMARK(RapidJsonWrite)->Unit(benchmark::kMillisecond);

VX_PEER_TARGET("SerializerWrite", "RapidJsonPrettyWrite", 3);
VX_FLOOR("SerializerWrite", "RapidJsonWrite");
VX_PEER_TARGET("JsonReaderRead", "RapidJsonParse", 3);

}  // namespace
