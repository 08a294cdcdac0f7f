#pragma once
// The folder "resources": the REST face of the object tree. Each handler turns its request
// into one line of text-command words ("root", "get", "set", "create", "delete", "run"),
// runs it on the tree's deferred-command thread and writes one reply whose body is the
// command's text. The handlers keep no state; every call stands alone.
#include "framework/object/ManagedInstance.h"
#include "network/HttpRequestParser.h"

class HttpGetResourceRequestParser {
 public:
  static Status executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader* requestReader,
                               Writer* responseWriter, const String& requestedFormat,
                               HttpLinkedObjectsMode linkedObjectsMode, const String& url, const HttpUrlParams& urlParams,
                               const String& requestContent, const String& path, bool enableAcceptedReply);
  // The read the GET of url would do, as a functor to run later over managedInstance.
  static Status makeFunctor(const Vexa::SharedPtr<HttpServer>& httpServer, const String& url, const String& path,
                            Vexa::StaticallyManagedInstance& managedInstance, FunctorSlot& f, String& result);
  // Replaces result (the text to edit) by the edit page titled name that saves in format.
  static void writeAsEdit(const String& name, const String& format, String& result);
  // Appends the page's skeleton lines to script.
  static void getEditPage(String& script);
  // Appends each line of items and a line feed, up to the sentinel line "\x01".
  static void prepareText(const char* const* items, String& script);
};

class HttpPutResourceRequestParser {
 public:
  static Status executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader* requestReader,
                               Writer* responseWriter, const String& requestedFormat,
                               HttpLinkedObjectsMode linkedObjectsMode, const String& url, const HttpUrlParams& urlParams,
                               const String& requestContent, const String& path, bool enableAcceptedReply);
  // The write the PUT of requestContent on url would do, as a functor to run later.
  static Status makeFunctor(const Vexa::SharedPtr<HttpServer>& httpServer, const String& url,
                            const String& requestContent, const String& path, FunctorSlot& f, String& result);
};

class HttpPostResourceRequestParser {
 public:
  static Status executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader* requestReader,
                               Writer* responseWriter, const String& requestedFormat,
                               HttpLinkedObjectsMode linkedObjectsMode, const String& url, const HttpUrlParams& urlParams,
                               const String& requestContent, const String& path, bool enableAcceptedReply);
};

class HttpDeleteResourceRequestParser {
 public:
  static Status executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader* requestReader,
                               Writer* responseWriter, const String& requestedFormat,
                               HttpLinkedObjectsMode linkedObjectsMode, const String& url, const HttpUrlParams& urlParams,
                               const String& requestContent, const String& path, bool enableAcceptedReply);
};

class HttpPatchResourceRequestParser {
 public:
  static Status executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader* requestReader,
                               Writer* responseWriter, const String& requestedFormat,
                               HttpLinkedObjectsMode linkedObjectsMode, const String& url, const HttpUrlParams& urlParams,
                               const String& requestContent, const String& path, bool enableAcceptedReply);
};
