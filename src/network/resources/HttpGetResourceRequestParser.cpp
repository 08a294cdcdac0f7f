#include <cstring>

#include "framework/object/RootObjects.h"
#include "framework/serialization/HtmlEncoder.h"
#include "network/HttpServer.h"
#include "network/resources/HttpResourceRequestParsers.h"
#include "network/resources/ResourceRequest.h"
#include "system/core/Commands.h"
#include "system/core/Log.h"
#include "system/text/Stringizer.h"

namespace {

const char* const SENTINEL = "\x01";

// The edit page: %0 the title, %1 the text to edit, %2 the format word sent back on save.
// "%%" stands for one '%' once the page is formatted. A save answers the full name of what it
// created, an object of this server: the opener goes to its path, on the origin the browser
// reached, since the address the server publishes in its names may be one it does not listen on.
const char* const EDIT_PAGE[] = {
    "<HTML>",
    "<HEAD>",
    "<TITLE>%0</TITLE>",
    "</HEAD>",
    "<STYLE type=\"text/css\">",
    "table {",
    "  border-collapse: collapse;",
    "  padding: 0px;",
    "  width: 100%%;",
    "  height: 100%%;",
    "}",
    "",
    "th {",
    "  height: 50px;",
    "}",
    "",
    "tbody {",
    "  height: 100%%;",
    "}",
    "",
    "tfoot {",
    "  height: 50px;",
    "}",
    ".text_edit {",
    "  width: 100%%;",
    "  height: 100%%;",
    "  word-wrap: normal;",
    "  overflow: auto;",
    "  resize: none;",
    "  display: block;",
    "}",
    "</STYLE>",
    "<SCRIPT type=\"text/javascript\">",
    "function execute(method,url,body)",
    "{",
    "  var xmlhttp = new XMLHttpRequest();",
    "  xmlhttp.onreadystatechange = function()",
    "  {",
    "    if (xmlhttp.readyState != 4) return;",
    "    if (xmlhttp.status == 200)",
    "    {",
    "      if (xmlhttp.responseText == \"\")",
    "        window.opener.location.reload();",
    "      else",
    "        window.opener.location = xmlhttp.responseText.replace(/^[^/]*/, \"\");",
    "      window.close();",
    "    }",
    "    else",
    "      alert(\"Error : (\" + xmlhttp.status + \") \" + xmlhttp.responseText);",
    "  };",
    "  xmlhttp.open(method, url, true);",
    "  if (body != null)",
    "    xmlhttp.send(body);",
    "  else",
    "    xmlhttp.send();",
    "}",
    "function save()",
    "{",
    "  execute(\"POST\", \"/commands/edit/\" + window.location.pathname, '%2' + \":\" + "
    "document.getElementById(\"data\").value);",
    "}",
    "</SCRIPT>",
    "<BODY>",
    "<DIV id=\"page\">",
    "<TABLE border=\"1\">",
    "<THEAD>",
    "<TR><TH colspan=\"3\"><H1>%0</H1></TH></TR>",
    "</THEAD>",
    "<TBODY>",
    "<TR style=\"height: 100%%\">",
    "<TD colspan=\"3\"><TEXTAREA class=\"text_edit\" name=\"data\" id=\"data\">%1</TEXTAREA></TD>",
    "</TR>",
    "<TR>",
    "<TD width=\"50%%\" align=\"right\"><INPUT type=\"button\" value=\"&nbsp;save&nbsp;\" onclick=\"save()\"></TD>",
    "<TD width=\"5\">&nbsp;</TD>",
    "<TD width=\"50%%\"><INPUT type=\"button\" value=\"cancel\" onclick=\"window.close()\"></TD>",
    "</TR>",
    "</TBODY>",
    "</TABLE>",
    "</DIV>",
    "</BODY>",
    "</HTML>",
    SENTINEL,
};
static_assert(sizeof(EDIT_PAGE) / sizeof(EDIT_PAGE[0]) == 81 + 1, "the edit page has 81 lines and its sentinel");

// Text for a single-quoted script string: everything but letters, digits, '_' and '-' as
// \xNN, so that a format word from the URL can neither end the string nor the script block.
String scriptStringText(const String& text) {
  String out;
  for (Integer i = 0; i < text.getCount(); ++i) {
    unsigned char c = static_cast<unsigned char>(text.get()[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (plain) {
      out.append(char(c));
    } else {
      const char* hex = "0123456789abcdef";
      char escaped[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
      out.append(escaped, 4);
    }
  }
  return out;
}

// "get" words without format and mode: "root" for the bare folder, else the object and the
// element ("/" for the object itself).
List<String> getWords(const ResourceRequest::Target& target, const String& path) {
  List<String> words;
  if (path.isEmpty()) {
    words.pushBackItem("root");
    return words;
  }
  words.pushBackItem("get");
  words.pushBackItem(target.objectName);
  words.pushBackItem(target.element.isEmpty() ? String("/") : target.element);
  return words;
}

}  // namespace

void HttpGetResourceRequestParser::prepareText(const char* const* items, String& script) {
  for (; items && std::strcmp(*items, SENTINEL) != 0; ++items) {
    script.append(*items);
    script.append("\n");
  }
}

void HttpGetResourceRequestParser::getEditPage(String& script) { prepareText(EDIT_PAGE, script); }

void HttpGetResourceRequestParser::writeAsEdit(const String& name, const String& format, String& result) {
  // Built once; a function-local static is safe when two connections ask at once.
  static const String skeleton = [] {
    String page;
    getEditPage(page);
    return page;
  }();
  result = String::format(skeleton.get(), HtmlEncoder::encodeText(name), HtmlEncoder::encodeText(result),
                          scriptStringText(format));
}

Status HttpGetResourceRequestParser::executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader*,
                                                    Writer* responseWriter, const String& requestedFormat,
                                                    HttpLinkedObjectsMode linkedObjectsMode, const String& url,
                                                    const HttpUrlParams& urlParams, const String&, const String& path,
                                                    bool enableAcceptedReply) {
  ResourceRequest::Target target = ResourceRequest::addressOf(*httpServer, url, '&');
  if (target.refused) return ResourceRequest::reply(responseWriter, HttpReplies::RESULT_NO_CACHE, STATUS_FAILURE, String());
  bool edit = urlParams.hasItem(String("edit"));
  // The editor shows what its save can create from: the page's own HTML form cannot be sent
  // back, so an edit without a format word of its own opens the text form.
  String format = edit && !urlParams.hasItem(String("format")) && requestedFormat == "html" ? String("text")
                                                                                               : requestedFormat;
  List<String> words = getWords(target, path);
  words.pushBackItem(format);
  if (linkedObjectsMode != SerializerLinkedObjects::DONT_EXPORT)
    words.pushBackItem(String::format("%0", int(linkedObjectsMode)));

  String result;
  Status status;
  // A name is answered by the process's registry at once: no wait for the tree's thread.
  if (!path.isEmpty() && target.element == "name")
    status = Commands::run(words, result);
  else
    status = ResourceRequest::run(*httpServer, words, result, responseWriter, enableAcceptedReply);

  const char* contentType = ResourceRequest::contentTypeOf(status, format, result);
  // The HTML form is a page for an object only; a list or a single value comes as JSON and
  // is labelled so.
  if (contentType && format == "html" && !result.beginsWith("<HTML>"))
    contentType = HttpRequestParserHelper::contentTypeOf("json");
  if (edit) {
    String title = target.objectName;
    if (!target.element.isEmpty()) {
      title.append(" ");
      title.append(target.element);
    }
    writeAsEdit(title, format, result);
    contentType = HttpRequestParserHelper::contentTypeOf("html");
  }
  return ResourceRequest::reply(responseWriter, HttpReplies::RESULT_NO_CACHE, status, result, contentType);
}

Status HttpGetResourceRequestParser::makeFunctor(const Vexa::SharedPtr<HttpServer>& httpServer, const String& url,
                                                 const String& path, Vexa::StaticallyManagedInstance& managedInstance,
                                                 FunctorSlot& f, String& result) {
  ResourceRequest::Target target = ResourceRequest::addressOf(*httpServer, url, '&');
  List<String> words = getWords(target, path);
  Objects* objects = httpServer->getObjects();
  auto* root = objects ? static_cast<RootObjects*>(objects->editAsObject(RootObjects::getClassDescriptor())) : nullptr;
  if (!root || target.refused) return VX_REPORT(STATUS_FAILURE, "root");
  return root->makeFunctorForGetCommand(words, f, managedInstance, result);
}
