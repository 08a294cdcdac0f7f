#pragma once
// Rebuilds reflected instances and objects from the events of any decoder: structures become
// embedded structures, new instances of a named type, list items or the targets of links and
// polymorphic items; named values are set on fields through the descriptors; links by name
// are resolved under the Context's parent object, through a placeholder when the target is
// not there yet. Each structure is read by a recursive continueParse from onStructureBegin,
// so the state of a nesting level lives on that call's stack.
#include <unordered_set>

#include "framework/reflection/Instance.h"
#include "framework/serialization/Decoder.h"
#include "system/containers/List.h"
#include "system/text/Name.h"

class Context;
class Descriptor;
class Field;
class ListBasedDescriptor;
class Object;
class Objects;

class InstanceDecoderTranslator : public DecoderTranslator {
 public:
  // The state of one nesting level.
  struct ContextState {
    ContextState() = default;
    ContextState(const ContextState&) = delete;
    ContextState& operator=(const ContextState&) = delete;
    // Frees the field when it is a temporary one (empty name) made for a top-level list.
    ~ContextState();

    void* instance = nullptr;
    const Descriptor* instanceDescriptor = nullptr;
    const Field* field = nullptr;
    const Descriptor* fieldDescriptor = nullptr;
    void* createdInstance = nullptr;
    const Descriptor* createdInstanceDescriptor = nullptr;
    bool arrayInstance = false;
    void* targetArray = nullptr;
    const ListBasedDescriptor* arrayDescriptor = nullptr;
    bool ignore = false;
    // A free item that a keyed list handed out (its addInstance stores a copy).
    bool freeItem = false;
    // Where among the instance descriptor's own fields the next name is looked for first:
    // documents name the fields in the order the descriptor keeps them.
    Integer nextField = 0;
  };

  InstanceDecoderTranslator() = default;
  ~InstanceDecoderTranslator() override;

  void* getBeginContextUserData() override;
  Status onStructureBegin(DecoderContext& context, const String& name) override;
  Status onStructureEnd(DecoderContext&) override { return STATUS_SUCCESS; }
  Status onValue(DecoderContext& context, const String& name, const String& value) override;
  Status onValue(DecoderContext& context, const String& name, double value) override;
  Status onValue(DecoderContext& context, const String& value) override;
  Status onValue(DecoderContext&, double) override { return STATUS_FAILURE; }
  String getContextFileName() const override;
  bool isListField(const DecoderContext& context, const String& name) const override;

  virtual void* getNewTopInstance(const Descriptor* type) = 0;
  virtual bool checkTopInstanceType(const Descriptor*) { return true; }
  virtual const Descriptor* getDescriptor(const String& typeName);
  virtual void prepareToDecodeInstance(const Descriptor*, void*&, const ListBasedDescriptor*&) {}
  virtual void afterTopInstanceDecoded(bool, void*, const Descriptor*) {}
  virtual void onObjectLoaded(Object* object);
  virtual bool onValueProcessing(const Descriptor*) { return true; }
  virtual Status postOnValue(DecoderContext&, const String&, const String&) { return STATUS_SUCCESS; }
  virtual Object* getObjectLink(const String& name) { return linkObject(name); }
  virtual void onFieldName(Name& name);

  Object* linkObject(const String& name);
  // The object name names now, without a placeholder for one that does not exist yet.
  Object* findLinkedObject(const String& name) const;
  bool isListItem(const Descriptor* fieldDescriptor, ListBasedDescriptor*& list, const Descriptor*& item) const;
  Status onMissingDescriptor(const String& typeName, const Descriptor*& found);
  Status addReferencedItemListItem(void* item, void* owner, const Field* field, ListBasedDescriptor* list,
                                   const Descriptor* itemDescriptor);

  // Types named by the document must be creatable from outside input (the text of a remote
  // caller, a request body): a class whose construction changes process-wide state is refused.
  void setOutsideInput(bool outside) { outsideInput = outside; }
  // The document came from a peer through the tree's "create" command: the objects it makes
  // are marked so, and a name it reads may take over only an object so marked, of the same
  // class (the process's own objects keep their names).
  void setPeerDocument(bool peer) {
    peerDocument = peer;
    if (peer) outsideInput = true;
  }

  // The document must hold structures only at its top (the new objects of the "create"
  // command): a value there would set a field of the owner or add a link by name, and make
  // no object.
  void setStructuresOnlyAtTop(bool only) { structuresOnlyAtTop = only; }
  // Whether such a document added, at its top, links to existing objects of a list's class (the
  // edit page's "add" of a link): it made no object, yet did what it was sent for.
  bool linkedExistingAtTop() const { return linkedAtTop; }

  // A parse that gives up (fails) at the next structure, or within a thousand list values,
  // once stop answers non-zero: a long document is no reason to keep a stopping process.
  void setStopTest(int (*test)()) { stopTest = test; }

  // What a network peer's document (outside input read while a peer's request is served)
  // may make: about its own size and MADE_BYTES_FLOOR more, and beyond that a part of the
  // process's pool, which the parses of peers' documents borrow from while they run. A short
  // text can stand for many values ("[0,0,...]", "["","",...]"), which would hold many times
  // the memory its sender was counted for; a document that makes more fails the parse.
  static constexpr long long MADE_BYTES_FLOOR = 16 * 1024;
  static constexpr long long MADE_BYTES_POOL = 32LL * 1024 * 1024;
  // The pool's size (MADE_BYTES_POOL by default); tests set a smaller one.
  static void setMadeBytesPool(long long bytes);
  // What the running parses borrow from the pool now.
  static long long getMadeBytesBorrowed();
  void onSourceSize(I64 bytes) override;
  // Why the parse failed when the document made more than it may; empty otherwise.
  String getMadeLimitReason() const;

  // After a successful parse: releases, through their descriptors, the instances this parse
  // created that nothing holds: not kept, not owned by a field or list, and (for objects)
  // reached by no link and not registered in a registry other than scratch (the load's own
  // container, about to go); then the placeholders it made that no link reaches any more
  // (all of them with a scratch). Objects are considered again after each release, since a
  // released object's own links let go of their targets. With companions, the objects that
  // only links hold are handed over there (under a scratch nobody else owns them). Objects
  // made by a peer that the document replaced by name are destroyed: the registry was their
  // only owner.
  void releaseUnreachedInstances(const void* kept, Objects* scratch, List<Object*>* companions = nullptr);
  // After a failed parse: the objects the document replaced by name take their names and
  // links back, and everything the parse made is released, registered or not.
  void releaseAfterFailure(Objects* scratch);
  // Whether instance was made by this parse and is not yet held by a field or list (so that
  // releaseAfterFailure releases it).
  bool isMade(const void* instance) const;

 protected:
  // Whether an instance from getNewTopInstance is new (and so released when nothing holds it).
  virtual bool isNewInstance(const void*) const { return true; }
  // The nesting depth of the structure being read (0 at the top of the document).
  int getDepth() const { return depth; }
  // A created instance now held by a field or list: no longer released as unreached.
  void placed(const void* instance);

  ContextState firstState;
  Context* objectContext = nullptr;
  int listItemIndex = -1;

 private:
  struct Made {
    void* instance;
    const Descriptor* type;
  };
  // An object a name in the document took over, with the registry it was taken out of and
  // the placeholder that received its links.
  struct Displaced {
    Object* object;
    Objects* root;
    Object* standIn;
  };
  Status beginTop(ContextState& c, const String& name);
  Status beginField(ContextState* s, ContextState& c, const String& name);
  Status beginPending(ContextState* s, ContextState& c, const String& name);
  Status finish(DecoderContext& context, ContextState* s, ContextState& c);
  const Descriptor* checkedType(const Descriptor* type, const String& name);
  // Whether the instance of type, read from the document, may take name over from the object
  // that holds it.
  bool mayTakeName(const Name& name, const void* instance, const Descriptor* type) const;
  // An object a peer's document made and left without a name: no registry would own it.
  bool isNamelessPeerObject(const void* instance, const Descriptor* type) const;
  void* newInstance(const Descriptor* type);
  void setParentLink(void* instance, const Descriptor* type);
  static void fillAsList(ContextState& c, const Descriptor* type);
  Status assign(ContextState* s, const Field* field, const Instance& value);
  // -1 with the reason when a value stands at the top of a document that may hold only
  // structures there.
  // Whether value, at the level of s, names an existing object for a list of links.
  bool namesAnObjectForItsList(const ContextState* s, const String& value) const;
  Status refusedAtTop(const ContextState* s, const String& value) const;
  // owner's field named name (as Descriptor::getField), the level's guess tried first.
  static const Field* findField(ContextState* s, const Descriptor* owner, const String& name);
  // Points the link field of owner at item; -1 when the field is an object's parent and item
  // would make that object its own ancestor.
  static Status pointLink(const Descriptor* linkType, const Field* field, void* owner, void* item);
  void clearScratch(Objects* scratch);
  void releasePlaceholders(bool all);
  // Counts bytes the parse makes; false once they pass the limit.
  bool countMade(long long bytes);
  // Gives back what this parse borrowed from the pool.
  void returnBorrowed();

  List<Made> made;
  // The instances of made, for lookups that a walk over made would make once per name or link.
  std::unordered_set<const void*> madeSet;
  List<Object*> placeholders;
  List<Displaced> displaced;
  int depth = 0;
  // What the parse made, roughly as the allocator holds it, what it may make of its own (-1: no
  // limit) and what it borrowed from the pool.
  long long madeBytes = 0;
  long long madeLimit = -1;
  long long borrowed = 0;
  long long sourceBytes = 0;
  bool madeTooMuch = false;
  unsigned listValues = 0;
  bool outsideInput = false;
  bool peerDocument = false;
  bool structuresOnlyAtTop = false;
  bool linkedAtTop = false;
  int (*stopTest)() = nullptr;
};
