// The root's commands that change the tree's structure or call into it: "create",
// "delete", "search" and "run".
#include <cmath>

#include "framework/object/Context.h"
#include "framework/object/RootObjects.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/Method.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/serialization/LinkObjectTranslator.h"
#include "framework/serialization/ListItemObjectTranslator.h"
#include "framework/serialization/ObjectLoader.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"

namespace {
bool isObjectDescriptor(const Descriptor* type) { return type->isADescriptor(Object::getClassDescriptor()); }

// An input value converts when its text reads as its type, and a floating-point one only to a
// finite number ("nan", "1e999" are no values a caller means). An output's word only names
// the caller's variable: whatever it reads as is overwritten by the call.
bool convertsFromText(const Argument& argument, const String& text) {
  const Status converted = argument.unserialize(text);
  const Descriptor* type = argument.getType();
  // A name that designates nothing is a pointer or link to nothing, which a method may take.
  if (!argument.isValue() || !type || type->isPointer() || type->isLink()) return true;
  if (converted == STATUS_FAILURE) return false;
  if (type == DescriptorHelper<double>::getDescriptor()) return std::isfinite(*static_cast<double*>(argument.getData()));
  if (type == DescriptorHelper<float>::getDescriptor()) return std::isfinite(*static_cast<float*>(argument.getData()));
  return true;
}

bool isCreateFormat(const String& word) { return word == "json" || word == "text" || word == "xml"; }

// Decodes one new object from the value into the list or link field the cursor stands on;
// false when the document does not decode.
template <class Translator>
bool decodeInto(const RootObjects& root, StreamProvider* stream, const String& format, Translator&& translator,
                String& createdName, String& refusal) {
  translator.setPeerDocument(true);
  translator.setStructuresOnlyAtTop(true);
  Status parsed = Decoder::parse<StreamProvider*>(stream, &translator, format);
  const Object* created = translator.getCreatedInstance();
  if (parsed != STATUS_FAILURE && !created && !translator.linkedExistingAtTop()) {
    Log::logFormat(8, "create: the document holds no object");
    parsed = STATUS_FAILURE;
  }
  if (parsed == STATUS_FAILURE) {
    refusal = translator.getMadeLimitReason();
    // Nothing of a refused document stays: the object already placed in the field goes too
    // (the field's link to it reads null), with everything else the decoding made.
    const bool placed = created && !translator.isMade(created);
    translator.releaseAfterFailure(nullptr);
    if (placed && created->createdByPeer) {
      Object* made = const_cast<Object*>(created);
      made->unregisterFromRoot();
      made->getDescriptor()->deleteInstance(made);
    }
    return false;
  }
  translator.releaseUnreachedInstances(created, nullptr);
  createdName = root.getNewObjectName(translator);
  return true;
}

// The object a link entry of a list designates when the entry goes with it: one a peer made
// for the list's owner (a child of it, as the edit page's "new" makes), that nothing but the
// entry holds. Null for any other entry, whose removal leaves what it designates in place.
Object* madeForListEntry(const Object& owner, const ListBasedDescriptor* list, const Field* field, void* holder,
                         int index) {
  const Descriptor* itemType = list->child;
  Instance item;
  if (!itemType || !itemType->isLink() || !holder ||
      !list->getListItemInstance(Instance(field->getInstance(holder), list), index, item))
    return nullptr;
  const Instance target = static_cast<const ReferencedItemBaseDescriptor*>(itemType)->getReferencedItem(item.instance);
  if (!target.instance || !target.descriptor || !isObjectDescriptor(target.descriptor)) return nullptr;
  auto object = static_cast<Object*>(target.instance);
  if (object->parent.get() != &owner || !object->mayBeDestroyedFromOutside(static_cast<LinkNode*>(item.instance)))
    return nullptr;
  return object;
}

// Why a document made no object: the reason when it made more than its size allows (the
// document is no part of it then), else the document as it was sent.
String failedToCreate(const String& document, const String& refusal) {
  if (!refusal.isEmpty()) return refusal;
  return String::format("failed to create object from \"%0\"", document);
}
}  // namespace

String RootObjects::getNewObjectName(const InstanceTranslator<Object>& translator) const {
  const Object* created = translator.getCreatedInstance();
  return created ? created->getName().getFullName() : String();
}

Status RootObjects::processCreateCommand(const List<String>& args, String& result) {
  Integer n = args.getCount();
  if (n != 4 && n != 5) return appendCommandLine(result, "usage: create <name> [<field>] <value>");
  TScopedLock<Lock> hold(getLock());
  Object* parentObject = args[1].isEmpty() && n == 4 ? getRoot() : editObject(Name(args[1]));
  if (!parentObject) return appendCommandLine(result, String::format("object not found: %0", args[1]));
  // The document may be as long as a body may be: read where it stands, never copied. A stream
  // only reads its text.
  String& value = const_cast<String&>(args[n - 1]);
  const String& format = args[n - 2];
  bool hasFormat = isCreateFormat(format);
  StringStream stream(&value, 1024);
  Context context(parentObject);

  if (n == 4 && hasFormat) {
    String refusal;
    Object* made =
        ObjectLoader::loadWithFormat(static_cast<StreamProvider*>(&stream), format, &context, true, &refusal);
    if (!made) return appendCommandLine(result, failedToCreate(value, refusal));
    result = made->getName().getFullName();
    return STATUS_SUCCESS;
  }

  FieldInstance data(parentObject);
  if (moveToFieldWord(data, args[2], result) == STATUS_FAILURE) return STATUS_FAILURE;
  const Field* field = data.getField();
  const Descriptor* fieldType = field->getType();
  bool isList = fieldType && fieldType->isArray();
  Instance holder = data.getParent();

  if (n == 5 && hasFormat) {
    if (!isList && !(fieldType && fieldType->isLink()))
      return appendCommandLine(result, String::format("unsupported field to create object : %0", field->getName()));
    auto source = static_cast<StreamProvider*>(&stream);
    String createdName, refusal;
    bool decoded;
    if (isList) {
      decoded = decodeInto(*this, source, format,
                           ListItemObjectTranslator(holder, field, &context, int(data.getListItemIndex())), createdName,
                           refusal);
    } else {
      auto links = static_cast<const ReferencedItemBaseDescriptor*>(fieldType);
      void* link = field->getInstance(holder.instance);
      // What the link named before, followed (and so reset) should it go meanwhile.
      const Instance before = links->getReferencedItem(link);
      Link<Object> previous(before.descriptor && isObjectDescriptor(before.descriptor)
                                ? static_cast<Object*>(before.instance)
                                : nullptr);
      decoded =
          decodeInto(*this, source, format, LinkObjectTranslator(holder, field, &context), createdName, refusal);
      if (!decoded && previous.get()) links->setInstance(link, previous.edit());
    }
    // A document that does not decode is refused as a whole, not answered as a success.
    if (!decoded) return appendCommandLine(result, failedToCreate(value, refusal));
    result.append(createdName);
    return STATUS_SUCCESS;
  }

  if (!isList) return appendCommandLine(result, String::format("unsupported field to add item : %0", field->getName()));
  auto list = static_cast<const ListBasedDescriptor*>(fieldType);
  const Descriptor* itemType = list->child;
  // The words come from outside: an item whose construction changes process-wide state is
  // not made for them.
  if (!itemType || !itemType->remoteCreatable) {
    Log::warning("create: items of %0 cannot be created from outside input", itemType ? itemType->getClassName() : String());
    return STATUS_FAILURE;
  }
  void* item = list->newInstance(field, holder.instance, int(data.getListItemIndex()));
  if (!item) return STATUS_FAILURE;
  itemType->set(Instance(item, itemType), Instance(&value, getStringDescriptor()));
  list->addInstance(field, holder.instance, item);
  // A key-based container stores a copy of the free item it handed out.
  if (list->isKeyBased()) itemType->deleteInstance(item);
  return STATUS_SUCCESS;
}

Status RootObjects::processDeleteCommand(const List<String>& args, String& result) {
  Integer n = args.getCount();
  if (n != 2 && n != 3) return appendCommandLine(result, "usage: delete <name> [<field>]");
  TScopedLock<Lock> hold(getLock());
  Object* object = editObject(Name(args[1]));
  if (!object) return appendCommandLine(result, String::format("object not found: %0", args[1]));
  if (n == 2) return appendCommandLine(result, "delete object isn't supported yet");
  FieldInstance data(object);
  if (moveToFieldWord(data, args[2], result) == STATUS_FAILURE) return STATUS_FAILURE;
  const Field* field = data.getField();
  const Descriptor* fieldType = field->getType();
  if (fieldType && fieldType->isArray()) {
    Integer index = data.getListItemIndex();
    if (index < 0) return STATUS_FAILURE;
    auto list = static_cast<const ListBasedDescriptor*>(fieldType);
    Object* made = madeForListEntry(*object, list, field, data.getParent().getData(), int(index));
    if (list->removeIndex(field, data.getParent().getData(), int(index)) == STATUS_FAILURE)
      return VX_REPORT(STATUS_FAILURE, "list->removeIndex(field, data.getParent().getData(), index)");
    if (made) {
      made->unregisterFromRoot();
      made->getDescriptor()->deleteInstance(made);
    }
    return STATUS_SUCCESS;
  }
  if (fieldType && fieldType->isLink()) {
    auto links = static_cast<const ReferencedItemBaseDescriptor*>(fieldType);
    void* link = field->getInstance(data.getParent().instance);
    Instance target = links->getReferencedItem(link);
    const bool isObject = target.instance && target.descriptor && isObjectDescriptor(target.descriptor);
    auto targetObject = isObject ? static_cast<Object*>(target.instance) : nullptr;
    // The words come from outside: what the running program made (the root, services, their
    // containers, sinks, ...), still holds through another link, or what is no object of the
    // tree (a type) stays, and so does the link.
    if (target.instance && target.descriptor &&
        (!isObject || !targetObject->mayBeDestroyedFromOutside(static_cast<LinkNode*>(link))))
      return appendCommandLine(result, String::format("object held by the running program: %0",
                                                      isObject ? targetObject->getName().getFullName()
                                                               : target.descriptor->getClassName()));
    links->setInstance(link, nullptr);
    if (targetObject) {
      targetObject->unregisterFromRoot();
      target.descriptor->deleteInstance(target.instance);
    }
    return STATUS_SUCCESS;
  }
  return appendCommandLine(result, String::format("unsupported field to delete list item : %0", field->getName()));
}

Status RootObjects::processSearchCommand(const List<String>& args, String& result) {
  if (args.getCount() != 3 || args[1] != "type") return appendCommandLine(result, "usage: search type <criteria>");
  const Descriptor* type = Descriptors::get(args[2]);
  if (!type) return appendCommandLine(result, String::format("type not found : %0", args[2]));
  const Descriptor* objectType = Object::getClassDescriptor();
  // Entries whose object is gone stay in the index empty; the walk holds the lock so that
  // none goes while it is read.
  TScopedLock<Lock> hold(getLock());
  for (const ObjectsInternal::ObjectLink* entry = getItems().getBegin(); entry != getItems().getEnd(); ++entry) {
    const Object* object = entry->getTarget();
    const Descriptor* own = object ? object->getDescriptor() : nullptr;
    if (!own || !own->isADescriptor(objectType) || !own->isADescriptor(type)) continue;
    result.append(String::format("%0", object->getName().getFullName()));
    result.append("\n");
  }
  return STATUS_SUCCESS;
}

Status RootObjects::processRunCommand(const List<String>& args, String& result) {
  Integer n = args.getCount();
  if (n < 3) return appendCommandLine(result, "usage: run <name> <method> [<arg0>] [<arg1>] ... [<argN>]");
  const Object* object = getObject(Name(args[1]));
  if (!object) return appendCommandLine(result, String::format("object not found: %0", args[1]));
  const Descriptor* type = object->getDescriptor();
  const Method* method = type ? type->getMethod(args[2]) : nullptr;
  if (!method) return appendCommandLine(result, String::format("method not found: %0", args[2]));
  const List<const ArgumentSignature*>& signatures = method->getArguments();
  if (n != signatures.getCount() + 3)
    return appendCommandLine(result, String::format("method not same amount of arguments, need: %0", signatures.getCount()));
  List<const Argument*> arguments;
  bool complete = true;
  String refused;
  for (Integer i = 0; i < signatures.getCount(); ++i) {
    Argument* argument = signatures[i] ? signatures[i]->createInstance() : nullptr;
    if (!argument) {
      complete = false;
      break;
    }
    arguments.pushBackItem(argument);
    // The words come from outside: a value that does not convert is no call, rather than
    // a call with the type's default in its place.
    if (!convertsFromText(*argument, args[3 + i])) {
      const Descriptor* argumentType = argument->getType();
      refused = String::format("argument %0 does not convert to %1: %2", i,
                               argumentType ? argumentType->getClassName() : String(), args[3 + i]);
      break;
    }
  }
  if (!refused.isEmpty()) {
    for (const Argument* argument : arguments) delete argument;
    return appendCommandLine(result, refused);
  }
  Status status = complete ? method->call(object, arguments) : VX_REPORT(STATUS_FAILURE, "signature->createInstance()");
  result.append(String::format("%0\n", status));
  for (Integer i = 0; i < arguments.getCount(); ++i) {
    if (arguments[i]->isValue()) continue;
    String text;
    arguments[i]->serialize(false, text);
    result.append(String::format("%0>%1\n", i, text));
  }
  for (const Argument* argument : arguments) delete argument;
  return STATUS_SUCCESS;
}
