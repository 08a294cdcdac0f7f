#include "network/HttpServer.h"
#include "network/resources/HttpResourceRequestParsers.h"
#include "network/resources/ResourceRequest.h"

Status HttpDeleteResourceRequestParser::executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader*,
                                                       Writer* responseWriter, const String&, HttpLinkedObjectsMode,
                                                       const String& url, const HttpUrlParams&, const String&,
                                                       const String& path, bool enableAcceptedReply) {
  ResourceRequest::Target target = ResourceRequest::addressOf(*httpServer, url, '&');
  if (path.isEmpty() || target.refused)
    return ResourceRequest::reply(responseWriter, HttpReplies::RESULT, STATUS_FAILURE, String());
  if (!target.element.isEmpty() &&
      !ResourceRequest::isRemotelyWritable(httpServer->getObjects(), target.objectName, target.element))
    return ResourceRequest::refuseNotRemote(responseWriter, target.element);

  List<String> words;
  words.pushBackItem("delete");
  words.pushBackItem(target.objectName);
  if (!target.element.isEmpty()) words.pushBackItem(target.element);
  String result;
  Status status = ResourceRequest::run(*httpServer, words, result, responseWriter, enableAcceptedReply);
  return ResourceRequest::reply(responseWriter, HttpReplies::RESULT, status, result);
}
