#pragma once
// A root "r" with a sink "r/sink" and the push connections manager under it. The sink has a
// Pair<U64,F64> field written in place ("sample") and one written through a setter that
// records every call ("level"), a String, a list (no binary form), a virtual field read
// through a getter only, and two fixture types whose descriptor creates no instance: one
// that fits the setter connection's 8-byte inline buffer ("narrow") and one that does not
// ("wide").
#include <vector>

#include "framework/object/PushConnectionsManager.h"
#include "framework/object/RootObjects.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/reflection/ValueDescriptors.h"
#include "system/io/Reader.h"
#include "system/io/Writer.h"

namespace PushFixture {

using Sample = Pair<U64, F64>;

// N unsigned 64-bit words, binarized word by word; the descriptor makes no instance.
template <int N>
struct Words {
  U64 w[N] = {};
};

template <int N>
class WordsDescriptor : public Descriptor {
 public:
  explicit WordsDescriptor(const String& name) : Descriptor(name) {}
  bool canBinarize() const override { return true; }
  MemSize getTypeSize() const override { return sizeof(Words<N>); }
  Status set(const Instance& destination, const Instance& source) const override {
    if (!destination.instance || !source.instance || source.descriptor != this) return STATUS_FAILURE;
    *destination.get<Words<N>>() = *source.get<Words<N>>();
    return STATUS_SUCCESS;
  }
  Status unbinarize(Reader* reader, const Instance& value) const override {
    if (!reader || !value.instance || reader->getRemaining() < Integer(sizeof(Words<N>))) return STATUS_FAILURE;
    for (U64& word : value.get<Words<N>>()->w) reader->readItem(word);
    return STATUS_SUCCESS;
  }
};

using Narrow = Words<1>;
using Wide = Words<2>;

}  // namespace PushFixture

template <>
struct DescriptorHelper<PushFixture::Narrow> {
  static const Descriptor* getDescriptor() {
    return getUniqueDescriptor<PushFixture::WordsDescriptor<1>>("PushFixture::Narrow");
  }
};
template <>
struct DescriptorHelper<PushFixture::Wide> {
  static const Descriptor* getDescriptor() {
    return getUniqueDescriptor<PushFixture::WordsDescriptor<2>>("PushFixture::Wide");
  }
};

namespace PushFixture {

class Sink : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }

  Sample sample{0, 0.0};
  Sample level{0, 0.0};
  String label;
  List<I32> values;
  I32 count = 3;
  Narrow narrow;
  Wide wide;
  // What the setters received, in order.
  std::vector<Sample> levels;
  std::vector<U64> narrows;

  // Refuses the key 13, as a setter may refuse a value.
  Status setLevel(const Sample& value) {
    levels.push_back(value);
    if (value.index == 13) return STATUS_FAILURE;
    level = value;
    return STATUS_SUCCESS;
  }
  Status setNarrow(const Narrow& value) {
    narrows.push_back(value.w[0]);
    narrow = value;
    return STATUS_SUCCESS;
  }
  Status setWide(const Wide& value) {
    wide = value;
    return STATUS_SUCCESS;
  }
  Status doubled(I32& out) {
    out = 2 * count;
    return STATUS_SUCCESS;
  }

  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Sink, Object>::build("PushFixture::Sink", [](auto& b) {
      b.field("sample", &Sink::sample);
      b.field("level", &Sink::level)->setCustomSetter(new TypedSetter<Sample, Sink>(&Sink::setLevel));
      b.field("label", &Sink::label);
      b.field("values", &Sink::values);
      b.field("count", &Sink::count);
      b.template virtualField<I32>("doubled")->setCustomGetter(&Sink::doubled);
      b.field("narrow", &Sink::narrow)->setCustomSetter(new TypedSetter<Narrow, Sink>(&Sink::setNarrow));
      b.field("wide", &Sink::wide)->setCustomSetter(new TypedSetter<Wide, Sink>(&Sink::setWide));
    });
  }
};

// The root "r", "r/sink" and "r/push_connections_manager".
struct Tree {
  RootObjects root{"r"};
  Sink* sink = nullptr;
  PushConnectionsManager* manager = nullptr;

  Tree() {
    sink = new Sink();
    sink->addToRoot(&root, Name("sink"));
    manager = PushConnectionsManager::create(&root);
  }
  ~Tree() { root.deleteAllObjects(); }
};

// A frame as a peer writes it: the 12-byte header, then the payload.
inline std::vector<char> frame(Natural type, Natural id, const std::vector<char>& payload) {
  Writer writer;
  PushHeader{type, id, Natural(payload.size())}.write(writer);
  writer.writeItems(payload.data(), Integer(payload.size()));
  std::vector<char> bytes;
  for (char c : writer.getData()) bytes.push_back(c);
  return bytes;
}

inline std::vector<char> samples(std::initializer_list<Sample> values) {
  std::vector<char> bytes;
  for (const Sample& s : values) {
    const char* k = reinterpret_cast<const char*>(&s.index);
    const char* v = reinterpret_cast<const char*>(&s.value);
    bytes.insert(bytes.end(), k, k + 8);
    bytes.insert(bytes.end(), v, v + 8);
  }
  return bytes;
}

}  // namespace PushFixture
