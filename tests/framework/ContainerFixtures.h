#pragma once
// Fixture classes of the container descriptor tests: a counted polymorphic item and its
// derived class, a record that owns one through UniquePtr (copies clone it, relocations
// move it), a class without copy assignment, and an object holding one field of every list
// and map type, each with an insert callback that records what it is told.
#include "framework/ReflectionFixtures.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/UniquePtrDescriptor.h"

class FixtureShape {
 public:
  FixtureShape() { ++live, ++made; }
  FixtureShape(const FixtureShape& other) : size(other.size) { ++live, ++made; }
  FixtureShape& operator=(const FixtureShape&) = default;
  virtual ~FixtureShape() { --live; }
  virtual const Descriptor* getDescriptor() const { return getClassDescriptor(); }
  I32 size = 0;
  static inline int live = 0;  // instances alive
  static inline int made = 0;  // instances ever constructed
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<FixtureShape>::build("FixtureShape",
                                                       [](auto& b) { b.field("size", &FixtureShape::size); });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

class FixtureCircle : public FixtureShape {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  F64 radius = 0;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<FixtureCircle, FixtureShape>::build(
        "FixtureCircle", [](auto& b) { b.field("radius", &FixtureCircle::radius); });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

// Owns its shape: a copy clones it through the shape's own descriptor and the source keeps
// its own; a move (a relocation inside list storage) hands it over.
struct FixtureOwner {
  String label;
  UniquePtr<FixtureShape> shape;
  FixtureOwner() = default;
  FixtureOwner(const FixtureOwner& other) : label(other.label), shape(cloneOwned(other.shape.get())) {}
  FixtureOwner(FixtureOwner&&) = default;
  FixtureOwner& operator=(const FixtureOwner& other) {
    if (this != &other) {
      label = other.label;
      shape.reset(cloneOwned(other.shape.get()));
    }
    return *this;
  }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<FixtureOwner>::build("FixtureOwner", [](auto& b) {
      b.field("label", &FixtureOwner::label);
      b.field("shape", &FixtureOwner::shape);
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

// Refuses copies from instances; text still reaches it.
struct FixtureNoCopy {
  I32 id = 7;
  FixtureNoCopy() = default;
  FixtureNoCopy& operator=(const FixtureNoCopy&) = delete;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<FixtureNoCopy>::build("FixtureNoCopy",
                                                        [](auto& b) { b.field("id", &FixtureNoCopy::id); });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

using StringMap = ListMap<String, String>;

// One field of each container type; every insert callback appends (field, object, item).
struct FixtureContainers {
  List<String> strings;
  List<U32> numbers;
  List<Guid> guids;
  List<Name> names;
  List<bool> flags;
  List<StringMap> maps;
  List<FixtureOwner> owners;
  StringMap map;
  ListMap<String, U32> counts;

  struct Told {
    String field;
    void* object;
    void* item;
    const Descriptor* itemType;
  };
  static inline List<Told> told;

  class Recorder : public Setter {
   public:
    explicit Recorder(const char* field) : field(field) {}
    Status set(const Instance& object, const Instance& item) const override {
      told.pushBackItem(Told{field, object.instance, item.instance, item.descriptor});
      return STATUS_FAILURE;  // ignored by the lists
    }
    String field;

   protected:
    Setter* do_clone() const override { return new Recorder(*this); }
  };

  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<FixtureContainers>::build("FixtureContainers", [](auto& b) {
      const auto recorded = [&b](const char* name, auto member) {
        b.field(name, member)->setInsertCallback(new Recorder(name));
      };
      recorded("strings", &FixtureContainers::strings);
      recorded("numbers", &FixtureContainers::numbers);
      recorded("guids", &FixtureContainers::guids);
      recorded("names", &FixtureContainers::names);
      recorded("flags", &FixtureContainers::flags);
      recorded("maps", &FixtureContainers::maps);
      recorded("owners", &FixtureContainers::owners);
      recorded("map", &FixtureContainers::map);
      recorded("counts", &FixtureContainers::counts);
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};
