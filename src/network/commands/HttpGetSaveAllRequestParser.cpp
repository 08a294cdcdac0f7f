#include "network/HttpServer.h"
#include "network/commands/HttpCommandRequestParsers.h"
#include "network/resources/ResourceRequest.h"

Status HttpGetSaveAllRequestParser::executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader*,
                                                   Writer* responseWriter, const String&, HttpLinkedObjectsMode,
                                                   const String&, const HttpUrlParams&, const String&, const String&,
                                                   bool enableAcceptedReply) {
  // Whoever saves every object registers "saveAll"; without one the registry's answer to an
  // unknown command is the reply.
  List<String> words;
  words.pushBackItem("saveAll");
  String result;
  Status status = ResourceRequest::run(*httpServer, words, result, responseWriter, enableAcceptedReply);
  return ResourceRequest::reply(responseWriter, HttpReplies::RESULT_NO_CACHE, status, result);
}
