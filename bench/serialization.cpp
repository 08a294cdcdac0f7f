// 1,000 records of 10 scalar fields and a list of 10 numbers, written to JSON through the
// serializer and read back through our reader into a counting translator; RapidJSON's DOM
// parses and writes the same bytes as the peer. MB/s and allocations per field are reported.
#include <benchmark/benchmark.h>
#include "CountingTranslator.h"
#include "PeerRatio.h"

#include <atomic>
#include <cstdlib>

#include <rapidjson/document.h>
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

void RapidJsonWrite(benchmark::State& state) {
  rapidjson::Document doc;
  doc.Parse(document().get(), size_t(document().getCount()));
  long before = allocations.load();
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    doc.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  report(state, allocations.load() - before);
}
BENCHMARK(RapidJsonWrite)->Unit(benchmark::kMillisecond);

VX_PEER("SerializerWrite", "RapidJsonWrite");
VX_PEER("JsonReaderRead", "RapidJsonParse");

}  // namespace
