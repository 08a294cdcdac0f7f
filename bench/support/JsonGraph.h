#pragma once
// The object graph of the JSON benchmarks: 1,000 records, each with 10 scalar fields and a
// list of 10 numbers, built once.
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"

namespace bench {

constexpr int kRecords = 1000;
constexpr int kFieldsPerRecord = 20;  // 10 scalars and 10 list items

struct Record {
  I32 a = 1, b = -2, c = 3;
  F64 d = 1.5, e = -2.25, f = 1e-3;
  bool g = true;
  U32 h = 400;
  String i = "text";
  I64 j = 1234567890123;
  List<F64> values;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Record>::build("BenchRecord", [](auto& b) {
      b.field("a", &Record::a);
      b.field("b", &Record::b);
      b.field("c", &Record::c);
      b.field("d", &Record::d);
      b.field("e", &Record::e);
      b.field("f", &Record::f);
      b.field("g", &Record::g);
      b.field("h", &Record::h);
      b.field("i", &Record::i);
      b.field("j", &Record::j);
      b.field("values", &Record::values);
    });
  }
};

struct Graph {
  List<Record> records;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Graph>::build("BenchGraph", [](auto& b) { b.field("records", &Graph::records); });
  }
};

inline Graph& graph() {
  static Graph g = [] {
    Graph made;
    for (int r = 0; r < kRecords; ++r) {
      Record record;
      record.a = r;
      for (int k = 0; k < 10; ++k) record.values.pushBackItem(r * 0.5 + k);
      made.records.pushBackItem(record);
    }
    return made;
  }();
  return g;
}

}  // namespace bench
