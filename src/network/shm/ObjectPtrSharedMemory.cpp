#include "network/shm/ObjectPtrSharedMemory.h"

#include "framework/reflection/Descriptors.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "network/RemoteCalls.h"
#include "network/shm/PushConnectionSharedMemory.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"

ObjectPtrSharedMemory::ObjectPtrSharedMemory(const Vexa::SharedPtr<SharedMemoryCommunication>& communication,
                                             const Name& fullName)
    : mFullName(fullName), mRemoteComm(communication) {}

ObjectPtrSharedMemory::~ObjectPtrSharedMemory() {
  // The share goes first: the last one disconnects both sides of the communication.
  mRemoteComm = Vexa::SharedPtr<SharedMemoryCommunication>();
}

// ---------------------------------------------------------------- fields

Status ObjectPtrSharedMemory::getRemoteValue(const String& field, const Instance& value) {
  if (!mRemoteComm) return STATUS_FAILURE;
  List<String> words;
  words.pushBackItem(String("get"));
  words.pushBackItem(mFullName.getFullName());
  // Sent also when empty: the peer counts the words.
  words.pushBackItem(field);
  String reply;
  if (mRemoteComm->getSharedMemoryClient().callCommand(words, reply) == STATUS_FAILURE) return STATUS_FAILURE;
  StringStream stream(&reply, 1024);
  return SingleValueLoader::load<JsonDecoder, StreamProvider*>(&stream, value);
}

Status ObjectPtrSharedMemory::setRemoteValue(const String& field, const Instance& value) {
  if (!mRemoteComm || !value.descriptor) return STATUS_FAILURE;
  String text;
  // Sent as the conversion left it: the peer judges the text.
  (void)value.descriptor->get(value, Instance(&text, getStringDescriptor()));
  List<String> words;
  words.pushBackItem(String("set"));
  words.pushBackItem(mFullName.getFullName());
  words.pushBackItem(field);
  words.pushBackItem(text);
  // NO_RESULT: the peer's own outcome never comes back.
  return mRemoteComm->getSharedMemoryClient().callCommand(words) == STATUS_FAILURE ? STATUS_FAILURE : STATUS_SUCCESS;
}

Status ObjectPtrSharedMemory::getValue(const String& field, const Instance& value) {
  if (getRemoteValue(field, value) == STATUS_FAILURE) return VX_REPORT(STATUS_FAILURE, "getRemoteValue(name, value)");
  return STATUS_SUCCESS;
}

Status ObjectPtrSharedMemory::setValue(const String& field, const Instance& value) {
  if (setRemoteValue(field, value) == STATUS_FAILURE) return VX_REPORT(STATUS_FAILURE, "setRemoteValue(name, value)");
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- methods

void ObjectPtrSharedMemory::serializeArgument(const Argument* argument, List<String>& texts) {
  appendRequestText(argument, texts);
}

void ObjectPtrSharedMemory::prepareArguments(const List<const Argument*>& arguments, List<String>& texts) {
  for (const Argument* argument : arguments) serializeArgument(argument, texts);
}

Status ObjectPtrSharedMemory::doRemoteCall(const String& method, const List<String>& argumentTexts, String& reply,
                                           bool asynchronous) {
  if (!mRemoteComm) return STATUS_FAILURE;
  List<String> words;
  words.pushBackItem(String("run"));
  words.pushBackItem(mFullName.getFullName());
  words.pushBackItem(method);
  for (const String& text : argumentTexts) words.pushBackItem(text);
  SharedMemoryClient& client = mRemoteComm->getSharedMemoryClient();
  const Status sent = asynchronous ? client.callCommand(words) : client.callCommand(words, reply);
  return sent == STATUS_FAILURE ? STATUS_FAILURE : STATUS_SUCCESS;
}

Status ObjectPtrSharedMemory::callMethod(const String& method, const List<const Argument*>& arguments) {
  List<String> texts;
  prepareArguments(arguments, texts);
  String reply;
  if (doRemoteCall(method, texts, reply, false) == STATUS_FAILURE) return STATUS_FAILURE;
  return applyRunReply(reply, arguments);
}

Status ObjectPtrSharedMemory::callMethodAsync(const String& method, const List<const Argument*>& arguments) {
  List<String> texts;
  prepareArguments(arguments, texts);
  String reply;
  (void)doRemoteCall(method, texts, reply, true);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- push connections

PushConnection* ObjectPtrSharedMemory::openPushConnection(const String& field, const Descriptor* type) {
  return negotiatePushConnection(*this, field, type);
}

PushConnection* ObjectPtrSharedMemory::openPushConnection(ObjectPtr connection, unsigned int pushId,
                                                          const Descriptor* type) {
  if (!connection || !mRemoteComm) return nullptr;
  // Every push connection to this peer writes through the one push side; a failure leaves
  // the connection the peer opened as it is.
  if (mRemoteComm->connectPushCommunication() == STATUS_FAILURE) return nullptr;
  return new PushConnectionSharedMemory(connection, pushId, mRemoteComm, type);
}

// ---------------------------------------------------------------- the rest

void ObjectPtrSharedMemory::selectInterface(ObjectPtr::SelectorInterface* selector) {
  if (selector) selector->onSharedMemory();
}
