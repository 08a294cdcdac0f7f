#include "framework/serialization/InstanceDecoderTranslator.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/object/Context.h"
#include "framework/object/DeferredCommands.h"
#include "framework/object/Objects.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListBasedDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "system/core/Log.h"

namespace {
const char* const kFile = "ComponentCommon/Framework/InstanceDecoderTranslator";

bool isReference(const Descriptor* type) { return type && (type->isLink() || type->isPolymorphicItem()); }

bool isObjectType(const Descriptor* type) { return type && type->isADescriptor(Object::getClassDescriptor()); }

// The item type a reference (link or polymorphic item) may point at.
const Descriptor* referencedType(const Descriptor* type) {
  return static_cast<const ReferencedItemBaseDescriptor*>(type)->child;
}

// What the allocator holds for a block of n bytes: its header and its rounding.
long long heapBytes(long long n) { return 16 + (n + 15) / 16 * 16; }

// What a new instance of type holds: its own bytes, and for a text its characters.
long long instanceBytes(const Descriptor* type, const String* text = nullptr) {
  long long bytes = type ? (long long)type->getTypeSize() : 0;
  if (text && type == getStringDescriptor()) bytes += heapBytes(text->getCount() + 1);
  return bytes;
}

std::atomic<long long> gMadeBytesPool{InstanceDecoderTranslator::MADE_BYTES_POOL};
std::atomic<long long> gMadeBytesBorrowed{0};

// False, and nothing taken, when n more bytes would pass the pool.
bool borrowFromPool(long long n) {
  const long long pool = gMadeBytesPool;
  long long now = gMadeBytesBorrowed.load();
  do {
    if (n > pool - now) return false;
  } while (!gMadeBytesBorrowed.compare_exchange_weak(now, now + n));
  return true;
}
}  // namespace

void InstanceDecoderTranslator::setMadeBytesPool(long long bytes) { gMadeBytesPool = bytes; }

long long InstanceDecoderTranslator::getMadeBytesBorrowed() { return gMadeBytesBorrowed.load(); }

void InstanceDecoderTranslator::returnBorrowed() {
  if (borrowed) gMadeBytesBorrowed.fetch_sub(borrowed);
  borrowed = 0;
}

void InstanceDecoderTranslator::onSourceSize(I64 bytes) {
  returnBorrowed();
  madeBytes = 0;
  madeTooMuch = false;
  // Only a peer's document is bounded: the process's own files, and the replies its clients
  // read, are as large as they are.
  const bool fromPeer = outsideInput && !DeferredCommands::getPeerAddress().isEmpty();
  madeLimit = fromPeer && bytes >= 0 ? bytes + MADE_BYTES_FLOOR : -1;
  sourceBytes = bytes;
}

bool InstanceDecoderTranslator::countMade(long long bytes) {
  if (madeLimit < 0) return true;
  if (madeTooMuch) return false;
  madeBytes += bytes;
  const long long over = madeBytes - madeLimit - borrowed;
  if (over <= 0) return true;
  // Borrowed a step at a time, so that the pool is asked now and then, not for every value.
  const long long step = std::max(over, 64LL * 1024);
  for (long long want : {step, over}) {
    if (borrowFromPool(want)) {
      borrowed += want;
      return true;
    }
  }
  madeTooMuch = true;
  Log::logFormat(8, "InstanceDecoderTranslator: a document of %0 bytes makes more values than a peer's document may",
                 sourceBytes);
  return false;
}

String InstanceDecoderTranslator::getMadeLimitReason() const {
  if (!madeTooMuch) return String();
  return String::format(
      "a document of %0 bytes makes more than %1 bytes of values (its own size, %2 more and what the documents "
      "being read leave of %3)",
      sourceBytes, madeLimit + borrowed, MADE_BYTES_FLOOR, gMadeBytesPool.load());
}

InstanceDecoderTranslator::ContextState::~ContextState() {
  if (field && field->getName().isEmpty()) delete field;
}

InstanceDecoderTranslator::~InstanceDecoderTranslator() { returnBorrowed(); }

void* InstanceDecoderTranslator::getBeginContextUserData() { return firstState.instance ? &firstState : nullptr; }

String InstanceDecoderTranslator::getContextFileName() const {
  return objectContext ? objectContext->getFileName() : String();
}

bool InstanceDecoderTranslator::isListField(const DecoderContext& context, const String& name) const {
  const auto* s = static_cast<const ContextState*>(context.dataContext);
  // Inside a list or link field the structures are named by their types.
  if (!s || s->ignore || s->field || !s->instanceDescriptor) return false;
  const Field* field = s->instanceDescriptor->getField(name);
  const Descriptor* type = field ? field->getType() : nullptr;
  return type && type->isArray() && !field->isVirtualField();
}

const Descriptor* InstanceDecoderTranslator::getDescriptor(const String& typeName) { return Descriptors::get(typeName); }

void InstanceDecoderTranslator::onObjectLoaded(Object* object) {
  if (object) object->onLoad();
}

bool InstanceDecoderTranslator::isListItem(const Descriptor* fieldDescriptor, ListBasedDescriptor*& list,
                                           const Descriptor*& item) const {
  if (!fieldDescriptor || !fieldDescriptor->isArray()) return false;
  list = static_cast<ListBasedDescriptor*>(const_cast<Descriptor*>(fieldDescriptor));
  item = list->child;
  return true;
}

Status InstanceDecoderTranslator::onMissingDescriptor(const String& typeName, const Descriptor*& found) {
  found = nullptr;
  if (!objectContext) return STATUS_FAILURE;
  return objectContext->onMissingDescriptor(typeName, found);
}

// A type named by the document, refused when outside input may not create it.
const Descriptor* InstanceDecoderTranslator::checkedType(const Descriptor* type, const String& name) {
  if (!type || !outsideInput) return type;
  if (!type->remoteCreatable || type->isADescriptor(Descriptor::getClassDescriptor())) {
    Log::logFormat(8, "InstanceDecoderTranslator: type %0 cannot be created from outside input", name);
    return nullptr;
  }
  return type;
}

void* InstanceDecoderTranslator::newInstance(const Descriptor* type) {
  void* instance = getNewTopInstance(type);
  if (instance && isNewInstance(instance)) {
    made.pushBackItem(Made{instance, type});
    madeSet.insert(instance);
    if (peerDocument && isObjectType(type)) static_cast<Object*>(instance)->createdByPeer = true;
  }
  return instance;
}

bool InstanceDecoderTranslator::mayTakeName(const Name& name, const void* instance, const Descriptor* type) const {
  if (!peerDocument || !objectContext) return true;
  const Object* existing = objectContext->getObject(name);
  if (!existing || existing == instance || existing->isPlaceHolder()) return true;
  const Descriptor* own = existing->getDescriptor();
  return existing->createdByPeer && own && type && own->hasSameName(type);
}

bool InstanceDecoderTranslator::isNamelessPeerObject(const void* instance, const Descriptor* type) const {
  if (!peerDocument || !instance || !isObjectType(type)) return false;
  const Object* object = static_cast<const Object*>(instance);
  return object->createdByPeer && object->getName().isEmpty();
}

bool InstanceDecoderTranslator::isMade(const void* instance) const { return madeSet.count(instance) != 0; }

void InstanceDecoderTranslator::placed(const void* instance) {
  if (!madeSet.erase(instance)) return;
  for (Integer i = made.getCount() - 1; i >= 0; --i)
    if (made[i].instance == instance) {
      made.removeItemAt(i);
      return;
    }
}

// The level's structures and values are the items of the list at c.instance, reached
// through a temporary field (empty name, offset 0) that the level frees.
void InstanceDecoderTranslator::fillAsList(ContextState& c, const Descriptor* type) {
  Field* temporary = new Field(String(), nullptr);
  temporary->setFieldValues(type, 0);
  c.field = temporary;
  c.fieldDescriptor = type;
  c.arrayInstance = true;
}

void InstanceDecoderTranslator::setParentLink(void* instance, const Descriptor* type) {
  if (!instance || !objectContext || !isObjectType(type)) return;
  static_cast<Object*>(instance)->parent = objectContext->getParent();
}

Status InstanceDecoderTranslator::onStructureBegin(DecoderContext& context, const String& name) {
  // The decoders bound their own nesting; this bounds the recursion whatever decoder calls.
  if (depth >= Decoder::maxDepth) {
    Log::logFormat(8, "InstanceDecoderTranslator: nesting deeper than %0 levels", Decoder::maxDepth);
    return STATUS_FAILURE;
  }
  if (stopTest && stopTest() != 0) return STATUS_FAILURE;
  ContextState* s = static_cast<ContextState*>(context.dataContext);
  ContextState c;
  Status st;
  if (!s)
    st = beginTop(c, name);
  else if (!s->field)
    st = beginField(s, c, name);
  else
    st = beginPending(s, c, name);
  if (st == STATUS_FAILURE) return st;
  return finish(context, s, c);
}

Status InstanceDecoderTranslator::beginTop(ContextState& c, const String& name) {
  const Descriptor* type = getDescriptor(name);
  if (!type) {
    const Descriptor* found = nullptr;
    Status asked = onMissingDescriptor(name, found);
    if (found) {
      type = found;
    } else if (asked != STATUS_FAILURE) {
      Log::logFormat(8, "Unserialization failed: onMissingDescriptor succeeded but impossible to find the descriptor for %0 type",
                     name);
      return STATUS_FAILURE;
    } else {
      c.ignore = true;
      return STATUS_SUCCESS;
    }
  }
  type = checkedType(type, name);
  if (!type || !checkTopInstanceType(type)) return STATUS_FAILURE;
  if (!countMade(instanceBytes(type))) return STATUS_FAILURE;
  void* instance = newInstance(type);
  // A type that creates nothing cannot be filled.
  if (!instance) return STATUS_FAILURE;
  c.instance = instance;
  c.instanceDescriptor = type;
  if (type->isArray()) {
    fillAsList(c, type);
  } else {
    setParentLink(instance, type);
  }
  return STATUS_SUCCESS;
}

const Field* InstanceDecoderTranslator::findField(ContextState* s, const Descriptor* owner, const String& name) {
  // A name among owner's own fields is the one getField finds first: the guess is exact.
  const Descriptor::Fields& own = owner->getFields();
  Integer guess = s->nextField;
  if (guess >= 0 && guess < own.getCount() && own.get(guess).index == name) {
    s->nextField = guess + 1;
    return &own.get(guess).value;
  }
  const Field* found = owner->getField(name);
  s->nextField = 0;
  for (Integer i = 0; found && i < own.getCount(); ++i)
    if (&own.get(i).value == found) s->nextField = i + 1;
  return found;
}

Status InstanceDecoderTranslator::beginField(ContextState* s, ContextState& c, const String& name) {
  const Descriptor* owner = s->instanceDescriptor;
  if (s->ignore || !owner || owner->isFieldDeprecated(name)) {
    c.ignore = true;
    return STATUS_SUCCESS;
  }
  const Field* field = findField(s, owner, name);
  const Descriptor* type = field ? field->getType() : nullptr;
  // A virtual field has no storage to decode a structure into in place.
  if (!type || field->isVirtualField()) {
    c.ignore = true;
    return STATUS_SUCCESS;
  }
  if (isReference(type) || type->isArray()) {
    c.instance = s->instance;
    c.instanceDescriptor = owner;
    c.field = field;
    c.fieldDescriptor = type;
  } else {
    c.instance = field->getInstance(s->instance);
    c.instanceDescriptor = type;
  }
  return STATUS_SUCCESS;
}

Status InstanceDecoderTranslator::beginPending(ContextState* s, ContextState& c, const String& name) {
  if (s->ignore || (s->field->isVirtualField() && !s->field->hasSetter())) {
    c.ignore = true;
    return STATUS_SUCCESS;
  }
  const Descriptor* fieldType = s->fieldDescriptor;
  ListBasedDescriptor* list = nullptr;
  const Descriptor* itemType = nullptr;
  const Descriptor* reference = isReference(fieldType) ? fieldType : nullptr;
  if (!reference) {
    if (!isListItem(fieldType, list, itemType)) return STATUS_FAILURE;
    if (isReference(itemType)) reference = itemType;
  }
  if (reference) {
    // The structure is named by the type of the new item, which the reference must accept.
    const Descriptor* type = checkedType(Descriptors::get(name), name);
    const Descriptor* accepted = referencedType(reference);
    if (!type || (accepted && !type->isADescriptor(accepted))) return STATUS_FAILURE;
    if (!countMade(instanceBytes(type))) return STATUS_FAILURE;
    c.instance = newInstance(type);
    if (!c.instance) return STATUS_FAILURE;
    c.instanceDescriptor = type;
  } else {
    if (!itemType) return STATUS_FAILURE;
    if (!countMade(instanceBytes(itemType))) return STATUS_FAILURE;
    c.instance = list->newInstance(s->field, s->instance, listItemIndex);
    if (!c.instance) return STATUS_FAILURE;
    c.instanceDescriptor = itemType;
    c.freeItem = list->isKeyBased();
    // An item that is itself a list is filled the way a top-level list is.
    if (itemType->isArray()) fillAsList(c, itemType);
  }
  setParentLink(c.instance, c.instanceDescriptor);
  s->createdInstance = c.instance;
  s->createdInstanceDescriptor = c.instanceDescriptor;
  return STATUS_SUCCESS;
}

Status InstanceDecoderTranslator::finish(DecoderContext& context, ContextState* s, ContextState& c) {
  prepareToDecodeInstance(c.instanceDescriptor, c.targetArray, c.arrayDescriptor);
  DecoderContext inner(context, &c);
  bool finished = false;
  ++depth;
  Status r = context.decoder->continueParse(inner, finished);
  --depth;
  ListBasedDescriptor* list = nullptr;
  const Descriptor* itemType = nullptr;
  bool intoList = s && s->field && isListItem(s->fieldDescriptor, list, itemType);
  if (r == STATUS_SUCCESS && !c.ignore && isNamelessPeerObject(c.instance, c.instanceDescriptor)) {
    // Nothing would own it: no registry takes an object without a name.
    Log::logFormat(8, "InstanceDecoderTranslator: a peer's document makes an object of %0 without a name",
                   c.instanceDescriptor->getClassName());
    r = STATUS_FAILURE;
  }
  if (c.ignore || r != STATUS_SUCCESS) {
    // A keyed list's free item was never stored: nothing else will free it.
    if (c.freeItem && intoList && itemType) itemType->deleteInstance(c.instance);
    return r;
  }
  if (c.field && !c.arrayInstance) {
    if (isReference(c.fieldDescriptor) && c.createdInstance) {
      if (pointLink(c.fieldDescriptor, c.field, c.instance, c.createdInstance) == STATUS_FAILURE) return STATUS_FAILURE;
      // A polymorphic item owns what it points at; a link does not.
      if (!c.fieldDescriptor->isLink()) placed(c.createdInstance);
    }
    return r;
  }
  afterTopInstanceDecoded(s == nullptr, c.instance, c.instanceDescriptor);
  if (!intoList) return r;
  if (isReference(itemType)) {
    if (addReferencedItemListItem(c.instance, s->instance, s->field, list, itemType) == STATUS_FAILURE)
      return Log::report(STATUS_FAILURE,
                         "addReferencedItemListItem(subState.instance, state->instance, state->field, listDescriptor, "
                         "itemDescriptor)",
                         "Status InstanceDecoderTranslator::onStructureBegin(DecoderContext &, const String &)", kFile,
                         244);
    if (!itemType->isLink()) placed(c.instance);
  } else {
    void* stored = list->addInstance(s->field, s->instance, c.instance);
    if (c.freeItem && stored != c.instance) itemType->deleteInstance(c.instance);
  }
  return r;
}

Status InstanceDecoderTranslator::addReferencedItemListItem(void* item, void* owner, const Field* field,
                                                            ListBasedDescriptor* list, const Descriptor* itemDescriptor) {
  if (!isReference(itemDescriptor) || !list) return STATUS_FAILURE;
  void* slot = list->newInstance(field, owner);
  if (slot) static_cast<const ReferencedItemBaseDescriptor*>(itemDescriptor)->setInstance(slot, item);
  void* stored = list->addInstance(field, owner, slot);
  if (slot && list->isKeyBased() && stored != slot) itemDescriptor->deleteInstance(slot);
  return STATUS_SUCCESS;
}

Status InstanceDecoderTranslator::pointLink(const Descriptor* linkType, const Field* field, void* owner, void* item) {
  static const Field* const parentField = Object::getClassDescriptor()->getField("parent");
  if (field == parentField && item &&
      static_cast<Object*>(owner)->checkParent(static_cast<const Object*>(item)) == STATUS_FAILURE)
    return STATUS_FAILURE;
  static_cast<const ReferencedItemBaseDescriptor*>(linkType)->setInstance(field->getInstance(owner), item);
  return STATUS_SUCCESS;
}

Status InstanceDecoderTranslator::assign(ContextState* s, const Field* field, const Instance& value) {
  // The write's own status does not stop the parse.
  field->setInstance(Instance(s->instance, s->instanceDescriptor), value);
  return STATUS_SUCCESS;
}

bool InstanceDecoderTranslator::namesAnObjectForItsList(const ContextState* s, const String& value) const {
  if (!s || !s->field) return false;
  ListBasedDescriptor* list = nullptr;
  const Descriptor* itemType = nullptr;
  if (!isListItem(s->fieldDescriptor, list, itemType) || !itemType || !itemType->isLink()) return false;
  const Object* target = findLinkedObject(value);
  const Descriptor* accepted = referencedType(itemType);
  return target && !target->isPlaceHolder() && (!accepted || target->getDescriptor()->isADescriptor(accepted));
}

Status InstanceDecoderTranslator::refusedAtTop(const ContextState* s, const String& value) const {
  if (!structuresOnlyAtTop || s != &firstState) return STATUS_SUCCESS;
  Log::logFormat(8, "InstanceDecoderTranslator: the document holds the value '%0' where an object is expected", value);
  return STATUS_FAILURE;
}

Status InstanceDecoderTranslator::onValue(DecoderContext& context, const String& name, const String& value) {
  ContextState* s = static_cast<ContextState*>(context.dataContext);
  if (!s) return postOnValue(context, name, value);
  if (refusedAtTop(s, name) == STATUS_FAILURE) return STATUS_FAILURE;
  if (s->ignore) return STATUS_SUCCESS;
  if (!onValueProcessing(s->instanceDescriptor)) return postOnValue(context, name, value);
  const Descriptor* owner = s->instanceDescriptor;
  if (!owner || owner->isFieldDeprecated(name)) return STATUS_SUCCESS;
  const Field* field = findField(s, owner, name);
  const Descriptor* type = field ? field->getType() : nullptr;
  if (!type) return STATUS_SUCCESS;
  // A field holds one value: what it keeps of a text is the text at most.
  if (!countMade(value.getCount())) return STATUS_FAILURE;
  if (type->isLink()) {
    const Descriptor* target = referencedType(type);
    void* item = nullptr;
    if (target && target->isADescriptor(Descriptor::getClassDescriptor())) {
      item = Descriptors::get(value);
    } else {
      Object* object = getObjectLink(value);
      // A named object of another class would be read through the link as the wrong type.
      const Descriptor* own = object && !object->isPlaceHolder() ? object->getDescriptor() : nullptr;
      item = !own || !target || own->isADescriptor(target) ? object : nullptr;
    }
    if (item && !field->isVirtualField()) return pointLink(type, field, s->instance, item);
    return STATUS_SUCCESS;
  }
  const Descriptor* nameType = DescriptorHelper<Name>::getDescriptor();
  if (nameType && type->isADescriptor(nameType)) {
    if (value.isEmpty()) {
      if (!peerDocument || name != "name") return STATUS_SUCCESS;
      // An empty name would make the object take its parent's name.
      Log::logFormat(8, "InstanceDecoderTranslator: a peer's document names an object with an empty name");
      return STATUS_FAILURE;
    }
    Name n = objectContext ? objectContext->getObjectName(Name(value)) : Name(value);
    if (!mayTakeName(n, s->instance, s->instanceDescriptor)) {
      Log::logFormat(8, "InstanceDecoderTranslator: %0 cannot be replaced by a peer's document", n.getFullName());
      return STATUS_FAILURE;
    }
    onFieldName(n);
    return assign(s, field, Instance(&n, nameType));
  }
  // The descriptors read a source without changing it.
  return assign(s, field, Instance(const_cast<String*>(&value), getStringDescriptor()));
}

Status InstanceDecoderTranslator::onValue(DecoderContext& context, const String& name, double value) {
  ContextState* s = static_cast<ContextState*>(context.dataContext);
  // Nothing to apply it to at the top: it goes where named texts go.
  if (!s) return postOnValue(context, name, String::format("%0", value));
  if (refusedAtTop(s, name) == STATUS_FAILURE) return STATUS_FAILURE;
  if (s->ignore) return STATUS_SUCCESS;
  const Descriptor* owner = s->instanceDescriptor;
  if (owner && owner->isFieldDeprecated(name)) return STATUS_SUCCESS;
  const Field* field = owner ? owner->getField(name) : nullptr;
  if (field && field->getType() && !field->getType()->isLink()) {
    double number = value;
    return assign(s, field, Instance(&number, DescriptorHelper<double>::getDescriptor()));
  }
  Log::logFormat(8, "InstanceDecoderTranslator: invalid field: %0 at line %1", name,
                 context.decoder ? context.decoder->getCurrentLine() : 0);
  return STATUS_FAILURE;
}

Status InstanceDecoderTranslator::onValue(DecoderContext& context, const String& value) {
  ContextState* s = static_cast<ContextState*>(context.dataContext);
  U64 line = context.decoder ? context.decoder->getCurrentLine() : 0;
  if (s && s->ignore) return STATUS_SUCCESS;
  // At the top of a create into a list of links, a name adds a link to the object it names (the
  // edit page's "add"); a name of nothing there would leave an empty entry.
  if (structuresOnlyAtTop && s == &firstState) {
    if (!namesAnObjectForItsList(s, value)) return refusedAtTop(s, value);
    linkedAtTop = true;
  }
  if (!s || !s->field) {
    if (value.isEmpty()) {
      Log::logFormat(1, "Empty line found at line %0.", line);
      return STATUS_SUCCESS;
    }
    Log::logFormat(8, "InstanceDecoderTranslator: invalid value: '%0'", value);
    return STATUS_FAILURE;
  }
  ListBasedDescriptor* list = nullptr;
  const Descriptor* itemType = nullptr;
  if (!isListItem(s->fieldDescriptor, list, itemType) || !itemType) return STATUS_SUCCESS;
  if (!countMade(instanceBytes(itemType, &value))) return STATUS_FAILURE;
  // A long list is as good a reason as a deep document to ask now and then.
  if (stopTest && (++listValues & 1023) == 0 && stopTest() != 0) return STATUS_FAILURE;
  if (itemType->isLink()) {
    if (value.isEmpty()) return STATUS_SUCCESS;
    Object* target = getObjectLink(value);
    const Descriptor* accepted = referencedType(itemType);
    const Descriptor* own = target && !target->isPlaceHolder() ? target->getDescriptor() : nullptr;
    if (own && accepted && !own->isADescriptor(accepted)) return STATUS_SUCCESS;
    void* slot = list->newInstance(s->field, s->instance);
    if (slot) static_cast<const ReferencedItemBaseDescriptor*>(itemType)->setInstance(slot, target);
    void* stored = list->addInstance(s->field, s->instance, slot);
    if (slot && list->isKeyBased() && stored != slot) itemType->deleteInstance(slot);
    return STATUS_SUCCESS;
  }
  void* item = list->newInstance(s->field, s->instance);
  if (!item) return STATUS_FAILURE;
  bool free = list->isKeyBased();
  if (itemType->isNative()) {
    itemType->set(Instance(item, itemType), Instance(const_cast<String*>(&value), getStringDescriptor()));
    void* stored = list->addInstance(s->field, s->instance, item);
    if (free && stored != item) itemType->deleteInstance(item);
    return STATUS_SUCCESS;
  }
  // A plain list keeps the appended default item; a keyed list's free item is dropped.
  if (free) itemType->deleteInstance(item);
  if (!value.isEmpty()) return STATUS_FAILURE;
  Log::logFormat(1, "Empty line found at line %0.", line);
  return STATUS_SUCCESS;
}

Object* InstanceDecoderTranslator::findLinkedObject(const String& text) const {
  if (!objectContext || text.isEmpty()) return nullptr;
  Object* parent = objectContext->editParent();
  if (!parent) return nullptr;
  Name n = objectContext->getObjectName(Name(text));
  if (Object* found = parent->editObject(n)) return found;
  // The parent's own name, given as it stands or made absolute.
  if (n == parent->getName() || Name(text) == parent->getName()) return parent;
  return nullptr;
}

Object* InstanceDecoderTranslator::linkObject(const String& text) {
  if (Object* found = findLinkedObject(text)) return found;
  if (!objectContext || text.isEmpty()) return nullptr;
  Object* parent = objectContext->editParent();
  if (!parent) return nullptr;
  Name n = objectContext->getObjectName(Name(text));
  PlaceHolder* placeholder = new PlaceHolder();
  placeholder->parent = parent;
  placeholder->setName(n);
  placeholders.pushBackItem(placeholder);
  return placeholder;
}

void InstanceDecoderTranslator::onFieldName(Name& n) {
  if (!objectContext) return;
  Object* existing = const_cast<Object*>(objectContext->getObject(n));
  if (!existing) return;
  const Object* parent = objectContext->getParent();
  Objects* root = parent ? parent->getRoot() : nullptr;
  if (isRegistryRoot(root)) {
    root->getLock().acquire();
    root->getItems().removeItem(existing->getName());
    root->getLock().release();
  }
  Object* placeholder = linkObject(n.getFullName());
  existing->replaceWith(placeholder);
  // One of this document's own objects is released with the rest of what it made.
  if (!isMade(existing)) displaced.pushBackItem(Displaced{existing, isRegistryRoot(root) ? root : nullptr, placeholder});
}

namespace {
// The registries above the objects of a load, found once per object: the objects a file
// names as one another's parents form chains that a climb per object would walk again each.
class Roots {
 public:
  Objects* of(const Object* object) {
    if (object->rootOfItsOwn) return object->getRoot();
    std::vector<const Object*> climbed;
    Objects* root = nullptr;
    for (const Object* at = object;;) {
      if (auto known = found.find(at); known != found.end()) {
        root = known->second;
        break;
      }
      climbed.push_back(at);
      const Object* up = at->getParent();
      if (!up || up->rootOfItsOwn) {
        root = up ? up->getRoot() : nullptr;
        break;
      }
      at = up;
    }
    for (const Object* o : climbed) found[o] = root;
    return root;
  }

 private:
  std::unordered_map<const Object*, Objects*> found;
};

bool isRegisteredOutside(const Object* object, Objects* scratch, Roots& roots) {
  Objects* root = roots.of(object);
  return root && root != scratch && root->getObject(object->getName()) == object;
}

// The item type of a container: the value type of a map's pairs (pair set), else the list's.
const Descriptor* itemTypeOf(const ListBasedDescriptor* list, const PairBaseDescriptor*& pair) {
  pair = list->isMapArray() ? static_cast<const ListMapBaseDescriptor*>(list)->getPairDescriptor() : nullptr;
  return pair ? pair->value_descriptor : list->child;
}

// Whether a value of type may hold links: a link, or a container of them however nested.
bool mayHoldLinks(const Descriptor* type) {
  // Containers nest as deep as their C++ types do.
  while (type && !type->isLink()) {
    if (!type->isArray()) return false;
    const PairBaseDescriptor* pair = nullptr;
    const Descriptor* item = itemTypeOf(static_cast<const ListBasedDescriptor*>(type), pair);
    if (item == type) return false;
    type = item;
  }
  return type != nullptr;
}

// Every link node in the value at storage of type: the value itself when it is a link, else
// the links of the container's items (the values of a map's pairs), however nested.
template <class Hold>
void collectLinks(const Descriptor* type, void* storage, Hold& hold) {
  if (type->isLink()) {
    hold(static_cast<const LinkNode*>(storage));
    return;
  }
  if (!mayHoldLinks(type)) return;
  const auto* list = static_cast<const ListBasedDescriptor*>(type);
  const PairBaseDescriptor* pair = nullptr;
  const Descriptor* itemType = itemTypeOf(list, pair);
  StoredEnumerator<Instance> items;
  list->getEnumerable(items, Instance(storage, type));
  if (items.isEmpty()) return;
  Instance item;
  while (items->getNext(item)) {
    Instance value = item;
    if (pair && !pair->getValueInstance(item, value)) continue;
    if (value.instance) collectLinks(itemType, value.instance, hold);
  }
}

// The links an object holds in its own reflected storage (link fields, and containers of links
// however nested), by node address, with the object that holds each. Links kept anywhere else
// are not seen, and so count as held from outside.
void collectOwnLinks(Object* object, std::unordered_map<const LinkNode*, Object*>& owners,
                     std::unordered_map<Object*, std::vector<const LinkNode*>>& held) {
  auto hold = [&](const LinkNode* node) {
    owners.emplace(node, object);
    held[object].push_back(node);
  };
  for (Descriptor::Accessor f(object->getDescriptor()); !f.isAtEnd(); ++f) {
    const Field* field = *f;
    const Descriptor* type = field->getType();
    if (!type || field->isVirtualField()) continue;
    collectLinks(type, field->getInstance(object), hold);
  }
}
}  // namespace

void InstanceDecoderTranslator::clearScratch(Objects* scratch) {
  // The scratch registry's own entries would count as holders; it is about to go anyway.
  if (!scratch) return;
  scratch->getLock().acquire();
  scratch->getItems().clear();
  scratch->getLock().release();
}

void InstanceDecoderTranslator::releasePlaceholders(bool all) {
  // A placeholder of the scratch registry can never be replaced once that registry is gone,
  // and a link to it reads null whether it lives or not: it goes too.
  for (Integer i = placeholders.getCount() - 1; i >= 0; --i) {
    Object* placeholder = placeholders[i];
    if (!all && placeholder->links.hasLinks()) {
      static_cast<PlaceHolder*>(placeholder)->leftToRegistry = true;
      continue;
    }
    placeholder->unregisterFromRoot();
    delete placeholder;
  }
  placeholders.setEmpty();
}

void InstanceDecoderTranslator::releaseUnreachedInstances(const void* kept, Objects* scratch,
                                                          List<Object*>* companions) {
  clearScratch(scratch);
  // An object stays when the result reaches it, or something outside this document's objects
  // does: a link of its ring held by none of them, or a registry other than the scratch one.
  // Links among the objects themselves (a tree naming itself its own child, two naming each
  // other) hold nothing.
  std::unordered_set<const void*> madeObjects;
  std::unordered_map<const LinkNode*, Object*> owners;
  std::unordered_map<Object*, std::vector<const LinkNode*>> linksOf;
  for (const Made& m : made)
    if (isObjectType(m.type)) {
      madeObjects.insert(m.instance);
      collectOwnLinks(static_cast<Object*>(m.instance), owners, linksOf);
    }
  std::unordered_set<const void*> reached;
  std::vector<Object*> pending;
  Roots roots;
  for (const Made& m : made) {
    if (!isObjectType(m.type)) continue;
    Object* object = static_cast<Object*>(m.instance);
    bool held = m.instance == kept || isRegisteredOutside(object, scratch, roots);
    for (const LinkNode* n = object->links.getNext(); !held && n != &object->links; n = n->getNext())
      held = owners.find(n) == owners.end();
    if (held && reached.insert(object).second) pending.push_back(object);
  }
  if (kept) reached.insert(kept);
  while (!pending.empty()) {
    Object* from = pending.back();
    pending.pop_back();
    for (const LinkNode* node : linksOf[from]) {
      auto* target = static_cast<Object*>(node->getHook());
      if (target && madeObjects.count(target) && reached.insert(target).second) pending.push_back(target);
    }
  }
  // The links to what goes are reset first: a tree deleting its children then finds none, and
  // nothing is deleted twice. What goes lets go of what it links to that stays (what the
  // result reaches, or what was there before), so that its destructor frees none of it; its
  // parent link stays, for the registry it leaves.
  for (const Made& m : made) {
    if (reached.count(m.instance) || !isObjectType(m.type)) continue;
    Object* object = static_cast<Object*>(m.instance);
    object->links.reset();
    for (const LinkNode* node : linksOf[object])
      if (node != &object->parent && node->getHook()) const_cast<LinkNode*>(node)->letGo();
  }
  for (Integer i = made.getCount() - 1; i >= 0; --i)
    if (!reached.count(made[i].instance)) made[i].type->deleteInstance(made[i].instance);
  // What is left are objects that links hold.
  if (companions)
    for (const Made& m : made)
      if (m.instance != kept && reached.count(m.instance)) companions->pushBackItem(static_cast<Object*>(m.instance));
  made.setEmpty();
  madeSet.clear();
  for (const Displaced& d : displaced) {
    Object* old = d.object;
    // A placeholder an earlier load left had no owner but the registry, and its links moved.
    if (!old->createdByPeer && !asLeftPlaceHolder(old)) continue;
    if (d.root) {
      d.root->deleteObject(old);
    } else {
      old->unregisterFromRoot();
      delete old;
    }
  }
  displaced.setEmpty();
  releasePlaceholders(scratch != nullptr);
}

void InstanceDecoderTranslator::releaseAfterFailure(Objects* scratch) {
  clearScratch(scratch);
  // Each displaced object takes its name back, and the links that followed its name.
  for (Integer i = displaced.getCount() - 1; i >= 0; --i) {
    const Displaced& d = displaced[i];
    Object* old = d.object;
    Object* current = d.root ? d.root->editObject(old->getName()) : nullptr;
    if (current && current != old && (current == d.standIn || isMade(current))) {
      current->links.replaceObject(old);
      d.root->removeObject(current);
    }
    if (d.standIn && d.standIn != old && d.standIn != current) d.standIn->links.replaceObject(old);
    if (d.root) d.root->addObject(old);
  }
  displaced.setEmpty();
  // Every entry goes before any object does: a parent's end would hide its children's roots.
  for (const Made& m : made) {
    if (!isObjectType(m.type)) continue;
    Object* object = static_cast<Object*>(m.instance);
    if (Objects* root = object->getRoot(); isRegistryRoot(root)) root->removeObject(object);
  }
  // No link to any of them is left for a tree's destructor to follow into another: each is
  // deleted once, in whatever order the document named them.
  for (const Made& m : made)
    if (isObjectType(m.type)) static_cast<Object*>(m.instance)->links.reset();
  for (Integer i = made.getCount() - 1; i >= 0; --i) made[i].type->deleteInstance(made[i].instance);
  made.setEmpty();
  madeSet.clear();
  releasePlaceholders(true);
}
