#include "network/RemoteCalls.h"

#include "framework/reflection/LinkDescriptor.h"
#include "system/text/Stringizer.h"

Status applyRunReply(const String& reply, const List<const Argument*>& arguments) {
  List<String> lines;
  reply.splitString('\n', lines);
  // The line feed that ends the reply starts no line of its own.
  if (!lines.isEmpty() && lines[lines.getCount() - 1].isEmpty() && !reply.isEmpty() &&
      reply.get()[reply.getCount() - 1] == '\n')
    lines.removeItemAt(lines.getCount() - 1);
  int status = STATUS_FAILURE;
  if (lines.isEmpty() || !stringToValue(lines[0], status)) status = STATUS_FAILURE;
  for (Integer i = 1; i < lines.getCount(); ++i) {
    const String& line = lines[i];
    const Integer mark = line.findIndexOfFirst('>');
    if (mark < 0) return STATUS_FAILURE;
    int index = -1;
    if (!stringToValue(line.getSubString(0, int(mark)), index) || index < 0 || index >= int(arguments.getCount()))
      return STATUS_FAILURE;
    if (const Argument* argument = arguments[index]) argument->unserialize(line.getSubString(int(mark) + 1));
  }
  return status;
}

void appendRequestText(const Argument* argument, List<String>& texts) {
  texts.pushBackItem(String());
  if (argument) argument->serialize(true, texts[texts.getCount() - 1]);
}

PushConnection* negotiatePushConnection(ObjectPtr::Interface& pointer, const String& field, const Descriptor* type) {
  const Name& fullName = pointer.getName();
  const String managerName = String::format("%0/resources/root/push_connections_manager", fullName.getOwnerName());
  ObjectRef manager(ObjectPtrsManager::getPointer(Name(managerName), ObjectPtrsManager::Protocol::ALL));
  if (!manager) return nullptr;
  ObjectPtr connection;
  unsigned int pushId = 0;
  Link<Descriptor> typeLink(const_cast<Descriptor*>(type));
  Status status = manager.call("openConnection", fullName, field, typeLink, &connection, &pushId);
  if (status == STATUS_FAILURE || !connection) return nullptr;
  return pointer.openPushConnection(connection, pushId, type);
}
