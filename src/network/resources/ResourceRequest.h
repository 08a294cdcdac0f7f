#pragma once
// The steps every resource handler shares: naming the object a URL addresses, running the
// words on the tree's deferred-command thread and writing the reply. The command and type
// handlers reply through the same steps.
#include "network/HttpRequestParser.h"

class DeferredDelegates;
class Objects;

namespace ResourceRequest {

// What a request addresses: the object's full name (the server's name, then the URL's object
// part) and the element after the separator, both percent-decoded.
struct Target {
  String objectName;
  String element;
  // A name or element holding control bytes is never handed to a command.
  bool refused = false;
};
Target addressOf(const HttpServer& server, const String& url, char separator);

// Runs the words on the server's deferred-command thread and waits; with acceptedReply the
// writer is handed over so that a command about to block may answer 202 first.
Status run(const HttpServer& server, const List<String>& words, String& result, Writer* writer, bool acceptedReply);

// "200 OK" for success, "404 Not Found" for anything else.
const char* statusWords(Status status);
// The head of template (%0 the status words, %1 the body's byte count), then the body. The head
// names the content type after the server line: the one given, else text for a non-empty body;
// a text type's charset says what the bytes are (UTF-8, or else the server's 8-bit set).
Status reply(Writer* writer, const char* headTemplate, Status status, const String& body,
             const char* contentType = nullptr);
// The type of a command's document in the format word; null (no header) for a failure or an
// empty body.
const char* contentTypeOf(Status status, const String& format, const String& body);

// Whether a peer may write the element of the object (every field along its path; for the
// object itself, every field of its class). A missing object or field passes: the command
// then answers for it.
bool isRemotelyWritable(Objects* objects, const String& objectName, const String& element);
// Whether a peer may call the object's method; a missing object or method passes.
bool isRemotelyCallable(Objects* objects, const String& objectName, const String& method);
// The type a value for the element of the object (the object itself when empty) must convert
// to, by its class name; empty when the object or the element is not there.
String typeNameOf(Objects* objects, const String& objectName, const String& element);

// The refusal of a field or method that is not open to peers: 404 "method not found: <name>".
Status refuseNotRemote(Writer* writer, const String& name);

}  // namespace ResourceRequest
