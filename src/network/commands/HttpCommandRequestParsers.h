#pragma once
// The folder "commands", which the browser pages of the object tree call: "edit" creates an
// object from the text an edit page sends, "saveall" runs the command "saveAll",
// "linkcandidates" lists the objects of a type as an HTML selection and "newinstance" answers
// the HTML form for a new object or list item of a type. args is what follows the command
// word and its "/"; for the last two its first segment is a percent-encoded type name. Each
// writes one reply and returns 0.
#include "network/HttpRequestParser.h"

class HttpPostEditRequestParser {
 public:
  static Status executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader* requestReader,
                               Writer* responseWriter, const String& requestedFormat,
                               HttpLinkedObjectsMode linkedObjectsMode, const String& url, const HttpUrlParams& urlParams,
                               const String& requestContent, const String& args, bool enableAcceptedReply);
};

class HttpGetSaveAllRequestParser {
 public:
  static Status executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader* requestReader,
                               Writer* responseWriter, const String& requestedFormat,
                               HttpLinkedObjectsMode linkedObjectsMode, const String& url, const HttpUrlParams& urlParams,
                               const String& requestContent, const String& args, bool enableAcceptedReply);
};

class HttpGetLinkCandidatesRequestParser {
 public:
  static Status executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader* requestReader,
                               Writer* responseWriter, const String& requestedFormat,
                               HttpLinkedObjectsMode linkedObjectsMode, const String& url, const HttpUrlParams& urlParams,
                               const String& requestContent, const String& args, bool enableAcceptedReply);
};

class HttpGetNewInstanceRequestParser {
 public:
  static Status executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader* requestReader,
                               Writer* responseWriter, const String& requestedFormat,
                               HttpLinkedObjectsMode linkedObjectsMode, const String& url, const HttpUrlParams& urlParams,
                               const String& requestContent, const String& args, bool enableAcceptedReply);
};
