#include "network/resources/ResourceRequest.h"

#include "framework/object/DeferredCommands.h"
#include "framework/object/Objects.h"
#include "framework/reflection/FieldInstance.h"
#include "framework/reflection/Method.h"
#include "network/HttpServer.h"
#include "system/text/Stringizer.h"

namespace ResourceRequest {

Target addressOf(const HttpServer& server, const String& url, char separator) {
  Target target;
  String objectPart;
  HttpRequestParserHelper::getObjectAndElement(url, objectPart, target.element, separator);
  target.refused =
      HttpRequestParserHelper::hasControlBytes(objectPart) || HttpRequestParserHelper::hasControlBytes(target.element);
  target.objectName = server.getName();
  target.objectName.append(objectPart);
  return target;
}

Status run(const HttpServer& server, const List<String>& words, String& result, Writer* writer, bool acceptedReply) {
  return DeferredCommands::runForPeer(server.getDelegates(), words, result, acceptedReply ? writer : nullptr);
}

namespace {
// A reason written for the peer to read.
constexpr const char* TEXT_TYPE = "text/plain; charset=utf-8";
}  // namespace

const char* statusWords(Status status) { return status == STATUS_SUCCESS ? "200 OK" : "404 Not Found"; }

Status reply(Writer* writer, const char* headTemplate, Status status, const String& body, const char* contentType) {
  String head = String::format(headTemplate, statusWords(status), body.getCount());
  static const char SERVER_LINE[] = "Server: VexaHttpServer/1.0\r\n";
  int at = head.findIndexOfFirst(SERVER_LINE);
  if (contentType && at >= 0) {
    at += int(sizeof SERVER_LINE - 1);
    head = head.getSubString(0, at) + String::format("Content-Type: %0\r\n", contentType) +
           head.getSubString(at, head.getCount() - at);
  }
  writer->writeItem(head);
  writer->writeItem(body);
  return STATUS_SUCCESS;
}

const char* contentTypeOf(Status status, const String& format, const String& body) {
  return status == STATUS_SUCCESS && !body.isEmpty() ? HttpRequestParserHelper::contentTypeOf(format) : nullptr;
}

const char* textTypeOf(const String& body) { return body.isEmpty() ? nullptr : TEXT_TYPE; }

namespace {
bool fieldsWritable(const Descriptor* type) {
  for (Descriptor::Accessor i(type); !i.isAtEnd(); ++i)
    if (!(*i)->remoteWritable) return false;
  return true;
}
}  // namespace

bool isRemotelyWritable(Objects* objects, const String& objectName, const String& element) {
  if (!objects) return true;
  TScopedLock<Lock> hold(objects->getLock());
  const Object* object = objects->getObject(Name(objectName));
  if (!object) return true;
  if (element.isEmpty()) return fieldsWritable(object->getDescriptor());
  // Each step of the path: a closed structure keeps its members closed too.
  for (int end = 1; end <= element.getCount(); ++end) {
    if (end < element.getCount() && element.get()[end] != '/') continue;
    FieldInstance data(object);
    if (!data.moveToField(element.getSubString(0, end)) || !data.getField()) return true;
    if (!data.getField()->remoteWritable) return false;
  }
  return true;
}

String typeNameOf(Objects* objects, const String& objectName, const String& element) {
  if (!objects) return String();
  TScopedLock<Lock> hold(objects->getLock());
  const Object* object = objects->getObject(Name(objectName));
  if (!object) return String();
  if (element.isEmpty()) return object->getDescriptor()->getClassName();
  FieldInstance data(object);
  if (!data.moveToField(element) || !data.getInstance().descriptor) return String();
  return data.getInstance().descriptor->getClassName();
}

bool isRemotelyCallable(Objects* objects, const String& objectName, const String& method) {
  if (!objects) return true;
  TScopedLock<Lock> hold(objects->getLock());
  const Object* object = objects->getObject(Name(objectName));
  const Descriptor* type = object ? object->getDescriptor() : nullptr;
  const Method* found = type ? type->getMethod(method) : nullptr;
  return !found || found->remoteCallable;
}

Status refuseNotRemote(Writer* writer, const String& name) {
  return reply(writer, HttpReplies::RESULT, STATUS_FAILURE, String::format("method not found: %0\n", name));
}

}  // namespace ResourceRequest
