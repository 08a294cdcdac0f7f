#include "network/HttpServer.h"
#include "network/resources/HttpResourceRequestParsers.h"
#include "network/resources/ResourceRequest.h"

Status HttpPostResourceRequestParser::executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader*,
                                                     Writer* responseWriter, const String&, HttpLinkedObjectsMode,
                                                     const String& url, const HttpUrlParams&,
                                                     const String& requestContent, const String& path,
                                                     bool enableAcceptedReply) {
  String kind, data;
  HttpRequestParserHelper::getContentAsSerializedData(requestContent, kind, data);
  bool known = kind == "native" || kind == "json" || kind == "xml";
  ResourceRequest::Target target = ResourceRequest::addressOf(*httpServer, url, '&');
  if (!known || path.isEmpty() || target.refused)
    return ResourceRequest::reply(responseWriter, HttpReplies::RESULT, STATUS_FAILURE, String());
  // A new item or linked object changes the field it lands in.
  if (!target.element.isEmpty() &&
      !ResourceRequest::isRemotelyWritable(httpServer->getObjects(), target.objectName, target.element))
    return ResourceRequest::refuseNotRemote(responseWriter, target.element);

  List<String> words;
  words.pushBackItem("create");
  words.pushBackItem(target.objectName);
  if (!target.element.isEmpty()) words.pushBackItem(target.element);
  if (kind != "native") words.pushBackItem(kind);
  data.convertUt8toAnsi();
  // The document may be as long as a body may be: it moves into the words, uncopied.
  words.pushBackItem(String());
  words[words.getCount() - 1].swap(data);
  String result;
  Status status = ResourceRequest::run(*httpServer, words, result, responseWriter, enableAcceptedReply);
  return ResourceRequest::reply(responseWriter, HttpReplies::RESULT, status, result);
}
