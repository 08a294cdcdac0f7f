#pragma once
// Signal blocks: objects of the tree that can be told to update themselves, and the root's
// registry of them, each entered under an item name with the name of its owner.
#include "framework/object/Object.h"
#include "system/containers/HashMap.h"
#include "system/containers/Link.h"
#include "system/containers/List.h"
#include "system/text/String.h"

class SignalBlock : public Object {
 public:
  SignalBlock() = default;
  ~SignalBlock() override = default;
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  // "SignalBlock", superclass "Object", no field of its own.
  static const Descriptor* getClassDescriptor();
  // Nothing in the base class.
  virtual void update() {}
};

// Not locked: one thread enters blocks and reads, or the callers serialise their calls.
class SignalBlocks {
 public:
  // The first entry of a name stays, with its owner and block; a later one is ignored. A
  // null block gives an empty link.
  void addItem(const String& name, const String& owner, SignalBlock* block);
  bool hasItem(const String& name) const;
  // Leaves owner unchanged when there is no such item.
  void getOwner(const String& name, String& owner) const;
  // Forgets every item; the blocks themselves stay.
  void clear();
  // Links to the same blocks, in the same order, and a copy of the names; assigning a
  // registry to itself changes nothing.
  SignalBlocks() = default;
  SignalBlocks(const SignalBlocks& other) : items(other.items), names(other.names) {}
  SignalBlocks& operator=(const SignalBlocks& other);

  // "SignalBlocks": the transient field "items" (the names are not reflected).
  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  // The blocks in the order they were entered; links reset themselves when a block dies.
  List<Link<SignalBlock>> items;
  // Item name to owner name.
  HashMap<String, String, HashMapTraits<String, String>> names;
};
