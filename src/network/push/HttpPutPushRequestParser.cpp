#include "network/push/HttpPutPushRequestParser.h"

Mutex HttpPutPushRequestParser::mutex;

void HttpPutPushRequestParser::setMaxPayload(Natural) {}

Status HttpPutPushRequestParser::executeRequest(const Vexa::SharedPtr<HttpServer>&, TextReader*, Writer*,
                                                const String&, HttpLinkedObjectsMode, const String&,
                                                const HttpUrlParams&, const String&, const String&, bool) {
  return STATUS_FAILURE;
}
