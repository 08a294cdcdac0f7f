#pragma once
// A translator that only counts a document's events, keeping their texts alive for the
// benchmark. `nested`: read each structure in a parse of its own, as the instance translators
// do (a MAT document's structures are only walked that way).
#include <benchmark/benchmark.h>

#include "framework/serialization/Decoder.h"

class CountingTranslator : public DecoderTranslator {
 public:
  explicit CountingTranslator(bool nested = false) : nested(nested) {}
  long events = 0;
  void* getBeginContextUserData() override { return nullptr; }
  Status onStructureBegin(DecoderContext& context, const String&) override {
    ++events;
    if (!nested) return STATUS_SUCCESS;
    DecoderContext inner(context, nullptr);
    return context.getDecoder()->parse(inner);
  }
  Status onStructureEnd(DecoderContext&) override { return ++events, STATUS_SUCCESS; }
  Status onValue(DecoderContext&, const String&, const String& v) override {
    benchmark::DoNotOptimize(v.get());
    return ++events, STATUS_SUCCESS;
  }
  Status onValue(DecoderContext&, const String&, double) override { return ++events, STATUS_SUCCESS; }
  Status onValue(DecoderContext&, const String& v) override {
    benchmark::DoNotOptimize(v.get());
    return ++events, STATUS_SUCCESS;
  }
  Status onValue(DecoderContext&, double) override { return ++events, STATUS_SUCCESS; }
  void onCompleted() override {}

 private:
  bool nested;
};
