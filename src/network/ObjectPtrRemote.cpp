#include "network/ObjectPtrRemote.h"

#include "framework/object/PushConnection.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/JsonFileFormat.h"
#include "framework/serialization/Serializer.h"
#include "network/PushConnectionRemote.h"
#include "network/RemoteCalls.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"

namespace {
constexpr const char* FILE_NAME = "ComponentCommon/Network/Remote/ObjectPtrRemote";

// A failed step of the wrappers, reported as the System library reports one.
Status reported(Status status, const char* expression, const char* signature, int line) {
  if (status == STATUS_FAILURE) return Log::report(STATUS_FAILURE, expression, signature, FILE_NAME, line, nullptr);
  return STATUS_SUCCESS;
}

String fieldPath(const String& objectPath, const String& field) { return String::format("%0&%1", objectPath, field); }

// The JSON flavour a server of the given version reads for a document of ours.
Serializer::Format::Type formatFor(HttpProtocol::Version version) {
  if (version <= HttpProtocol::V1) return Serializer::Format::JSON_NOVERSION;
  if (version == HttpProtocol::V2) return Serializer::Format::JSON_V1;
  return Serializer::Format::JSON;
}
}  // namespace

ObjectPtrRemote::ObjectPtrRemote(const Vexa::SharedPtr<RemoteCommunication>& communication, String objectPath,
                                 const Name& fullName)
    : mObjectPath(std::move(objectPath)), mFullName(fullName), mRemoteComm(communication) {}

ObjectPtrRemote::~ObjectPtrRemote() {
  // The share goes first: the last one closes the connections.
  mRemoteComm = Vexa::SharedPtr<RemoteCommunication>();
}

Status ObjectPtrRemote::send(const char* method, const String& path, SerializerLinkedObjects::Type mode,
                             const String* body, String& reply, bool logNotConnected) {
  if (!mRemoteComm) return STATUS_FAILURE;
  HttpClient& client = mRemoteComm->getHttpClient();
  if (!client.isConnected()) {
    if (logNotConnected) Log::error("sendCommand: not connected to destination");
    return STATUS_FAILURE;
  }
  HttpClient::SyncCommand command(&client);
  if (!body) return client.sendSyncCommand(command, String(method), path, mode, nullptr, 0, reply);
  String text(*body);
  StringStream stream(&text, 1024);
  return client.sendSyncCommand(command, String(method), path, mode, &stream, text.getCount(), reply);
}

// ---------------------------------------------------------------- fields

Status ObjectPtrRemote::getRemoteValue(const String& field, const Instance& value) {
  String reply;
  if (send("GET", fieldPath(mObjectPath, field), SerializerLinkedObjects::DONT_EXPORT, nullptr, reply, false) !=
      STATUS_SUCCESS)
    return STATUS_FAILURE;
  StringStream stream(&reply, 1024);
  return SingleValueLoader::load<JsonDecoder, StreamProvider*>(&stream, value);
}

Status ObjectPtrRemote::valueText(const Instance& value, String& text) {
  text.clear();
  if (!value.descriptor || !value.instance) return STATUS_FAILURE;
  const bool older = mRemoteComm && !HttpProtocol::getSkipProtocolCheck() &&
                     mRemoteComm->getHttpClient().getPrototolVersion() <= HttpProtocol::V1;
  // The encoder version is the thread's: put back what it was, which need not be the newest.
  const JsonFileFormat::Version previous = JsonFileFormat::getThreadEncoderVersionToUse();
  if (older) JsonFileFormat::forceThreadEncoderVersion(JsonFileFormat::V0);
  Status status = value.descriptor->get(value, Instance(&text, getStringDescriptor()));
  if (older) JsonFileFormat::forceThreadEncoderVersion(previous);
  return status;
}

Status ObjectPtrRemote::setRemoteValue(const String& field, const Instance& value) {
  String text;
  if (valueText(value, text) != STATUS_SUCCESS) return STATUS_FAILURE;
  String reply;
  return send("PUT", fieldPath(mObjectPath, field), SerializerLinkedObjects::DONT_EXPORT, &text, reply, true);
}

Status ObjectPtrRemote::insertRemoteItem(const String& field, const Instance& value) {
  String text;
  if (valueText(value, text) != STATUS_SUCCESS) return STATUS_FAILURE;
  text.prepend(value.descriptor->isNative() ? "native:" : "json:");
  String reply;
  return send("POST", fieldPath(mObjectPath, field), SerializerLinkedObjects::DONT_EXPORT, &text, reply, true);
}

Status ObjectPtrRemote::removeRemoteItem(const String& field) {
  String reply;
  return send("DELETE", fieldPath(mObjectPath, field), SerializerLinkedObjects::DONT_EXPORT, nullptr, reply, false);
}

Status ObjectPtrRemote::getValue(const String& field, const Instance& value) {
  return reported(getRemoteValue(field, value), "getRemoteValue(name, value)",
                  "Status ObjectPtrRemote::getValue(const String &, const Instance &)", 140);
}

Status ObjectPtrRemote::setValue(const String& field, const Instance& value) {
  return reported(setRemoteValue(field, value), "setRemoteValue(name, value)",
                  "Status ObjectPtrRemote::setValue(const String &, const Instance &)", 145);
}

Status ObjectPtrRemote::insertItem(const String& field, const Instance& value) {
  return reported(insertRemoteItem(field, value), "insertRemoteItem(name, value)",
                  "Status ObjectPtrRemote::insertItem(const String &, const Instance &)", 150);
}

Status ObjectPtrRemote::removeItem(const String& field) {
  return reported(removeRemoteItem(field), "removeRemoteItem(name)",
                  "Status ObjectPtrRemote::removeItem(const String &)", 155);
}

// ---------------------------------------------------------------- the whole object

Status ObjectPtrRemote::getCopyFromRemote(ObjectPtr* copy) {
  if (!copy) return STATUS_FAILURE;
  String reply;
  if (send("GET", mObjectPath, SerializerLinkedObjects::EXPORT_INLINE, nullptr, reply, false) != STATUS_SUCCESS)
    return STATUS_FAILURE;
  StringStream stream(&reply, 1024);
  const Object* object = InstanceLoader<Object>::loadFromStream<JsonDecoder>(&stream);
  // A reply that is no object is a failed copy, not an empty one.
  if (!object) return STATUS_FAILURE;
  *copy = ObjectPtr(object);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- methods

void ObjectPtrRemote::serializeArgument(const Argument* argument, List<String>& texts) {
  appendRequestText(argument, texts);
}

void ObjectPtrRemote::prepareArguments(const List<const Argument*>& arguments, List<String>& texts) {
  for (const Argument* argument : arguments) serializeArgument(argument, texts);
}

Status ObjectPtrRemote::doRemoteCall(const String& method, const List<String>& argumentTexts, String& reply, bool) {
  HttpProtocol::Version version = mRemoteComm ? mRemoteComm->getHttpClient().getPrototolVersion() : HttpProtocol::V3;
  Serializer serializer;
  serializer.setFormat(formatFor(version));
  serializer.setLinkedObjects(SerializerLinkedObjects::DONT_EXPORT);
  serializer.setNewLine(SerializerNewLine::LINUX);
  serializer.setIndentation(SerializerIndentation::NONE);
  String document;
  StringStream stream(&document, 1024);
  if (serializer.save(&argumentTexts, &stream, nullptr) != STATUS_SUCCESS) return STATUS_FAILURE;
  String body("json:");
  body.append(document);
  return send("PATCH", String::format("%0!%1", mObjectPath, method), SerializerLinkedObjects::DONT_EXPORT, &body,
              reply, true);
}

Status ObjectPtrRemote::callMethod(const String& method, const List<const Argument*>& arguments) {
  List<String> texts;
  prepareArguments(arguments, texts);
  String output;
  if (doRemoteCall(method, texts, output, true) != STATUS_SUCCESS) return STATUS_FAILURE;
  if (output.isEmpty())
    return Log::report(STATUS_FAILURE, "!output.isEmpty()",
                       "Status ObjectPtrRemote::callMethod(const String &, const List<const Argument *> &)",
                       FILE_NAME, 197, nullptr);
  return applyRunReply(output, arguments);
}

Status ObjectPtrRemote::callMethodAsync(const String& method, const List<const Argument*>& arguments) {
  List<String> texts;
  prepareArguments(arguments, texts);
  String reply;
  (void)doRemoteCall(method, texts, reply, false);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- push connections

PushConnection* ObjectPtrRemote::openPushConnection(const String& field, const Descriptor* type) {
  return negotiatePushConnection(*this, field, type);
}

PushConnection* ObjectPtrRemote::openPushConnection(ObjectPtr connection, unsigned int pushId, const Descriptor* type) {
  if (!connection || !mRemoteComm) return nullptr;
  // Every push connection to this host writes into the one channel, told apart by push id.
  if (mRemoteComm->connectPushCommunication() != STATUS_SUCCESS) return nullptr;
  return new PushConnectionRemote(connection, pushId, mRemoteComm, type);
}

// ---------------------------------------------------------------- the rest

void ObjectPtrRemote::selectInterface(ObjectPtr::SelectorInterface* selector) {
  if (selector) selector->onHttp();
}

void ObjectPtrRemote::setAskForRemoteToClose() {
  if (mRemoteComm) mRemoteComm->setAskForRemoteToClose();
}

void ObjectPtrRemote::askRemoteToClose() {
  if (mRemoteComm) mRemoteComm->askRemoteToClose();
}
