#include "framework/serialization/HtmlEncoder.h"
#include "network/HttpServer.h"
#include "network/commands/CommandRequest.h"
#include "network/commands/HttpCommandRequestParsers.h"
#include "network/resources/ResourceRequest.h"

Status HttpGetLinkCandidatesRequestParser::executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader*,
                                                          Writer* responseWriter, const String&, HttpLinkedObjectsMode,
                                                          const String&, const HttpUrlParams&, const String&,
                                                          const String& args, bool enableAcceptedReply) {
  List<String> words;
  words.pushBackItem("search");
  words.pushBackItem("type");
  words.pushBackItem(CommandRequest::typeNameOf(args));
  String result;
  Status status = ResourceRequest::run(*httpServer, words, result, responseWriter, enableAcceptedReply);
  String body;
  if (status == STATUS_SUCCESS) {
    CommandRequest::TypeList names;
    CommandRequest::readTypeList(result, names);
    body.append("<SELECT name=\"link_id\" id=\"link_id\">");
    for (const String& name : names) body.append(String::format("<OPTION>%0</OPTION>", HtmlEncoder::encodeText(name)));
    body.append("</SELECT>");
  }
  return ResourceRequest::reply(responseWriter, HttpReplies::RESULT_NO_CACHE, status, body,
                                status == STATUS_SUCCESS ? HttpRequestParserHelper::contentTypeOf("html") : nullptr);
}
