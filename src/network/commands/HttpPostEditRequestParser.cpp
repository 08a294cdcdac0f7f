#include "network/HttpServer.h"
#include "network/commands/HttpCommandRequestParsers.h"
#include "network/resources/ResourceRequest.h"

Status HttpPostEditRequestParser::executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader*,
                                                 Writer* responseWriter, const String&, HttpLinkedObjectsMode,
                                                 const String&, const HttpUrlParams&, const String& requestContent,
                                                 const String&, bool enableAcceptedReply) {
  String kind, data;
  HttpRequestParserHelper::getContentAsSerializedData(requestContent, kind, data);
  // A page's text area may hand over its buffer with the terminating zeros.
  int n = data.getCount();
  while (n > 0 && data.get()[n - 1] == '\0') --n;
  if (n != data.getCount()) data.set(data.get(), n);
  // The edit page posts the format word it was served in: a browser sends no protocol header,
  // so a JSON page's word is "json_noversion" (or "json_v1"); all of them are read as JSON.
  if (kind == "json_noversion" || kind == "json_v1") kind = "json";
  if (kind != "json" && kind != "text" && kind != "xml")
    return ResourceRequest::reply(responseWriter, HttpReplies::RESULT_NO_CACHE, STATUS_FAILURE, String());

  // No name: the document says what it is and where it goes; the reply is its full name.
  List<String> words;
  words.pushBackItem("create");
  words.pushBackItem(String());
  words.pushBackItem(kind);
  data.convertUt8toAnsi();
  words.pushBackItem(data);
  String result;
  Status status = ResourceRequest::run(*httpServer, words, result, responseWriter, enableAcceptedReply);
  return ResourceRequest::reply(responseWriter, HttpReplies::RESULT_NO_CACHE, status, result);
}
