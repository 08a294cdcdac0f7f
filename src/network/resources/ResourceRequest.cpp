#include "network/resources/ResourceRequest.h"

#include <cstring>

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

// Whether the bytes form UTF-8 (ASCII does). Values reach the tree through the server in the
// local 8-bit set, so a text may hold bytes that are not.
bool isUtf8(const String& body) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(body.get());
  const int n = body.getCount();
  for (int i = 0; i < n;) {
    const unsigned char c = s[i];
    const int len = c < 0x80 ? 1 : (c >> 5) == 6 && c >= 0xC2 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    for (int k = 1; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// The type as it is true of the body: a text type claims UTF-8 only for bytes that are UTF-8;
// others are the 8-bit characters the server stores.
const char* truthfulType(const char* type, const String& body) {
  if (!type || isUtf8(body)) return type;
  if (std::strcmp(type, "text/plain; charset=utf-8") == 0) return "text/plain; charset=iso-8859-1";
  if (std::strcmp(type, "text/html; charset=utf-8") == 0) return "text/html; charset=iso-8859-1";
  return type;
}
}  // namespace

const char* statusWords(Status status) { return status == STATUS_SUCCESS ? "200 OK" : "404 Not Found"; }

Status reply(Writer* writer, const char* headTemplate, Status status, const String& body, const char* contentType) {
  // A body without a type of its own is a text for the peer to read: a reason, a name, the
  // outputs of a call.
  if (!contentType && !body.isEmpty()) contentType = TEXT_TYPE;
  contentType = truthfulType(contentType, body);
  String head = String::format(headTemplate, statusWords(status), body.getCount());
  static const char SERVER_LINE[] = "Server: VexaHttpServer/1.0\r\n";
  int at = head.findIndexOfFirst(SERVER_LINE);
  if (contentType && at >= 0) {
    at += int(sizeof SERVER_LINE - 1);
    // The type's line goes in after the server's, straight into the writer.
    writer->writeItems(head.get(), at);
    writer->writeItem("Content-Type: ");
    writer->writeItem(contentType);
    writer->writeItem("\r\n");
    writer->writeItems(head.get() + at, head.getCount() - at);
  } else {
    writer->writeItem(head);
  }
  writer->writeItem(body);
  return STATUS_SUCCESS;
}

const char* contentTypeOf(Status status, const String& format, const String& body) {
  if (status != STATUS_SUCCESS || body.isEmpty()) return nullptr;
  // Only an object has a page: the html form of a field, a list or a value is its JSON
  // document, which carries what clients wrote and is labelled as the JSON it is, never as a
  // page a browser would run.
  if (format == "html" && !body.beginsWith("<HTML>")) return HttpRequestParserHelper::contentTypeOf("json");
  return HttpRequestParserHelper::contentTypeOf(format);
}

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
