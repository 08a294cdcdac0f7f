#include "framework/serialization/HtmlEncoder.h"

#include "framework/object/Object.h"
#include "framework/object/ObjectLinkDescriptor.h"
#include "framework/reflection/Descriptors.h"
#include "framework/reflection/EnumDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListBasedDescriptor.h"
#include "framework/serialization/Serializer.h"
#include "system/core/Commands.h"
#include "system/text/Name.h"
#include "system/text/Stringizer.h"

namespace {

// Each line ends with a line feed once joined; the empty string ends the array.
const String CSS_LINES[] = {
    "body {",
    " height: 100%;",
    " font-family: \"Arial\";",
    "}",
    "#overlay {",
    " visibility: hidden;",
    " position: absolute;",
    " left: 0px;",
    " top: 0px;",
    " width: 100%;",
    " width: 100%;",
    " height: 100%;",
    " text-align: center;",
    " z-index: 1000;",
    " background: #aaa;",
    " -ms-filter:\"progid:DXImageTransform.Microsoft.Alpha(Opacity=90)\";",
    " filter: alpha(opacity=90);",
    " -moz-opacity:0.9;",
    " -khtml-opacity: 0.9;",
    " opacity: 0.9;",
    "}",
    "#box {",
    " width: 600px;",
    " margin: 100px auto;",
    " background-color: #fff;",
    " border: 3px solid #000;",
    " padding: 15px;",
    " text-align: center;",
    "}",
    "h1 {",
    " font-size: 32px;",
    "}",
    "h2 {",
    " font-size: 20px;",
    "}",
    "table {",
    " border-style: none;",
    " border-spacing: 3px;",
    "}",
    "table td {",
    " padding: 2px 4px;",
    "}",
    "",
};

// The page script. Names and types reach it already decoded from the handlers' string
// arguments; it percent-encodes what it puts into a URL and builds the dialog's confirm
// button as an element, so that no name is parsed as markup or script. The objects of the
// page's own server are addressed by path (page_url), so that the requests go where the
// browser reached the page: the address the server publishes in its names may be one it
// does not listen on (a server bound to loop-back names itself by the machine's LAN address).
const String SCRIPT_LINES[] = {
    "function url_path(text)",
    "{",
    " return String(text).split('/').map(encodeURIComponent).join('/');",
    "}",
    "function page_url(name)",
    "{",
    " var server=object_name.substring(0,object_name.indexOf('/')+1);",
    " if (server!='' && String(name).substring(0,server.length)==server) return String(name).substring(server.length-1);",
    " return 'http://'+name;",
    "}",
    "function field_url(field)",
    "{",
    " return page_url(object_name)+'&'+url_path(field);",
    "}",
    "function send(method,url,body,on_done)",
    "{",
    " var request=new XMLHttpRequest();",
    " xmlhttp=request;",
    " request.onreadystatechange=function()",
    " {",
    "  if (request.readyState==4) on_done(request.status,request.responseText);",
    " };",
    " request.open(method,url,true);",
    " if (body==null) request.send(); else request.send(body);",
    "}",
    "function checked(on_success)",
    "{",
    " return function(status,text)",
    " {",
    "  if (status==200) on_success(text);",
    "  else alert('Error : ('+status+') '+text);",
    " };",
    "}",
    "function execute_norefresh(method,url,body)",
    "{",
    " send(method,url,body,checked(function(text){}));",
    "}",
    "function execute(method,url,body)",
    "{",
    " send(method,url,body,checked(function(text)",
    " {",
    "  if (text=='') window.location.reload();",
    "  else window.location.href=page_url(text);",
    " }));",
    "}",
    "function set_text_modified(control,old_value)",
    "{",
    " var element=document.getElementById(control);",
    " element.style.backgroundColor=element.value!=old_value?'yellow':'';",
    "}",
    "function set_value(field,value)",
    "{",
    " execute('PUT',field_url(field),value);",
    "}",
    "function set_value_from_control(field,control)",
    "{",
    " set_value(field,document.getElementById(control).value);",
    "}",
    "function delete_item(field)",
    "{",
    " execute('DELETE',field_url(field),null);",
    "}",
    "function load_data(url)",
    "{",
    " send('GET',url,null,function(status,text)",
    " {",
    "  document.getElementById('data').innerHTML=status==200?text:'<B>Unable to determine how to add data</B>';",
    " });",
    "}",
    "function overlay(state)",
    "{",
    " document.getElementById('overlay').style.visibility=state==0?'hidden':'visible';",
    "}",
    "function cancel()",
    "{",
    " overlay(0);",
    " document.getElementById('data').innerHTML='Please wait...';",
    " document.getElementById('save_cell').innerHTML='';",
    "}",
    "function formatNewData(id,tag,value)",
    "{",
    " var element=document.getElementById(id);",
    " if (element) value=value.replace(tag,function(){return element.value;});",
    " return value;",
    "}",
    "function formatValue()",
    "{",
    " var value=document.getElementById('new_data_format').value;",
    " value=formatNewData('new_data_0','??0?',value);",
    " return formatNewData('new_data_1','??1?',value);",
    "}",
    "function open_dialog(command,type,label,action,name)",
    "{",
    " load_data('/commands/'+command+'/'+url_path(type));",
    " cancel();",
    " var button=document.createElement('input');",
    " button.type='button';",
    " button.name='savebutton';",
    " button.id='savebutton';",
    " button.value='\\u00a0'+label+'\\u00a0';",
    " button.onclick=function(){action(name);};",
    " document.getElementById('save_cell').appendChild(button);",
    " overlay(1);",
    "}",
    "function begin_add_new_listitem(name,type)",
    "{",
    " open_dialog('newinstance',type,'add',add_new_listitem,name);",
    "}",
    "function add_new_listitem(field)",
    "{",
    " execute('POST',field_url(field),formatValue());",
    "}",
    "function begin_set_link(name,type)",
    "{",
    " open_dialog('linkcandidates',type,'set',set_link,name);",
    "}",
    "function selected_link()",
    "{",
    " var list=document.getElementById('link_id');",
    " return list.options[list.selectedIndex].text;",
    "}",
    "function set_link(field)",
    "{",
    " set_value(field,selected_link());",
    "}",
    "function begin_add_new_link(name,type)",
    "{",
    " open_dialog('newinstance',type,'add',create_link,name);",
    "}",
    "function create_link(field)",
    "{",
    " execute('POST',field_url(field),formatValue());",
    "}",
    "function begin_add_link(name,type)",
    "{",
    " open_dialog('linkcandidates',type,'add',add_link,name);",
    "}",
    "function add_link(field)",
    "{",
    " execute('POST',field_url(field),'json:{'+JSON.stringify(selected_link())+' }');",
    "}",
    "function open_edit(format)",
    "{",
    " window.open(window.location.pathname+'?format='+format+'&edit=','',",
    "  'toolbar=0,menubar=0,resizable=1,scrollbars=0,width=800,height=600');",
    "}",
    "",
};

const char* const PAGE_TAIL =
    "<BR>"
    "<INPUT type=\"button\" name=\"edit_vexa\" value=\"open in vexa editor\" onclick=\"open_edit('text')\">"
    "&nbsp;"
    "<INPUT type=\"button\" name=\"edit_json\" value=\"open in json editor\" onclick=\"open_edit('json')\">"
    "<HR>"
    "<TABLE border=\"0\"><TR><TD><A href=\"/resources/root\">Root</A></TD>";

// Shown only where a "saveAll" command is registered: elsewhere the button could only fail.
const char* const PAGE_SAVE_ALL =
    "<TD><INPUT type=\"button\" name=\"save_all\" value=\"save all\" "
    "onclick=\"execute_norefresh('GET','/commands/saveall',null)\"></TD>";

const char* const PAGE_END =
    "</TR></TABLE>"
    "<DIV id=\"overlay\">\n"
    " <DIV id=\"box\">\n"
    "  <DIV id=\"data\">Please wait...</div>\n"
    "  <TABLE><TR height=\"5\"><TD colspan=\"3\">&nbsp;</TD></TR>"
    "<TR><TD width=\"50%\" align=\"right\" name=\"save_cell\" id=\"save_cell\"></TD><TD width=\"5\">&nbsp;</TD>"
    "<TD width=\"50%\"><INPUT type=\"button\" name=\"cancel_data\" value=\"cancel\" onclick=\"cancel()\">\n"
    "  </TD></TR></TABLE>\n"
    " </DIV>\n"
    "</DIV>"
    "\n</BODY>\n</HTML>\n";

String decimal(unsigned n) {
  String text;
  valueToString(n, text);
  return text;
}

bool isObjectLink(const Descriptor* d) {
  return d && d->isADescriptor(DescriptorHelper<ObjectsInternal::ObjectLink>::getDescriptor());
}

bool isLinkKind(const Descriptor* d) { return d->isLink() || isObjectLink(d); }

bool isStringKind(const Descriptor* d) { return d->isADescriptor(getStringDescriptor()); }

bool isNumberKind(const Descriptor* d) { return d->isNative() && d->isNumeric(); }

// A single-quoted argument of an inline handler.
void appendArgument(String& out, const String& text) { HtmlText::appendEscaped(out, HtmlText::escapeScriptString(text)); }

String controlName(const char* prefix, unsigned id) {
  String name(prefix);
  valueToString(id, name);
  return name;
}

// name="<control>" id="<control>"
void appendNameAndId(String& out, const String& control) {
  out.append(" name=\"");
  out.append(control);
  out.append("\" id=\"");
  out.append(control);
  out.append("\"");
}

// Colours the control while its text differs from the value the page was built with.
void appendChangeTracking(String& out, const String& control, const String& value) {
  out.append(" onchange=\"set_text_modified('");
  out.append(control);
  out.append("','");
  appendArgument(out, value);
  out.append("')\"");
}

// <INPUT type="button" name="<prefix><id>" value="<label>" onclick="<function>('<first>', '<second>')" />
// with second left out when null.
void appendButton(String& out, const char* prefix, unsigned id, const char* label, const char* function,
                  const String& first, const String* second) {
  out.append("<INPUT type=\"button\" name=\"");
  out.append(prefix);
  valueToString(id, out);
  out.append("\" value=\"");
  out.append(label);
  out.append("\" onclick=\"");
  out.append(function);
  out.append("('");
  appendArgument(out, first);
  if (second) {
    out.append("', '");
    appendArgument(out, *second);
  }
  out.append("')\" />");
}

}  // namespace

HtmlEncoder::HtmlEncoder(StreamProvider* stream, Serializer_Indentation indentation, Serializer_NewLine newLine)
    : Encoder(stream, indentation, newLine) {
  newLineStr = "\n";
}

HtmlEncoder::~HtmlEncoder() {
  for (LevelState* level : levels) delete level;
  levels.setEmpty();
}

String HtmlEncoder::getItemName(unsigned index) { return decimal(index); }

void HtmlEncoder::prepareText(const String* lines, String& out) {
  for (; lines && !lines->isEmpty(); ++lines) {
    out.append(*lines);
    out.append('\n');
  }
}

void HtmlEncoder::getCss(String& out) { prepareText(CSS_LINES, out); }

void HtmlEncoder::getJavaScript(String& out) { prepareText(SCRIPT_LINES, out); }

namespace {
// The joined lines, built on first use; a function-local static is initialised once even when
// two threads write their first pages together.
template <const String* LINES>
const String& compiled() {
  static const String text = [] {
    String joined;
    HtmlEncoder::prepareText(LINES, joined);
    return joined;
  }();
  return text;
}
}  // namespace

const String& HtmlEncoder::getCompiledCss() { return compiled<CSS_LINES>(); }

const String& HtmlEncoder::getCompiledScript() { return compiled<SCRIPT_LINES>(); }

void HtmlEncoder::writeCss() {
  writer.writeItem("<STYLE type=\"text/css\">\n");
  writer.writeItem(getCompiledCss());
  writer.writeItem("</STYLE>\n");
}

void HtmlEncoder::writeJavaScript(const Object* object) {
  if (!object) return;
  writer.writeItem("<SCRIPT type=\"text/javascript\">\n");
  writer.writeItem(getCompiledScript());
  // The name is used as a URL by the script: percent-encoded, then a safe string literal.
  line = "object_name='";
  line.append(HtmlText::escapeScriptString(encodeUrl(object->getName().getFullName())));
  line.append("';</SCRIPT>\n");
  writer.writeItem(line);
}

String HtmlEncoder::encodeUrl(const String& text) { return HtmlText::encodeUrlPath(Name(text).getFullName()); }

String HtmlEncoder::pageLink(const String& name, const String& pageObject) {
  String target = encodeUrl(name);
  String page = encodeUrl(pageObject);
  const int slash = page.findIndexOfFirst('/');
  if (slash > 0 && target.getCount() > slash && target.beginsWith(page.getSubString(0, slash + 1)))
    return target.getSubString(slash);
  return String("http://") + target;
}

String HtmlEncoder::getDescriptorLink(const Descriptor* descriptor) {
  if (!descriptor) return String();
  String base = descriptor->getName().getBaseName();
  String out("<a href=\"/types/");
  out.append(encodeUrl(base));
  out.append("\">");
  HtmlText::appendEscaped(out, base);
  out.append("</a>");
  return out;
}

String HtmlEncoder::getFieldName(const LevelState* level, const String& name, bool isListItem) {
  String item = isListItem && level && level->items >= 0 ? decimal(unsigned(level->items)) : name;
  if (!level || level->name.isEmpty()) return item;
  String path = level->name;
  path.append('/');
  path.append(item);
  return path;
}

void HtmlEncoder::writeBeginLine() { writer.writeItem("<TR>"); }

void HtmlEncoder::writeEndLine() { writer.writeItem("</TR>"); }

bool HtmlEncoder::writeStartDocument(const Instance& instance, const String&) {
  const Descriptor* objectType = Object::getClassDescriptor();
  if (instance.descriptor && instance.instance && instance.descriptor->isADescriptor(objectType)) {
    const Object* object = instance.get<Object>();
    pageObject = object->getName().getFullName();
    writer.writeItem("<HTML>\n");
    writeJavaScript(object);
    writeCss();
    writer.writeItem("<BODY>\n");
    line = "<H1>";
    HtmlText::appendEscaped(line, object->getName().getFullName());
    line.append("</H1>");
    writer.writeItem(line);
    return true;
  }
  // A list or a single value has no page: it is written as plain JSON on the same stream.
  if (StreamProvider* stream = writer.getStreamSource()) {
    writer.flushBuffer();
    Serializer json;
    json.setFormat(Serializer::Format::JSON_NOVERSION);
    json.save(instance,
              Serializer::makeEncoder(Serializer::Format::JSON_NOVERSION, stream, Serializer::Indentation::FULL,
                                      Serializer::NewLine::WINDOWS),
              nullptr);
  }
  return false;
}

void HtmlEncoder::writeEndDocument() {
  writer.writeItem(PAGE_TAIL);
  if (Commands::getCommands().find("saveAll")) writer.writeItem(PAGE_SAVE_ALL);
  writer.writeItem(PAGE_END);
}

void HtmlEncoder::writeObjectHeader(const String& name, const Descriptor* descriptor, bool, bool) {
  auto* level = new LevelState;
  line.setEmpty();
  if (LevelState* outer = innermost()) {
    line.append("<TR><TD valign=\"top\" align=\"right\">");
    line.append(getDescriptorLink(descriptor));
    line.append("</TD><TD valign=\"top\">");
    HtmlText::appendEscaped(line, name);
    line.append("</TD><TD>");
    level->name = getFieldName(outer, name, false);
    if (descriptor && descriptor->isArray()) level->items = 0;
  } else {
    // The walk names the top object by its class export name.
    line.append("<h2>");
    line.append(getDescriptorLink(Descriptors::get(name)));
    line.append("</h2>");
  }
  levels.pushBackItem(level);
  line.append("<TABLE border=\"1\">");
  writer.writeItem(line);
}

void HtmlEncoder::writeObjectFooter(const String& name, const Descriptor* descriptor, bool isList, bool) {
  if (isList && !descriptor) return;
  writer.writeItem("</TABLE>");
  if (levels.isEmpty()) return;
  delete innermost();
  levels.popBackItem();
  if (levels.isEmpty()) return;
  writer.writeItem("</TD><TD valign=\"top\">");
  if (descriptor && descriptor->isArray()) {
    const Descriptor* item = static_cast<const ListBasedDescriptor*>(descriptor)->child;
    if (item && item->isLink())
      writeUpdatableListLink(name, static_cast<const LinkBasedDescriptor*>(item));
    else if (item && !isObjectLink(item))
      writeUpdatableListItem(name, descriptor);
  } else {
    writer.writeItem("&nbsp;");
  }
  writer.writeItem("</TD></TR>");
}

String HtmlEncoder::linkDisplay(const String& value, const Descriptor* target) const {
  if (target && target->isADescriptor(Descriptor::getClassDescriptor()))
    return getDescriptorLink(Descriptors::get(value));
  if (value.isEmpty()) return "{null}";
  String out("<a href=\"");
  out.append(pageLink(value, pageObject));
  out.append("\">");
  HtmlText::appendEscaped(out, value);
  out.append("</a>");
  return out;
}

void HtmlEncoder::writeFieldValue(const String& name, const String& value, const Descriptor* descriptor,
                                  bool isListItem) {
  if (!descriptor) return;
  LevelState* level = innermost();
  String path = level ? getFieldName(level, name, isListItem) : name;
  writer.writeItem("<TR>");
  if (!isListItem) {
    line = "<TD align=\"right\">";
    line.append(getDescriptorLink(descriptor));
    line.append("</TD><TD>");
    HtmlText::appendEscaped(line, name);
    line.append("</TD><TD>");
    writer.writeItem(line);
  } else {
    writer.writeItem("<TD>");
  }
  if (isLinkKind(descriptor)) {
    const Descriptor* target = descriptor->isLink() ? static_cast<const ReferencedItemBaseDescriptor*>(descriptor)->child
                                                    : Object::getClassDescriptor();
    String display = linkDisplay(value, target);
    if (!isListItem)
      writeLinkField(path, value, display, target);
    else if (descriptor->isLink())
      writeLinkListItem(path, value, display, target);
    else
      writeReadOnlyListItem(path, value, display);
  } else if (isListItem) {
    if (isStringKind(descriptor))
      writeWritableListItem(path, value, descriptor, 64);
    else if (isNumberKind(descriptor))
      writeWritableListItem(path, value, descriptor, 8);
    else
      writeReadOnlyListItem(path, value, encodeText(value));
  } else if (isStringKind(descriptor)) {
    writeWritableField(path, value, descriptor, 64, getNextControlId());
  } else if (descriptor->isEnum()) {
    writeWritableEnumField(path, value, descriptor, 20, getNextControlId());
  } else if (isNumberKind(descriptor)) {
    writeWritableField(path, value, descriptor, 8, getNextControlId());
  } else {
    writer.writeItem(encodeText(value));
  }
  if (isListItem && level) ++level->items;
  writer.writeItem("</TD></TR>");
}

void HtmlEncoder::writeWritableField(const String& name, const String& value, const Descriptor* descriptor, int size,
                                     unsigned id) {
  if (!descriptor) return;
  String control = controlName("tb", id);
  line = "<INPUT type=\"text\"";
  appendNameAndId(line, control);
  line.append(" value=\"");
  HtmlText::appendEscaped(line, value);
  line.append("\" size=\"");
  valueToString(size, line);
  line.append("\"");
  appendChangeTracking(line, control, value);
  line.append(" /></TD><TD>");
  appendButton(line, "sb", id, "set", "set_value_from_control", name, &control);
  writer.writeItem(line);
}

void HtmlEncoder::writeWritableField(const String& name, const String& value, const Descriptor* descriptor,
                                     int size) {
  if (!descriptor) return;
  unsigned id = getNextControlId();
  if (descriptor->isEnum())
    writeWritableEnumField(name, value, descriptor, size, id);
  else
    writeWritableField(name, value, descriptor, size, id);
}

void HtmlEncoder::writeWritableEnumField(const String& name, const String& value, const Descriptor* descriptor, int,
                                         unsigned id) {
  if (!descriptor) return;
  String control = controlName("cb", id);
  line = "<SELECT";
  appendNameAndId(line, control);
  appendChangeTracking(line, control, value);
  line.append(">");
  if (descriptor->isEnum()) {
    for (const BaseEnumDescriptor::EnumItem& item : static_cast<const BaseEnumDescriptor*>(descriptor)->getItems()) {
      line.append(item.text == value ? "<OPTION selected value=\"" : "<OPTION value=\"");
      HtmlText::appendEscaped(line, item.text);
      line.append("\">");
      HtmlText::appendEscaped(line, item.text);
      line.append("&nbsp;&nbsp;&nbsp;</OPTION>");
    }
  }
  line.append("</SELECT></TD><TD>");
  appendButton(line, "sb", id, "set", "set_value_from_control", name, &control);
  writer.writeItem(line);
}

void HtmlEncoder::writeWritableListItem(const String& name, const String& value, const Descriptor* descriptor,
                                        int size) {
  unsigned id = getNextControlId();
  writeWritableField(name, value, descriptor, size, id);
  line = "&nbsp;";
  appendButton(line, "db", id, "delete", "delete_item", name, nullptr);
  writer.writeItem(line);
}

void HtmlEncoder::writeLinkControls(const String& name, const String& display, const Descriptor* target,
                                    bool listItem) {
  if (!target) return;
  unsigned id = getNextControlId();
  String type = target->getClassExportName();
  line = display;
  line.append("</TD><TD>");
  appendButton(line, "eb", id, "edit", "begin_set_link", name, &type);
  line.append("&nbsp;");
  String empty;
  appendButton(line, "cb", id, "clear", "set_value", name, &empty);
  line.append("&nbsp;");
  if (listItem)
    appendButton(line, "db", id, "delete", "delete_item", name, nullptr);
  else
    appendButton(line, "nb", id, "new", "begin_add_new_link", name, &type);
  writer.writeItem(line);
}

void HtmlEncoder::writeLinkField(const String& name, const String&, const String& display, const Descriptor* target) {
  writeLinkControls(name, display, target, false);
}

void HtmlEncoder::writeLinkListItem(const String& name, const String&, const String& display,
                                    const Descriptor* target) {
  writeLinkControls(name, display, target, true);
}

void HtmlEncoder::writeReadOnlyListItem(const String&, const String&, const String& display) {
  writer.writeItem(display);
}

void HtmlEncoder::writeUpdatableListLink(const String& name, const LinkBasedDescriptor* itemDescriptor) {
  if (!itemDescriptor) return;
  unsigned id = getNextControlId();
  // The list's path, as the value buttons send it, so that a nested list is addressed too.
  String path = getFieldName(innermost(), name, false);
  String linked = itemDescriptor->child ? itemDescriptor->child->getClassExportName() : String();
  String itemType = itemDescriptor->getClassExportName();
  line.setEmpty();
  appendButton(line, "nb", id, "add", "begin_add_link", path, &linked);
  line.append("&nbsp;");
  appendButton(line, "nb", id, "new", "begin_add_new_listitem", path, &itemType);
  writer.writeItem(line);
}

void HtmlEncoder::writeUpdatableListItem(const String& name, const Descriptor* listDescriptor) {
  if (!listDescriptor) return;
  unsigned id = getNextControlId();
  String path = getFieldName(innermost(), name, false);
  String type = listDescriptor->getClassExportName();
  line.setEmpty();
  appendButton(line, "b", id, "add", "begin_add_new_listitem", path, &type);
  writer.writeItem(line);
}
