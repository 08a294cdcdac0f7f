#include "framework/object/Context.h"
#include "framework/object/Objects.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "framework/serialization/Decoder.h"
#include "framework/serialization/InstanceTranslatorBase.h"
#include "network/HttpServer.h"
#include "network/resources/HttpResourceRequestParsers.h"
#include "network/resources/ResourceRequest.h"
#include "system/core/Log.h"
#include "system/io/Stream.h"

namespace {
// The server whose request this thread decodes: a stopping server ends the decoding.
thread_local const HttpServer* decodingFor = nullptr;
int serverStops() { return decodingFor && !decodingFor->isRunning() ? 1 : 0; }

// The arguments document decoded as a list of texts; null when it does not decode, with the
// reason when it made more than a document of its size may.
List<String>* decodeArguments(const HttpServer& server, String& data, const String& kind, String& refusal) {
  // The decoder finds the list's type by its name: it must be registered first.
  (void)DescriptorHelper<List<String>>::getDescriptor();
  StringStream stream(&data, 1024);
  Objects scratch;
  Context context(&scratch);
  InstanceTranslator<List<String>> translator(&context);
  translator.setOutsideInput(true);
  translator.setStopTest(serverStops);
  decodingFor = &server;
  Status parsed = Decoder::parse<StreamProvider*>(&stream, &translator, kind);
  decodingFor = nullptr;
  refusal = translator.getMadeLimitReason();
  const List<String>* created = parsed == STATUS_SUCCESS ? translator.getCreatedInstance() : nullptr;
  translator.releaseUnreachedInstances(created, &scratch);
  return const_cast<List<String>*>(created);
}

// An escaped quote of the document arrives as a plain quote.
String unescapeQuotes(const String& item) {
  String out;
  for (Integer i = 0; i < item.getCount(); ++i) {
    if (item.get()[i] == '\\' && i + 1 < item.getCount() && item.get()[i + 1] == '"') continue;
    out.append(item.get()[i]);
  }
  return out;
}
}  // namespace

Status HttpPatchResourceRequestParser::executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader*,
                                                      Writer* responseWriter, const String&, HttpLinkedObjectsMode,
                                                      const String& url, const HttpUrlParams&,
                                                      const String& requestContent, const String& path,
                                                      bool enableAcceptedReply) {
  String kind, data;
  HttpRequestParserHelper::getContentAsSerializedData(requestContent, kind, data);
  ResourceRequest::Target target = ResourceRequest::addressOf(*httpServer, url, '!');
  if ((kind != "json" && kind != "xml") || path.isEmpty() || target.refused)
    return ResourceRequest::reply(responseWriter, HttpReplies::RESULT, STATUS_FAILURE, String());
  if (!ResourceRequest::isRemotelyCallable(httpServer->getObjects(), target.objectName, target.element))
    return ResourceRequest::refuseNotRemote(responseWriter, target.element);

  String refusal;
  List<String>* arguments = decodeArguments(*httpServer, data, kind, refusal);
  if (!arguments && !refusal.isEmpty()) {
    refusal.append("\n");
    responseWriter->writeItem(
        String::format(HttpReplies::REFUSED_KEEP_OPEN, "413 Content Too Large", refusal.getCount(), refusal));
    return STATUS_SUCCESS;
  }
  if (!arguments) return VX_REPORT(STATUS_FAILURE, "arguments");
  List<String> words;
  words.pushBackItem("run");
  words.pushBackItem(target.objectName);
  words.pushBackItem(target.element);
  // Each argument moves into the words once unescaped: the texts are not held twice.
  for (String& item : *arguments) {
    words.pushBackItem(String());
    String unescaped = unescapeQuotes(item);
    item.clear();
    words[words.getCount() - 1].swap(unescaped);
  }
  DescriptorHelper<List<String>>::getDescriptor()->deleteInstance(arguments);

  String result;
  Status status = ResourceRequest::run(*httpServer, words, result, responseWriter, enableAcceptedReply);
  return ResourceRequest::reply(responseWriter, HttpReplies::RESULT, status, result);
}
