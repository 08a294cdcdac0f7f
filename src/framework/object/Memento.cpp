#include "framework/object/Memento.h"

#include <atomic>

#include "framework/object/Context.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "system/core/Log.h"

namespace Vexa {

namespace {
// The value under key, or null when the key is absent.
const String* valueOf(const MementoData& map, const String& key) {
  const Integer i = map.findIndexOf(key);
  return i >= 0 ? &map.get(i).value : nullptr;
}
// Whether map holds the pair.
bool holds(const MementoData& map, const Pair<String, String>& pair) {
  const String* value = valueOf(map, pair.index);
  return value && *value == pair.value;
}
}  // namespace

U64 Memento::newSerial() {
  static std::atomic<U64> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Memento::Memento(const Memento& other) : Object(), data(other.data), children(other.children), serial(newSerial()) {}

Memento& Memento::operator=(const Memento& other) {
  Object::operator=(other);
  if (&other == this) return *this;
  data = other.data;
  children.clear();
  children.set(other.children);
  return *this;
}

Memento::~Memento() {
  // Only the children made here: a copy lists the same children and must not destroy them
  // under the memento that made them. Deleting this memento as an object reset the links to
  // it, its children's parent links among them: they are set again, so that each child, and
  // each of its own children in turn, finds the registry it leaves. A child's destructor
  // destroys its children first, then resets the links to it.
  for (Link<Memento>& link : children) {
    Memento* child = link.edit();
    if (!child || child->maker != serial) continue;
    if (!child->getParent()) child->parent = this;
    child->removeEntryFrom(child->getRoot());
    delete child;
  }
}

Memento& Memento::put(const String& tag, const String& value) {
  // Copies first: tag or value may be a text of the pair about to be removed.
  const String key(tag), text(value);
  data.removeValue(key);
  data.insertItem(key, text);
  return *this;
}

String Memento::get(const String& tag) const {
  const String* value = valueOf(data, tag);
  return value ? *value : String();
}

void Memento::setData(const MementoData& source) {
  if (&source != &data) data = source;
}

void Memento::clear() {
  data.clear();
  children.clear();
}

Memento& Memento::adopt(Memento* child) {
  child->maker = serial;
  children.pushBackItem(Link<Memento>(child));
  return *child;
}

Memento& Memento::createChild(const Name& childName) { return adopt(createChildObject<Memento>(childName)); }

Memento& Memento::createChild() {
  auto* child = new Memento();
  child->parent = this;
  child->setName();
  return adopt(child);
}

Memento& Memento::addChild(const Memento& source) {
  return adopt(createChildObject<Memento>(Name(AutoName::getPermanentName(String())), source));
}

bool Memento::removeChild(Link<Memento>& child) {
  const LinkTarget* target = child.getHook();
  for (Integer i = 0; i < children.getCount(); ++i) {
    if (children[i].getHook() != target) continue;
    children.removeItemAt(i);
    return true;
  }
  return false;
}

void Memento::copy(Memento& target) const {
  // Into a node of this tree: copied whole to the side first, as the walk would otherwise
  // meet the copies it makes and never end.
  if (&target != this && reaches(&target, nullptr)) {
    Memento frozen;
    copy(frozen, nullptr);
    frozen.copy(target, nullptr);
    return;
  }
  copy(target, nullptr);
}

bool Memento::reaches(const Memento* node, const Walk* up) const {
  const Walk here{this, up};
  for (const Link<Memento>& link : children) {
    const Memento* child = link.get();
    if (!child || here.contains(child)) continue;
    if (child == node || child->reaches(node, &here)) return true;
  }
  return false;
}

void Memento::copy(Memento& target, const Walk* up) const {
  if (&target != this) target.data = data;
  const Walk here{this, up};
  // A snapshot: copying into this memento or into one of its children appends to lists
  // the walk would otherwise still be reading.
  const ChildrenListType sources(children);
  for (const Link<Memento>& link : sources) {
    const Memento* child = link.get();
    if (!child || here.contains(child)) continue;
    Memento& made = target.createChild(Name(child->getName().getShortName()));
    child->copy(made, &here);
  }
}

Natural Memento::getCRC32() const {
  CRC32 crc;
  updateCRC32(crc);
  return crc.getHash();
}

void Memento::updateCRC32(CRC32& crc) const { updateCRC32(crc, nullptr); }

void Memento::updateCRC32(CRC32& crc, const Walk* up) const {
  for (const auto& pair : data) {
    crc.update(pair.index);
    if (pair.value.get()) crc.update(pair.value);
  }
  const Walk here{this, up};
  for (const Link<Memento>& link : children) {
    const Memento* child = link.get();
    if (child && !here.contains(child)) child->updateCRC32(crc, &here);
  }
}

bool Memento::matchAll(const MementoData& conditions, const MementoData& subject) {
  for (const auto& pair : conditions)
    if (!holds(subject, pair)) return false;
  return true;
}

bool Memento::matchAny(const MementoData& conditions, const MementoData& subject) {
  if (conditions.isEmpty()) return true;
  for (const auto& pair : conditions)
    if (holds(subject, pair)) return true;
  return false;
}

bool Memento::operator==(const Memento& other) {
  if (data != other.data || children.getCount() != other.children.getCount()) return false;
  for (Integer i = 0; i < children.getCount(); ++i) {
    const Memento* mine = children[i].get();
    const Memento* theirs = other.children[i].get();
    if (!mine != !theirs) return false;
    if (mine && mine->data != theirs->data) return false;
  }
  return true;
}

void Memento::print(const String& tag, Integer level) const { print(tag, level, nullptr); }

void Memento::print(const String& tag, Integer level, const Walk* up) const {
  if (level == 0) Log::logFormat(Log::DEBUG, "%0", get(tag));
  String indent("|");
  for (Integer i = 0; i < level; ++i) {
    String deeper("|   ");
    deeper.append(indent);
    indent = deeper;
  }
  const Integer count = data.getCount();
  for (Integer i = 0; i < count; ++i) {
    const auto& pair = data.get(i);
    if (pair.index == tag) continue;
    Log::logFormat(Log::DEBUG, i + 1 < count ? "%0 |- %1 = %2" : "%0 `- %1 = %2", indent, pair.index, pair.value);
  }
  const Walk here{this, up};
  for (const Link<Memento>& link : children) {
    const Memento* child = link.get();
    if (!child || here.contains(child)) continue;
    String title = child->get(tag);
    if (title.isEmpty()) title = String::format("(no %0)", tag);
    Log::logFormat(Log::DEBUG, "%0\n%0-- %1", indent, title);
    child->print(tag, level + 1, &here);
  }
}

bool operator==(const MementoData& a, const MementoData& b) {
  if (a.getCount() != b.getCount()) return false;
  for (const auto& pair : a)
    if (!holds(b, pair)) return false;
  return true;
}

bool operator!=(const MementoData& a, const MementoData& b) { return !(a == b); }

const Descriptor* Memento::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* Memento::getClassDescriptor() {
  return ClassDescriptorBuilder<Memento, Object>::build("Vexa::Memento", [](auto& b) {
    b.field("data", &Memento::data);
    Field* list = b.field("children", &Memento::children);
    list->uiName = String();
    list->uiDescription = "No description";
    list->expendable = true;
  });
}

}  // namespace Vexa

namespace {
// Known to the type registry from the start-up registration on, with its link and list
// types; a process that never registers its base types makes them on first use.
void registerTypes() {
  Vexa::Memento::getClassDescriptor();
  DescriptorHelper<Link<Vexa::Memento>>::getDescriptor();
  DescriptorHelper<List<Link<Vexa::Memento>>>::getDescriptor();
}
const bool registration = (Descriptors::addBaseTypeRegistration(&registerTypes), true);
}  // namespace
