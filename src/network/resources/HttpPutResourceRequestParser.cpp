#include "framework/object/RootObjects.h"
#include "network/HttpServer.h"
#include "network/resources/HttpResourceRequestParsers.h"
#include "network/resources/ResourceRequest.h"
#include "system/core/Log.h"

namespace {
// "set", the object, the element when there is one, the value in the local 8-bit set.
List<String> setWords(const ResourceRequest::Target& target, const String& requestContent) {
  List<String> words;
  words.pushBackItem("set");
  words.pushBackItem(target.objectName);
  if (!target.element.isEmpty()) words.pushBackItem(target.element);
  // The value may be as long as a body may be: one copy of it, converted where it stands.
  words.pushBackItem(String());
  String& value = words[words.getCount() - 1];
  value = requestContent;
  value.convertUt8toAnsi();
  return words;
}
}  // namespace

Status HttpPutResourceRequestParser::executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader*,
                                                    Writer* responseWriter, const String&, HttpLinkedObjectsMode,
                                                    const String& url, const HttpUrlParams&, const String& requestContent,
                                                    const String& path, bool enableAcceptedReply) {
  ResourceRequest::Target target = ResourceRequest::addressOf(*httpServer, url, '&');
  if (path.isEmpty() || target.refused)
    return ResourceRequest::reply(responseWriter, HttpReplies::RESULT, STATUS_FAILURE, String());
  if (!ResourceRequest::isRemotelyWritable(httpServer->getObjects(), target.objectName, target.element))
    return ResourceRequest::refuseNotRemote(responseWriter, target.element);
  String result;
  Status status =
      ResourceRequest::run(*httpServer, setWords(target, requestContent), result, responseWriter, enableAcceptedReply);
  // A value the field's type does not take fails without a word from the command.
  if (status != STATUS_SUCCESS && result.isEmpty()) {
    String type = ResourceRequest::typeNameOf(httpServer->getObjects(), target.objectName, target.element);
    String what = target.element.isEmpty() ? target.objectName : target.element;
    // The value as it was sent, shortened: a reason, not an echo of a whole document.
    String value = requestContent.getCount() > 80 ? requestContent.getSubString(0, 80) + "..." : requestContent;
    result = type.isEmpty() ? String::format("invalid value for %0: \"%1\"\n", what, value)
                            : String::format("invalid value for %0 (%1): \"%2\"\n", what, type, value);
  }
  return ResourceRequest::reply(responseWriter, HttpReplies::RESULT, status, result);
}

Status HttpPutResourceRequestParser::makeFunctor(const Vexa::SharedPtr<HttpServer>& httpServer, const String& url,
                                                 const String& requestContent, const String& path, FunctorSlot& f,
                                                 String& result) {
  f.reset();
  ResourceRequest::Target target = ResourceRequest::addressOf(*httpServer, url, '&');
  if (path.isEmpty() || target.refused) return STATUS_FAILURE;
  Objects* objects = httpServer->getObjects();
  auto* root = objects ? static_cast<RootObjects*>(objects->editAsObject(RootObjects::getClassDescriptor())) : nullptr;
  if (!root) return VX_REPORT(STATUS_FAILURE, "root");
  return root->makeFunctorForSetCommand(setWords(target, requestContent), f, result);
}
