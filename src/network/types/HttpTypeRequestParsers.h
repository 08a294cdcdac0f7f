#pragma once
// The folders "types" and "files": a GET on "types" answers the description of a registered
// type through the type registry's "type" command; the server serves no files, so every GET
// on "files" gets the same empty 404.
#include "network/HttpRequestParser.h"

class HttpGetTypesRequestParser {
 public:
  // path is the type name, percent-encoded as received; "/" belongs to the name. An empty
  // path writes nothing and fails, so the connection answers 501.
  static Status executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader* requestReader,
                               Writer* responseWriter, const String& requestedFormat,
                               HttpLinkedObjectsMode linkedObjectsMode, const String& url, const HttpUrlParams& urlParams,
                               const String& requestContent, const String& path, bool enableAcceptedReply);
};

class HttpGetFileRequestParser {
 public:
  // The fixed "404 Not Found" with Content-Type text/html and no body; reads nothing.
  static Status executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader* requestReader,
                               Writer* responseWriter, const String& requestedFormat,
                               HttpLinkedObjectsMode linkedObjectsMode, const String& url, const HttpUrlParams& urlParams,
                               const String& requestContent, const String& args, bool enableAcceptedReply);
};
