#pragma once
// Fixture classes of the link list and set tests: an object class Block; a queue holding a
// list of links to blocks whose insert callback records its calls (the shape of a queue
// processor's "items"); a holder of a set of links to blocks and of a set of service
// records keyed by their text member.
#include <vector>

#include "framework/object/Objects.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/ListSetDescriptor.h"

class Block : public Object {
 public:
  Block() = default;
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Block, Object>::build("Block", [](auto&) {});
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

// A record ordered and keyed by its service text; the other member rides along.
struct FixtureService {
  String service;
  I32 port = 0;
  bool operator<(const FixtureService& o) const { return service < o.service; }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<FixtureService>::build("FixtureService", [](auto& b) {
      b.field("service", &FixtureService::service);
      b.field("port", &FixtureService::port);
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

// What an insert callback was told: the container instance and the item instance.
struct InsertCall {
  void* container;
  const Descriptor* containerType;
  void* item;
  const Descriptor* itemType;
};

class InsertRecorder : public Setter {
 public:
  explicit InsertRecorder(std::vector<InsertCall>* calls) : calls(calls) {}
  Status set(const Instance& container, const Instance& item) const override {
    calls->push_back(InsertCall{container.instance, container.descriptor, item.instance, item.descriptor});
    return STATUS_FAILURE;  // not looked at
  }
  std::vector<InsertCall>* calls;

 protected:
  Setter* do_clone() const override { return new InsertRecorder(*this); }
};

class BlockQueue : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  List<Link<Block>> items;
  static inline std::vector<InsertCall> inserted;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<BlockQueue, Object>::build("BlockQueue", [](auto& b) {
      b.field("items", &BlockQueue::items)->setInsertCallback(new InsertRecorder(&inserted));
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

class BlockSets : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  ListSet<Link<Block>> blocks;
  ListSet<FixtureService> services;
  static inline std::vector<InsertCall> inserted;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<BlockSets, Object>::build("BlockSets", [](auto& b) {
      b.field("blocks", &BlockSets::blocks)->setInsertCallback(new InsertRecorder(&inserted));
      b.field("services", &BlockSets::services)->setInsertCallback(new InsertRecorder(&inserted));
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};
