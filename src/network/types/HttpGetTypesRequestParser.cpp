#include "network/HttpServer.h"
#include "network/resources/ResourceRequest.h"
#include "network/types/HttpTypeRequestParsers.h"

Status HttpGetTypesRequestParser::executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader*,
                                                 Writer* responseWriter, const String& requestedFormat,
                                                 HttpLinkedObjectsMode, const String&, const HttpUrlParams&,
                                                 const String&, const String& path, bool enableAcceptedReply) {
  if (path.isEmpty()) return STATUS_FAILURE;
  // The whole path is the name: a type such as "List<A/B>" keeps its slashes.
  String typeName;
  HttpRequestParserHelper::decodeField(path, typeName);
  List<String> words;
  words.pushBackItem("type");
  words.pushBackItem(typeName);
  words.pushBackItem(requestedFormat);
  String result;
  Status status = ResourceRequest::run(*httpServer, words, result, responseWriter, enableAcceptedReply);
  return ResourceRequest::reply(responseWriter, HttpReplies::RESULT, status, result,
                                ResourceRequest::contentTypeOf(status, requestedFormat, result));
}
