// The root's commands that change the tree's structure or call into it: "create",
// "delete", "search" and "run".
#include "framework/object/Context.h"
#include "framework/object/RootObjects.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/Method.h"
#include "framework/serialization/LinkObjectTranslator.h"
#include "framework/serialization/ListItemObjectTranslator.h"
#include "framework/serialization/ObjectLoader.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"

namespace {
bool isCreateFormat(const String& word) { return word == "json" || word == "text" || word == "xml"; }

// Decodes one new object from the value into the list or link field the cursor stands on.
template <class Translator>
String decodeInto(const RootObjects& root, StreamProvider* stream,
                  const String& format, Translator&& translator) {
  translator.setPeerDocument(true);
  Decoder::parse<StreamProvider*>(stream, &translator, format);
  const Object* created = translator.getCreatedInstance();
  translator.releaseUnreachedInstances(created, nullptr);
  return root.getNewObjectName(translator);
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
  String value = args[n - 1];
  const String& format = args[n - 2];
  bool hasFormat = isCreateFormat(format);
  StringStream stream(&value, 1024);
  Context context(parentObject);

  if (n == 4 && hasFormat) {
    Object* made = ObjectLoader::loadWithFormat(static_cast<StreamProvider*>(&stream), format, &context, true);
    if (!made) return appendCommandLine(result, String::format("failed to create object from \"%0\"", args[n - 1]));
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
    if (isList)
      result.append(decodeInto(*this, source, format,
                               ListItemObjectTranslator(holder, field, &context, int(data.getListItemIndex()))));
    else
      result.append(decodeInto(*this, source, format, LinkObjectTranslator(holder, field, &context)));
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
    if (list->removeIndex(field, data.getParent().getData(), int(index)) == STATUS_FAILURE)
      return VX_REPORT(STATUS_FAILURE, "list->removeIndex(field, data.getParent().getData(), index)");
    return STATUS_SUCCESS;
  }
  if (fieldType && fieldType->isLink()) {
    auto links = static_cast<const ReferencedItemBaseDescriptor*>(fieldType);
    void* link = field->getInstance(data.getParent().instance);
    Instance target = links->getReferencedItem(link);
    // The root holds the tree itself: destroying it from one of its own commands would pull
    // the registry out from under the caller.
    if (target.instance == static_cast<Object*>(this)) return STATUS_FAILURE;
    links->setInstance(link, nullptr);
    if (target.instance && target.descriptor) {
      static_cast<Object*>(target.instance)->unregisterFromRoot();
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
  for (Integer i = 0; i < signatures.getCount(); ++i) {
    Argument* argument = signatures[i] ? signatures[i]->createInstance() : nullptr;
    if (!argument) {
      complete = false;
      break;
    }
    argument->unserialize(args[3 + i]);
    arguments.pushBackItem(argument);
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
