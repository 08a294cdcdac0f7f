#pragma once
// Key/value property trees: a memento is an object with a sorted map of text keys to text
// values and an ordered list of weak links to child mementos. Drivers and exchangers describe
// themselves with them; the checksum of a tree sums a driver's properties up in one number.
// A memento is used by one thread at a time; only the registry it may belong to is locked.
#include "framework/object/Object.h"
#include "framework/object/RecordText.h"
#include "system/containers/ListMap.h"
#include "system/text/Hashing.h"

namespace Vexa {

using MementoData = ListMap<String, String, LessThan<String>>;

class Memento : public Object {
 public:
  using ChildrenListType = List<Link<Memento>>;

  // The well-known keys.
  struct TAGS {
    static String PATH() { return "path"; }
    static String TYPE() { return "type"; }
    static String ID() { return "id"; }
    static String DIRECTION() { return "direction"; }
  };
  // Development dumps; they write nothing.
  struct dev {
    static void print(const Memento&) {}
    static void printData(const MementoData&) {}
  };

  Memento() : serial(newSerial()) {}
  explicit Memento(const MementoData& initial) : data(initial), serial(newSerial()) {}
  // Unnamed and without parent; the map is copied, the children are shared.
  Memento(const Memento& other);
  // The object part, then (unless other is this memento) the map and links to other's
  // children; the children this memento listed before are not destroyed.
  Memento& operator=(const Memento& other);
  // Destroys the children this memento made and still lists; children it only lists stay
  // alive.
  ~Memento() override;

  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();

  // ---- properties
  // Replaces the value under tag, or inserts the pair at its sorted place.
  Memento& put(const String& tag, const String& value);
  // The value under tag; empty when the key is absent.
  String get(const String& tag) const;
  void setData(const MementoData& source);
  MementoData& getData() { return data; }
  const MementoData& getData() const { return data; }
  // Drops every pair and every child link (the children stay alive) and frees both buffers.
  void clear();

  // ---- children, made on the heap with this memento as their parent
  Memento& createChild(const Name& childName);
  // Named automatically (not named at all when this memento belongs to no registry).
  Memento& createChild();
  // A copy of source (its map, links to its children), named with a new GUID.
  Memento& addChild(const Memento& source);
  // Drops the first entry that designates child's target (an empty link matches an entry
  // whose child was destroyed); false when there is none. Nothing is destroyed.
  bool removeChild(Link<Memento>& child);

  // Deep copy into target: its map replaced by this map (unless target is this memento),
  // then a new child of target per live child, named with the source child's short name,
  // appended after target's own children.
  void copy(Memento& target) const;

  // ---- checksum: keys and values in key order, then the children in list order
  Natural getCRC32() const;
  void updateCRC32(CRC32& crc) const;

  // ---- maps
  // Every pair of conditions is in subject (true for no conditions).
  static bool matchAll(const MementoData& conditions, const MementoData& subject);
  // At least one pair of conditions is in subject (true for no conditions).
  static bool matchAny(const MementoData& conditions, const MementoData& subject);

  // Equal maps, as many children, and at each place either both links read null or both
  // designate mementos with equal maps.
  bool operator==(const Memento& other);
  bool operator!=(const Memento& other) { return !(*this == other); }

  // Writes the tree to the log at level 1; tag is the key whose value titles a node, level
  // the depth of this node (0 for the top).
  void print(const String& tag, Integer level) const;

  MementoData data;
  ChildrenListType children;

 private:
  // Which memento made a child is kept apart from the parent link: deleting an object resets
  // the links to it (its children's parent links among them) before its destructor runs.
  // Serials are never reused, so a stale one designates no live memento.
  static U64 newSerial();
  U64 serial;
  U64 maker = 0;  // the serial of the memento that made this one; 0 for none

  // One step of a walk down the tree: a child that is one of its own ancestors is skipped,
  // so a tree read from a document with a cycle cannot recurse without end.
  struct Walk {
    const Memento* node;
    const Walk* up;
    bool contains(const Memento* m) const {
      for (const Walk* w = this; w; w = w->up)
        if (w->node == m) return true;
      return false;
    }
  };
  Memento& adopt(Memento* child);
  void updateCRC32(CRC32& crc, const Walk* up) const;
  void copy(Memento& target, const Walk* up) const;
  // Whether node is a descendant of this memento.
  bool reaches(const Memento* node, const Walk* up) const;
  void print(const String& tag, Integer level, const Walk* up) const;
};

// Same number of pairs and every key of a present in b with an equal value.
bool operator==(const MementoData& a, const MementoData& b);
bool operator!=(const MementoData& a, const MementoData& b);

}  // namespace Vexa

// The text of a link to a memento is that of its descriptor: "[Link<Vexa::Memento>]".
template <>
struct IsReflectedRecord<Link<Vexa::Memento>> : std::true_type {};
