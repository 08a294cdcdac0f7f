#include "framework/object/Object.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListBasedDescriptor.h"
#include "framework/serialization/HtmlEncoder.h"
#include "network/HttpServer.h"
#include "network/commands/CommandRequest.h"
#include "network/commands/HttpCommandRequestParsers.h"
#include "network/resources/ResourceRequest.h"

namespace {

enum class Form { NONE, LIST, OBJECT };

const char* const LABEL_CELL = "<TD align=\"right\" width=\"50%\">";
const char* const SPACER_CELL = "<TD width=\"5\">&nbsp;</TD>";
const char* const VALUE_CELL = "<TD width=\"50%\">";

// The type the form creates: a link's target, a list's item (a list of links: their
// target), or an object type itself.
Form resolve(const Descriptor*& type) {
  auto referenced = [](const Descriptor* link) { return static_cast<const ReferencedItemBaseDescriptor*>(link)->child; };
  if (type->isLink()) {
    type = referenced(type);
    return type ? Form::OBJECT : Form::NONE;
  }
  if (type->isArray()) {
    const Descriptor* item = static_cast<const ListBasedDescriptor*>(type)->child;
    if (item && item->isLink()) {
      type = referenced(item);
      return type ? Form::OBJECT : Form::NONE;
    }
    type = item;
    return type ? Form::LIST : Form::NONE;
  }
  return type->isADescriptor(Object::getClassDescriptor()) ? Form::OBJECT : Form::NONE;
}

void row(String& body, const char* label, const String& value) {
  body.append(LABEL_CELL);
  body.append(label);
  body.append("</TD>");
  body.append(SPACER_CELL);
  body.append(VALUE_CELL);
  body.append(value);
  body.append("</TD>");
}

String textInput(int size) {
  return String::format(
      "<INPUT type=\"text\" name=\"new_data_0\" id=\"new_data_0\" value=\"\" size=\"%0\" "
      "onchange=\"set_text_modified('new_data_0','')\">",
      size);
}

void listForm(String& body, const Descriptor* item, const String& typeName) {
  if (item->isNative()) {
    body.append("<INPUT type=\"hidden\" name=\"new_data_format\" id=\"new_data_format\" value=\"native:??0?\">");
    bool text = item->isA<String>() || item->isA<Name>();
    row(body, "Value to add", textInput(text ? 64 : 8));
    return;
  }
  body.append(String::format("<INPUT type=\"hidden\" id=\"new_data_format\" value=\"%0\">",
                             HtmlEncoder::encodeText("json:{ \"??0?\": {}}")));
  body.append(String::format("<INPUT type=\"hidden\" id=\"new_data_0\" value=\"%0\">", HtmlEncoder::encodeText(typeName)));
  body.append(LABEL_CELL);
  body.append(String::format("Add in list default item of type \"%0\"", HtmlEncoder::encodeText(typeName)));
  body.append("</TD>");
  body.append(SPACER_CELL);
  body.append(VALUE_CELL);
  body.append("</TD>");
}

void objectForm(const HttpServer& server, String& body, const String& typeName, Writer* writer, bool acceptedReply) {
  List<String> words;
  words.pushBackItem("type_search");
  words.pushBackItem(typeName);
  String result;
  // Without the derived types there is nothing to choose from: the table stays empty.
  if (ResourceRequest::run(server, words, result, writer, acceptedReply) != STATUS_SUCCESS) return;
  CommandRequest::TypeList types;
  CommandRequest::readTypeList(result, types);
  body.append(String::format("<INPUT type=\"hidden\" name=\"new_data_format\" id=\"new_data_format\" value=\"%0\">",
                             HtmlEncoder::encodeText("json:{ \"??1?\": { \"name\":\"??0?\" }}")));
  body.append(String::format("<INPUT type=\"hidden\" name=\"new_data_1\" id=\"new_data_1\" value=\"%0\">",
                             HtmlEncoder::encodeText(typeName)));
  String select(
      "<SELECT name=\"type_id\" id=\"type_id\" "
      "onchange=\"document.getElementById('new_data_1').value=this.options[this.selectedIndex].text\">");
  for (const String& type : types)
    select.append(String::format("<OPTION%1>%0</OPTION>", HtmlEncoder::encodeText(type),
                                 type == typeName ? " selected=\"selected\"" : ""));
  select.append("</SELECT>");
  row(body, "Object type", select);
  body.append("</TR><TR>");
  row(body, "Object name", textInput(64));
}

}  // namespace

Status HttpGetNewInstanceRequestParser::executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader*,
                                                       Writer* responseWriter, const String&, HttpLinkedObjectsMode,
                                                       const String&, const HttpUrlParams&, const String&,
                                                       const String& args, bool enableAcceptedReply) {
  const Descriptor* type = Descriptors::get(CommandRequest::typeNameOf(args));
  Form form = type ? resolve(type) : Form::NONE;
  if (form == Form::NONE)
    return ResourceRequest::reply(responseWriter, HttpReplies::RESULT_CACHE_DAY, STATUS_FAILURE, String());
  String typeName = type->getClassName();
  String body("<TABLE><TR>");
  if (form == Form::LIST)
    listForm(body, type, typeName);
  else
    objectForm(*httpServer, body, typeName, responseWriter, enableAcceptedReply);
  body.append("</TR></TABLE>");
  return ResourceRequest::reply(responseWriter, HttpReplies::RESULT_CACHE_DAY, STATUS_SUCCESS, body,
                                HttpRequestParserHelper::contentTypeOf("html"));
}
