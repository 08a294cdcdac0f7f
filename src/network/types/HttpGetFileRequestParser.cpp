#include "network/types/HttpTypeRequestParsers.h"

Status HttpGetFileRequestParser::executeRequest(const Vexa::SharedPtr<HttpServer>&, TextReader*,
                                                Writer* responseWriter, const String&, HttpLinkedObjectsMode,
                                                const String&, const HttpUrlParams&, const String&, const String&,
                                                bool) {
  responseWriter->writeItem(HttpReplies::NOT_FOUND);
  return STATUS_SUCCESS;
}
