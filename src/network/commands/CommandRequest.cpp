#include "network/commands/CommandRequest.h"

#include "network/HttpRequestParser.h"

namespace CommandRequest {

String typeNameOf(const String& args) {
  List<String> segments;
  args.splitString('/', segments);
  String name;
  if (segments.getCount() > 0) HttpRequestParserHelper::decodeField(segments[0], name);
  return name;
}

void readTypeList(const String& text, TypeList& list) {
  for (int at = 0; at >= 0 && at < text.getCount();) {
    String line;
    at = text.parseUntil(at, '\n', line);
    if (line.isEmpty()) break;
    list.insertItem(line);
  }
}

}  // namespace CommandRequest
