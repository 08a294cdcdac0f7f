#include "framework/object/RootObjects.h"

#include <atomic>
#include <cstring>

#include "framework/reflection/Descriptors.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/serialization/Serializer.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"

namespace {

// The root whose local search is registered; a root going away takes its search with it.
std::atomic<RootObjects*> localSearchOwner{nullptr};

const char* const validateMarker = "/_validate_";

// Owns the text a write uses, so that the words it was made from may go before it runs.
struct OwnedText {
  explicit OwnedText(const String& value) : text(value) {}
  Instance textInstance() { return Instance(&text, getStringDescriptor()); }
  String text;
};

// "set <name> <value>": the object's instance set from the text.
class SetObjectOperation : private OwnedText, public Functors::Functor1<Status, const Instance&> {
 public:
  SetObjectOperation(const Instance& object, const String& value)
      : OwnedText(value),
        Functor1(Delegate<Status(const Instance&)>(&target, &Instance::setValue), textInstance()),
        target(object) {}

 private:
  Instance target;
};

// "set <name> <list>/<index> <value>": the item replaced by the text converted.
class ReplaceItemOperation : private OwnedText, public Functors::Functor3<Status, const Instance&, int, const Instance&> {
 public:
  ReplaceItemOperation(const ListBasedDescriptor* list, const Instance& items, int index, const String& value)
      : OwnedText(value),
        Functor3(Delegate<Status(const Instance&, int, const Instance&)>(list, &ListBasedDescriptor::setListItemInstance),
                 items, index, textInstance()) {}
};

// "set" of a link: points it at target (null clears it).
Functors::FunctorBase* pointLink(const Descriptor* linkType, void* link, Object* target) {
  auto links = static_cast<const ReferencedItemBaseDescriptor*>(linkType);
  return new Functors::Functor2<void, void*, void*>(
      Delegate<void(void*, void*)>(static_cast<const ReferencedItemBaseDescriptor*>(links), &ReferencedItemBaseDescriptor::setInstance),
      link, target);
}

// Whether target may be stored in a link of linkType: a link holds objects of its class.
bool fitsLink(const Descriptor* linkType, const Object* target) {
  if (!target) return true;
  const Descriptor* held = static_cast<const ReferencedItemBaseDescriptor*>(linkType)->child;
  const Descriptor* own = target->getDescriptor();
  return held && own && own->isADescriptor(held);
}

// The linked-objects mode a word names: a decimal 0, 1 or 2.
bool parseLinkedObjectsMode(const String& word, Serializer::LinkedObjects::Type& mode) {
  if (word.getCount() != 1 || word[0] < '0' || word[0] > '2') return false;
  mode = Serializer::LinkedObjects::Type(word[0] - '0');
  return true;
}

Status encodeInto(Serializer& serializer, const Instance& instance, String& result) {
  String text;
  StringStream stream(&text, 1024);
  Encoder* encoder =
      Serializer::makeEncoder(serializer.getFormat(), &stream, serializer.getIndentation(), serializer.getNewLine());
  if (serializer.save(instance, encoder, nullptr) == STATUS_FAILURE) return STATUS_FAILURE;
  result.append(text);
  return STATUS_SUCCESS;
}

Status encodeMessages(Serializer& serializer, List<String>& messages, String& result) {
  if (encodeInto(serializer, Instance(&messages, DescriptorHelper<List<String>>::getDescriptor()), result) == STATUS_FAILURE)
    return VX_REPORT(STATUS_FAILURE, "serializer.save(&validationResult.editMessages(), &stream)");
  return STATUS_SUCCESS;
}

// A value of type made from text, or the null instance.
Instance makeFromText(const Descriptor* type, const String& text) {
  void* made = type ? type->createInstance() : nullptr;
  if (!made) return Instance();
  Instance value(made, type);
  if (type->set(value, Instance(const_cast<String*>(&text), getStringDescriptor())) == STATUS_FAILURE) {
    type->deleteInstance(made);
    return Instance();
  }
  return value;
}

// "get <name> <path>/_validate_/<value>": the validator's messages for the value, as if it
// were written at path.
Status validate(const FieldInstance& data, const String& value, Serializer& serializer, String& result) {
  const Instance& holder = data.getGenericParent();
  if (!holder.instance) {
    Log::dev("Validation failure, impossible to find the real parent field");
    return appendCommandLine(result, "Validator not found");
  }
  const Field* validable = data.getValidableField();
  const Validator* validator = validable ? validable->getFieldValidationCallback() : nullptr;
  if (!validator) {
    List<String> none;
    return encodeMessages(serializer, none, result);
  }
  const String& below = data.getValidableInstancePath();
  Instance candidate;
  if (below.isEmpty()) {
    candidate = makeFromText(data.getInstance().descriptor, value);
    if (!candidate.instance) {
      Log::dev("Validation failure, impossible to convert the value to the field to validate type");
      return appendCommandLine(result, "Validator request error");
    }
  } else {
    // The field's current value with the addressed part replaced.
    const Descriptor* fieldType = validable->getType();
    void* copy = fieldType ? fieldType->createInstance() : nullptr;
    candidate.set(copy, fieldType);
    if (!copy || validable->getInstance(holder, candidate) == STATUS_FAILURE) {
      if (copy) fieldType->deleteInstance(copy);
      Log::dev("Validation failure, impossible resolve the data value with the field to validate");
      return appendCommandLine(result, "Validator request error");
    }
    FieldInstance inside(candidate);
    const Instance& part = inside.getInstance();
    if (!inside.moveToField(below) || !part.descriptor ||
        part.descriptor->set(part, Instance(const_cast<String*>(&value), getStringDescriptor())) == STATUS_FAILURE) {
      fieldType->deleteInstance(copy);
      Log::dev("Validation failure, impossible construct the field to validate");
      return appendCommandLine(result, "Validator request error");
    }
  }
  InfoStatus verdict = validator->validate(holder, candidate);
  candidate.descriptor->deleteInstance(candidate.instance);
  return encodeMessages(serializer, verdict.editMessages(), result);
}
}  // namespace


Status appendCommandLine(String& result, const String& line) {
  result.append(line);
  result.append("\n");
  return STATUS_FAILURE;
}

Status moveToFieldWord(FieldInstance& data, const String& path, String& result) {
  if (data.moveToField(path) && data.getField()) return STATUS_SUCCESS;
  return appendCommandLine(result, String::format("object field not found: %0", path));
}

// ---- preparing reads and writes

Status do_toField(const List<String>& args, FieldInstance& data, bool& isValidationCommand,
                  String& validationCommandValue, String& result) {
  isValidationCommand = false;
  validationCommandValue = String();
  if (args.getCount() < 3 || args[2] == "/") return STATUS_SUCCESS;
  String path = args[2];
  int marker = path.findIndexOfFirst(validateMarker, 1);
  if (marker >= 1) {
    isValidationCommand = true;
    // One separator follows the marker.
    int from = marker + int(std::strlen(validateMarker)) + 1;
    validationCommandValue = from < path.getCount() ? path.getSubString(from) : String();
    path = path.getSubString(0, marker);
  }
  return moveToFieldWord(data, path, result);
}

template <class Holder>
Status do_getInstance(const List<String>&, const FieldInstance& data, Holder& holder, FunctorSlot& f) {
  f.reset();
  Vexa::ManagedInstanceBase* held = &holder;
  const Field* field = data.getField();
  const Instance& value = data.getInstance();
  if (!field) {
    f.reset(new Functors::Functor1<void, Instance>(Delegate<void(Instance)>(held, &Vexa::ManagedInstanceBase::set), value));
    return STATUS_SUCCESS;
  }
  const Descriptor* fieldType = field->getType();
  bool isList = fieldType && fieldType->isArray();
  if (isList && data.getListItemIndex() >= 0) {
    holder.set(value);
    auto list = static_cast<const ListBasedDescriptor*>(fieldType);
    f.reset(new Functors::Functor3<bool, const Instance&, int, Instance&>(
        Delegate<bool(const Instance&, int, Instance&)>(list, &ListBasedDescriptor::getListItemInstance),
        data.getInstanceField(), int(data.getListItemIndex()), Instance()));
    return STATUS_SUCCESS;
  }
  // A virtual field has no storage to read in place: only its getter gives a value.
  bool computed = field->hasGetter() || field->isVirtualField() || (isList && value.descriptor != fieldType);
  if (computed) {
    if (!value.descriptor) return VX_REPORT(STATUS_FAILURE, "dataDescriptor");
    if (holder.useAlternativeLocation(value.descriptor) == STATUS_FAILURE)
      return VX_REPORT(STATUS_FAILURE, "managedInstance.useAlternativeLocation(dataDescriptor)");
    using Read = Status (Field::*)(const Instance&, const Instance&) const;
    f.reset(new Functors::Functor2<Status, const Instance&, const Instance&>(
        Delegate<Status(const Instance&, const Instance&)>(field, static_cast<Read>(&Field::getInstance)), data.getParent(),
        holder.getInstance()));
    return STATUS_SUCCESS;
  }
  f.reset(new Functors::Functor1<Status, Instance>(Delegate<Status(Instance)>(held, &Vexa::ManagedInstanceBase::setAndCheck), value));
  return STATUS_SUCCESS;
}

template Status do_getInstance<Vexa::DynamicallyManagedInstance>(const List<String>&, const FieldInstance&,
                                                                 Vexa::DynamicallyManagedInstance&, FunctorSlot&);
template Status do_getInstance<Vexa::StaticallyManagedInstance>(const List<String>&, const FieldInstance&,
                                                                Vexa::StaticallyManagedInstance&, FunctorSlot&);

Status RootObjects::getCommandObject(const List<String>& args, const Object*& item, String& result) const {
  Integer n = args.getCount();
  if (n < 2 || n > 5) return appendCommandLine(result, "usage: get <name> [<field>] [<format>] [<linkedObjectsMode>]");
  getLock().acquire();
  item = getObject(Name(args[1]));
  getLock().release();
  if (!item) return appendCommandLine(result, String::format("object not found: %0", args[1]));
  return STATUS_SUCCESS;
}

Status RootObjects::makeFunctorForGetCommand(const List<String>& args, FunctorSlot& f,
                                             Vexa::StaticallyManagedInstance& managedInstance, String& result) {
  f.reset();
  const Object* item = nullptr;
  if (getCommandObject(args, item, result) == STATUS_FAILURE)
    return VX_REPORT(STATUS_FAILURE, "getCommandObject(args, item, result)");
  FieldInstance data(item);
  bool isValidationCommand = false;
  String validationCommandValue;
  if (do_toField(args, data, isValidationCommand, validationCommandValue, result) == STATUS_FAILURE)
    return VX_REPORT(STATUS_FAILURE, "do_toField(args, data, isValidationCommand, validationCommandValue, result)");
  if (isValidationCommand && data.getField()) return STATUS_FAILURE;
  if (do_getInstance(args, data, managedInstance, f) == STATUS_FAILURE)
    return VX_REPORT(STATUS_FAILURE, "do_getInstance(args, data, managedInstance, f)");
  return STATUS_SUCCESS;
}

Status RootObjects::makeFunctorForSetCommand(const List<String>& args, FunctorSlot& f, String& result) {
  f.reset();
  Integer n = args.getCount();
  if (n != 3 && n != 4) return appendCommandLine(result, "usage: set <name> [<field>] <value>");
  Object* object = editObject(Name(args[1]));
  if (!object) return appendCommandLine(result, String::format("object not found: %0", args[1]));
  const String& value = args[n - 1];
  if (n == 3) {
    f.reset(new SetObjectOperation(Instance(object, object->getDescriptor()), value));
    return STATUS_SUCCESS;
  }
  FieldInstance data(object);
  if (moveToFieldWord(data, args[2], result) == STATUS_FAILURE) return STATUS_FAILURE;
  const Field* field = data.getField();
  const Descriptor* fieldType = field->getType();
  const Instance& place = data.getInstance();
  const Descriptor* linkType = fieldType && fieldType->isLink() ? fieldType
                               : place.descriptor && place.descriptor->isLink() ? place.descriptor
                                                                                 : nullptr;
  if (linkType) {
    void* link = linkType == fieldType ? field->getInstance(data.getParent().instance) : place.instance;
    Object* target = editObject(Name(value));
    // An object of another class would be read through the link as the wrong type.
    if (!fitsLink(linkType, target)) return STATUS_FAILURE;
    // An object never becomes its own ancestor.
    if (linkType == fieldType && field == Object::getClassDescriptor()->getField("parent") &&
        static_cast<Object*>(data.getParent().instance)->checkParent(target) == STATUS_FAILURE)
      return STATUS_FAILURE;
    f.reset(pointLink(linkType, link, target));
    return STATUS_SUCCESS;
  }
  if (fieldType && fieldType->isArray()) {
    if (data.getListItemIndex() < 0) return appendCommandLine(result, "invalid index");
    f.reset(new ReplaceItemOperation(static_cast<const ListBasedDescriptor*>(fieldType), data.getInstanceField(),
                                     int(data.getListItemIndex()), value));
    return STATUS_SUCCESS;
  }
  using Write = Status (Field::*)(const Instance&, const String&) const;
  f.reset(new Functors::Functor2<Status, const Instance&, const String&>(
      Delegate<Status(const Instance&, const String&)>(field, static_cast<Write>(&Field::set)), data.getParent(), value));
  return STATUS_SUCCESS;
}

// ---- the root and its life

RootObjects::RootObjects() { initialize(); }

RootObjects::RootObjects(const String& name) : Objects(name) { initialize(); }

RootObjects& RootObjects::operator=(const RootObjects& other) {
  Objects::operator=(other);
  return *this;
}

RootObjects::~RootObjects() {
  RootObjects* self = this;
  if (localSearchOwner.compare_exchange_strong(self, nullptr))
    ObjectPtrsManager::getCallbacks().removeValueKey(ObjectPtrsManager::Protocol::LOCAL);
}

const Descriptor* RootObjects::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* RootObjects::getClassDescriptor() {
  return ClassDescriptorBuilder<RootObjects, Objects>::build("RootObjects", [](auto&) {});
}

void RootObjects::initialize() {
  Commands::getCommands().clear();
  ObjectPtrsManager::getCallbacks().clear();
  Descriptors::resetCommands();
  setCommands();
  ObjectPtrsManager::registerSearchCallback(
      ObjectPtrsManager::SearchCallback(this, &RootObjects::localPointerSearch), ObjectPtrsManager::Protocol::LOCAL);
  localSearchOwner.store(this);
}

#define VX_BIND_COMMAND(member, word, callback)                                                 \
  if (member.set(word, this, &RootObjects::callback) == STATUS_FAILURE)                         \
    return VX_REPORT(STATUS_FAILURE, #member ".set(\"" word "\", this, &RootObjects::" #callback ")");

Status RootObjects::setCommands() {
  VX_BIND_COMMAND(getRootCommand, "root", processRootCommand)
  VX_BIND_COMMAND(getCommand, "get", processGetCommand)
  VX_BIND_COMMAND(setCommand, "set", processSetCommand)
  VX_BIND_COMMAND(createCommand, "create", processCreateCommand)
  VX_BIND_COMMAND(deleteCommand, "delete", processDeleteCommand)
  VX_BIND_COMMAND(searchCommand, "search", processSearchCommand)
  VX_BIND_COMMAND(runCommand, "run", processRunCommand)
  return STATUS_SUCCESS;
}
#undef VX_BIND_COMMAND

bool RootObjects::localPointerSearch(const Name& name, ObjectPtr& pointer) {
  const Object* found = getObject(name);
  if (!found) return false;
  pointer = ObjectPtr(found);
  return true;
}

// ---- root, get, set

Status RootObjects::processRootCommand(const List<String>& args, String& result) {
  Integer n = args.getCount();
  // The HTTP transport adds the linked-objects mode after the format, as "get" takes it.
  if (n > 3) return appendCommandLine(result, "usage: root [<format>] [<linkedObjectsMode>]");
  Serializer serializer;
  if (n >= 2) serializer.setFormat(Serializer::getFormat(args[1]));
  serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
  Serializer::LinkedObjects::Type mode;
  if (n == 3 && parseLinkedObjectsMode(args[2], mode)) serializer.setLinkedObjects(mode);
  if (encodeInto(serializer, Instance(this, getDescriptor()), result) == STATUS_FAILURE)
    return VX_REPORT(STATUS_FAILURE, "serializer.save(instance, &stream)");
  return STATUS_SUCCESS;
}

Status RootObjects::processGetCommand(const List<String>& args, String& result) {
  // The read holds the registry's lock like the commands that change the tree: during a
  // hand-off those run on another thread beside it.
  TScopedLock<Lock> hold(getLock());
  const Object* item = nullptr;
  if (getCommandObject(args, item, result) == STATUS_FAILURE) return STATUS_FAILURE;
  FieldInstance data(item);
  bool isValidationCommand = false;
  String validationCommandValue;
  if (do_toField(args, data, isValidationCommand, validationCommandValue, result) == STATUS_FAILURE)
    return VX_REPORT(STATUS_FAILURE, "do_toField(args, data, isValidationCommand, validationCommandValue, result)");
  Serializer serializer;
  serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
  if (args.getCount() >= 4) serializer.setFormat(Serializer::getFormat(args[3]));
  Serializer::LinkedObjects::Type mode;
  if (args.getCount() == 5 && parseLinkedObjectsMode(args[4], mode)) serializer.setLinkedObjects(mode);
  if (isValidationCommand && data.getField()) return validate(data, validationCommandValue, serializer, result);

  Vexa::DynamicallyManagedInstance dmi;
  FunctorSlot f;
  if (do_getInstance(args, data, dmi, f) == STATUS_FAILURE) return VX_REPORT(STATUS_FAILURE, "do_getInstance(args, data, dmi, f)");
  if (!f) return VX_REPORT(STATUS_FAILURE, "f");
  f->exec();
  if (f->resultIsFailure()) return STATUS_FAILURE;
  if (encodeInto(serializer, dmi.getInstance(), result) == STATUS_FAILURE)
    return VX_REPORT(STATUS_FAILURE, "serializer.save(dmi.getInstance(), &stream)");
  return STATUS_SUCCESS;
}

Status RootObjects::processSetCommand(const List<String>& args, String& result) {
  TScopedLock<Lock> hold(getLock());
  FunctorSlot f;
  if (makeFunctorForSetCommand(args, f, result) == STATUS_FAILURE)
    return VX_REPORT(STATUS_FAILURE, "makeFunctorForSetCommand(args, f, result)");
  if (!f) return VX_REPORT(STATUS_FAILURE, "f");
  f->exec();
  return f->resultIsFailure() ? STATUS_FAILURE : STATUS_SUCCESS;
}
