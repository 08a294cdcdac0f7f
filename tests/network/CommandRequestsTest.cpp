// The type, file and command handlers on a running server: the words each request becomes,
// the bytes of each reply, the forms the page scripts read, and the documents from outside
// that may not take a name over.
#include <fstream>
#include <string>
#include <vector>

#include "framework/LogCapture.h"

#include "network/ResourceServer.h"
#include "network/commands/CommandRequest.h"
#include "network/commands/HttpCommandRequestParsers.h"
#include "network/types/HttpTypeRequestParsers.h"

namespace ResourceTest {
namespace {

// A holder of every kind of field a page can add to: texts, names, structures, links.
class Crate : public Object {
 public:
  struct Slot {
    I32 width = 1;
    static const Descriptor* getClassDescriptor() {
      return ClassDescriptorBuilder<Slot>::build("CommandTest::Slot", [](auto& b) { b.field("width", &Slot::width); });
    }
  };
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  List<String> notes;
  List<Name> names;
  List<Slot> slots;
  List<Link<Shell::Part>> parts;
  Link<Shell::Part> main;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Crate, Object>::build("CommandTest::Crate", [](auto& b) {
      b.field("notes", &Crate::notes);
      b.field("names", &Crate::names);
      b.field("slots", &Crate::slots);
      b.field("parts", &Crate::parts);
      b.field("main", &Crate::main);
    });
  }
};

// The new-instance forms: HTML fragments, cached a day.
std::string cacheable(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nServer: VexaHttpServer/1.0\r\n" + typeLine(body.empty() ? "" : HTML, body) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nCache-Control:max-age=86400\r\n\r\n" + body;
}

class CommandRequests : public ResourceServer {
 protected:
  void SetUp() override {
    ResourceServer::SetUp();
    (void)Crate::getClassDescriptor();
    (void)Shell::Gear::getClassDescriptor();
  }

  // One handler call with path as Part of the dispatch hands it (for "commands" the rest
  // after the command word); the bytes written, the status in *status.
  std::string call(HttpRequestHandler handler, const std::string& path, const std::string& body = "",
                   const std::string& format = "json", Status* status = nullptr) {
    Writer writer;
    Status s = handler(server, nullptr, &writer, String(format.c_str()), SerializerLinkedObjects::DONT_EXPORT,
                       String("/x"), HttpUrlParams(), String(body.data(), int(body.size())), String(path.c_str()), false);
    if (status) *status = s;
    return std::string(writer.getData().getBegin(), size_t(writer.getCount()));
  }
  std::string edit(const std::string& body) { return call(&HttpPostEditRequestParser::executeRequest, "", body); }
  std::string newInstance(const std::string& args) {
    return call(&HttpGetNewInstanceRequestParser::executeRequest, args);
  }
  const Object* object(const std::string& path) const { return root->getObject(Name(objectName(path).c_str())); }
};

TEST_F(CommandRequests, TypesAnswerTheTypeCommandWithItsNameDecoded) {
  auto types = &HttpGetTypesRequestParser::executeRequest;
  struct Case {
    const char* path;
    std::string line;  // the command the request must run
  } cases[] = {
      {"ObjServer::Pump", "type ObjServer::Pump json"},
      {"ObjServer%3A%3APump", "type ObjServer::Pump json"},
      {"ObjServer%3a%3aPump", "type ObjServer::Pump json"},
      {"List<F64>", "type List<F64> json"},
      {"List%3CF64%3E", "type List<F64> json"},
      // Only '%' and two hexadecimal digits is an escape; "/" stays in the name.
      {"Obj%zzServer", "type Obj%zzServer json"},
      {"List<A%2FB>", "type List<A/B> json"},
      {"Shell::Part/more", "type Shell::Part/more json"},
      {"Nope", "type Nope json"},
  };
  for (const Case& c : cases) {
    Status s;
    std::string reply = command(c.line, &s);
    EXPECT_EQ(call(types, c.path), s == STATUS_SUCCESS ? plain("200 OK", reply, JSON) : plain("404 Not Found", reply))
        << c.path;
  }
  EXPECT_EQ(call(types, "ObjServer%3A%3APump").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(call(types, "Nope"), plain("404 Not Found", "object not found: Nope\n"));
  EXPECT_EQ(call(types, "Obj%zzServer"), plain("404 Not Found", "object not found: Obj%zzServer\n"));
  // The format word reaches the command as the parser settled it.
  EXPECT_EQ(call(types, "Shell::Part", "", "json_noversion"),
            plain("200 OK", command("type Shell::Part json_noversion"), JSON));

  // No type: nothing written, and the connection answers for the failure.
  Status status;
  EXPECT_EQ(call(types, "", "", "json", &status), "");
  EXPECT_EQ(status, STATUS_FAILURE);
  // The file handler answers every request alike, whatever it carries.
  EXPECT_EQ(call(&HttpGetFileRequestParser::executeRequest, "default.htm", "abc", "json", &status),
            HttpReplies::NOT_FOUND);
  EXPECT_EQ(status, STATUS_SUCCESS);
}

TEST_F(CommandRequests, LinkCandidatesAreSortedOnceAndEncoded) {
  for (const char* name : {"zeta", "alpha", "a<b&\"c'"}) root->createChildObject<Shell::Part>(Name(name));
  root->createChildObject<Shell::Gear>(Name("gear"));
  auto candidates = [&](const std::string& args) { return call(&HttpGetLinkCandidatesRequestParser::executeRequest, args); };
  auto option = [&](const std::string& name) { return "<OPTION>" + objectName(name) + "</OPTION>"; };
  // Ordered by the names as stored; a derived class is a candidate too.
  const std::string parts = "<SELECT name=\"link_id\" id=\"link_id\"><OPTION>" + objectName("") +
                            "a&lt;b&amp;&quot;c&#39;</OPTION>" + option("alpha") + option("gear") + option("spare") +
                            option("zeta") + "</SELECT>";
  EXPECT_EQ(candidates("Shell::Part"), uncached("200 OK", parts, HTML));
  EXPECT_EQ(candidates("Shell%3A%3APart/ignored/rest"), uncached("200 OK", parts, HTML));
  EXPECT_EQ(candidates("Shell::Gear"),
            uncached("200 OK", "<SELECT name=\"link_id\" id=\"link_id\">" + option("gear") + "</SELECT>", HTML));
  // A type without objects has an empty selection; a failed search has no body at all.
  EXPECT_EQ(candidates("CommandTest::Crate"), uncached("200 OK", "<SELECT name=\"link_id\" id=\"link_id\"></SELECT>", HTML));
  EXPECT_EQ(candidates("Nope"), uncached("404 Not Found", ""));
  EXPECT_EQ(candidates(""), uncached("404 Not Found", ""));
}

TEST(CommandRequestText, TypeListsAreSortedWithoutDuplicatesUpToTheFirstEmptyLine) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"b\na\nb\n", {"a", "b"}},
      {"b\na\nb", {"a", "b"}},
      {"b\n\na\n", {"b"}},
      {"\na\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    CommandRequest::TypeList list;
    CommandRequest::readTypeList(c.text, list);
    std::vector<std::string> got;
    for (const String& s : list) got.push_back(text(s));
    EXPECT_EQ(got, c.names) << c.text;
  }
  struct Args {
    const char* args;
    const char* name;
  } args[] = {{"", ""}, {"T", "T"}, {"T/x/y", "T"}, {"/T", ""}, {"A%3A%3AB%2", "A::B%2"}};
  for (const Args& a : args) EXPECT_EQ(text(CommandRequest::typeNameOf(a.args)), a.name) << a.args;
}

TEST_F(CommandRequests, NewInstanceFormsFollowTheFieldType) {
  const std::string cells = "<TD width=\"5\">&nbsp;</TD><TD width=\"50%\">";
  auto input = [](int size) {
    return "<INPUT type=\"text\" name=\"new_data_0\" id=\"new_data_0\" value=\"\" size=\"" + std::to_string(size) +
           "\" onchange=\"set_text_modified('new_data_0','')\">";
  };
  auto nativeList = [&](int size) {
    return "<TABLE><TR><INPUT type=\"hidden\" name=\"new_data_format\" id=\"new_data_format\" value=\"native:??0?\">"
           "<TD align=\"right\" width=\"50%\">Value to add</TD>" +
           cells + input(size) + "</TD></TR></TABLE>";
  };
  // Every type derived from the one asked for, that one selected.
  auto objectForm = [&](const std::string& type, const std::vector<std::string>& types) {
    std::string form =
        "<TABLE><TR><INPUT type=\"hidden\" name=\"new_data_format\" id=\"new_data_format\" value=\"json:{ "
        "&quot;??1?&quot;: { &quot;name&quot;:&quot;??0?&quot; }}\"><INPUT type=\"hidden\" name=\"new_data_1\" "
        "id=\"new_data_1\" value=\"" +
        type + "\"><TD align=\"right\" width=\"50%\">Object type</TD>" + cells +
        "<SELECT name=\"type_id\" id=\"type_id\" "
        "onchange=\"document.getElementById('new_data_1').value=this.options[this.selectedIndex].text\">";
    for (const std::string& t : types) form += (t == type ? "<OPTION selected=\"selected\">" : "<OPTION>") + t + "</OPTION>";
    return form + "</SELECT></TD></TR><TR><TD align=\"right\" width=\"50%\">Object name</TD>" + cells + input(64) +
           "</TD></TR></TABLE>";
  };
  // A default item of a type that is not native (a Name is not).
  auto defaultItem = [&](const std::string& type) {
    return "<TABLE><TR><INPUT type=\"hidden\" id=\"new_data_format\" value=\"json:{ &quot;??0?&quot;: {}}\">"
           "<INPUT type=\"hidden\" id=\"new_data_0\" value=\"" +
           type + "\"><TD align=\"right\" width=\"50%\">Add in list default item of type \"" + type + "\"</TD>" + cells +
           "</TD></TR></TABLE>";
  };
  const std::string parts = objectForm("Shell::Part", {"Shell::Gear", "Shell::Part"});
  struct Case {
    const char* args;
    std::string reply;
  } cases[] = {
      {"List<F64>", cacheable("200 OK", nativeList(8))},
      {"List<I32>", cacheable("200 OK", nativeList(8))},
      {"List<String>", cacheable("200 OK", nativeList(64))},
      {"List<Name>", cacheable("200 OK", defaultItem("Name"))},
      {"List<CommandTest::Slot>", cacheable("200 OK", defaultItem("CommandTest::Slot"))},
      {"List%3CLink%3CShell%3A%3APart%3E%3E", cacheable("200 OK", parts)},
      {"Link<Shell::Part>", cacheable("200 OK", parts)},
      {"Shell::Part/anything", cacheable("200 OK", parts)},
      {"Shell::Gear", cacheable("200 OK", objectForm("Shell::Gear", {"Shell::Gear"}))},
      // Neither a link, a list nor an object type, or no type at all.
      {"F64", cacheable("404 Not Found", "")},
      {"CommandTest::Slot", cacheable("404 Not Found", "")},
      {"Nope", cacheable("404 Not Found", "")},
      {"", cacheable("404 Not Found", "")},
  };
  for (const Case& c : cases) EXPECT_EQ(newInstance(c.args), c.reply) << c.args;
}

TEST_F(CommandRequests, EditCreatesWhatTheDocumentDescribesInTheRoot) {
  struct Case {
    const char* what;
    std::string body;
    const char* name;  // the object made, under root
  } cases[] = {
      {"text", "text:VEXA-1.0 Object\nObjServer::Pump {\n  name=fromtext\n  label=typed\n}\n", "fromtext"},
      {"json", "json:{\"ObjServer::Pump\":{\"name\":\"fromjson\",\"label\":\"sent\"}}", "fromjson"},
      // A page served to a browser (no protocol header) posts its format word after the version rule.
      {"json_noversion from a browser's edit page",
       "json_noversion:{\"ObjServer::Pump\":{\"name\":\"frompage\",\"label\":\"paged\"}}", "frompage"},
      {"json with the zeros of a page buffer",
       "json:{\"Shell::Part\":{\"name\":\"zeroed\",\"size\":4}}" + std::string(3, '\0'), "zeroed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit(c.body), uncached("200 OK", objectName(c.name))) << c.what;
    EXPECT_NE(object(c.name), nullptr) << c.what;
  }
  EXPECT_EQ(text(static_cast<const ObjServer::Pump*>(object("fromtext"))->label), "typed");
  EXPECT_EQ(text(static_cast<const ObjServer::Pump*>(object("fromjson"))->label), "sent");
  EXPECT_EQ(text(static_cast<const ObjServer::Pump*>(object("frompage"))->label), "paged");
  EXPECT_EQ(static_cast<const Shell::Part*>(object("zeroed"))->size, 4);

  // Kinds that are not documents run nothing; a document that does not load is the
  // command's failure.
  Integer before = root->getItems().getCount();
  for (const char* body : {"native:1", "html:<b>x</b>", "{\"Shell::Part\":{\"name\":\"nokind\"}}", ""})
    EXPECT_EQ(edit(body), uncached("404 Not Found", "")) << body;
  for (const char* body : {"xml:<Shell::Part name=\"x\"/>", "json:{\"Shell::Part\":", "json:{\"Nope\":{}}"})
    EXPECT_EQ(edit(body).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << body;
  EXPECT_EQ(root->getItems().getCount(), before);
}

TEST_F(CommandRequests, OutsideDocumentsReplaceOnlyWhatOutsideDocumentsMade) {
  ASSERT_EQ(edit("json:{\"ObjServer::Pump\":{\"name\":\"made\",\"gain\":2}}"), uncached("200 OK", objectName("made")));
  Object* first = const_cast<Object*>(object("made"));
  ASSERT_NE(first, nullptr);
  const Object* calc = object("calc");
  const Object* pump = object("pump");
  struct Case {
    const char* what;
    std::string body;
  } refused[] = {
      {"the process's object of another class", "json:{\"ObjServer::Pump\":{\"name\":\"calc\"}}"},
      {"the process's object of the same class", "json:{\"ObjServer::Pump\":{\"name\":\"pump\",\"gain\":9}}"},
      {"by its full name", "json:{\"ObjServer::Pump\":{\"name\":\"" + objectName("pump") + "\"}}"},
      {"an outside object by another class", "json:{\"Shell::Part\":{\"name\":\"made\"}}"},
      {"in the text format", "text:VEXA-1.0 Object\nShell::Part {\n  name=calc\n}\n"},
      {"a class that takes the process's commands over", "json:{\"RootObjects\":{\"name\":\"second\"}}"},
  };
  for (const Case& c : refused) EXPECT_EQ(edit(c.body).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << c.what;
  EXPECT_EQ(object("calc"), calc);
  EXPECT_EQ(object("pump"), pump);
  EXPECT_EQ(object("made"), first);
  EXPECT_EQ(object("second"), nullptr);
  EXPECT_EQ(tree->pump->gain, 1.5);
  EXPECT_EQ(tree->pump->peer.get(), calc);

  // What outside input made, outside input may replace with an object of its class; the
  // links to the old one follow the new one.
  tree->pump->peer = first;
  ASSERT_EQ(edit("json:{\"ObjServer::Pump\":{\"name\":\"made\",\"gain\":4}}"), uncached("200 OK", objectName("made")));
  const Object* second = object("made");
  ASSERT_NE(second, first);
  EXPECT_EQ(static_cast<const ObjServer::Pump*>(second)->gain, 4.0);
  EXPECT_EQ(tree->pump->peer.get(), second);
  // The replaced object was the registry's alone and is gone (LeakSanitizer holds it).
}

TEST_F(CommandRequests, SaveAllAnswersWhatTheRegistryHasForIt) {
  Status s;
  std::string reply = command("saveAll", &s);
  EXPECT_EQ(s, STATUS_FAILURE);
  EXPECT_EQ(call(&HttpGetSaveAllRequestParser::executeRequest, ""), uncached("404 Not Found", reply));
  EXPECT_EQ(reply, "command not found: saveAll\n");
}

// The folders through real connections: the dispatch, the refusals of names and of
// changes asked for by another site.
TEST_F(CommandRequests, DispatchRefusesWhatNoHandlerShouldSee) {
  const std::string evil = "Origin: http://evil.example:" + std::to_string(port()) + "\r\n";
  const std::string own = "Referer: http://" + name + "/resources/root/pump\r\n";
  const std::string forbidden =
      "HTTP/1.1 403 Forbidden\r\nServer: VexaHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: "
      "0\r\nConnection: close\r\n\r\n";
  const std::string made = "json:{\"Shell::Part\":{\"name\":\"wired\"}}";
  const std::string blocked = "json:{\"Shell::Part\":{\"name\":\"blocked\"}}";
  struct Case {
    const char* method;
    std::string url;
    std::string headers;
    std::string body;
    std::string reply;
  } cases[] = {
      {"GET", "/types", "", "", HttpReplies::NOT_IMPLEMENTED},
      {"GET", "/types/", "", "", HttpReplies::NOT_IMPLEMENTED},
      {"GET", "/", "", "", HttpReplies::NOT_FOUND},
      {"GET", "/files/x", "", "", HttpReplies::NOT_FOUND},
      {"GET", "/types/Shell%3A%3APart?format=json", "", "", plain("200 OK", command("type Shell::Part json_noversion"), JSON)},
      // Control characters in a name never reach a command.
      {"GET", "/types/Shell::Part%0A", "", "", HttpReplies::NOT_FOUND},
      {"GET", "/commands/newinstance/Shell%00", "", "", HttpReplies::NOT_FOUND},
      {"GET", "/commands/linkcandidates/%1BShell::Part", "", "", HttpReplies::NOT_FOUND},
      {"GET", "/commands/saveall", own, "", uncached("404 Not Found", "command not found: saveAll\n")},
      {"GET", "/commands/saveall/x", evil, "", forbidden},
      {"POST", "/commands/edit/resources/root/pump", evil, blocked, forbidden},
      {"POST", "/commands/edit/resources/root/pump", own, made, uncached("200 OK", objectName("wired"))},
      {"GET", "/commands/edit/x", "", "", HttpReplies::NOT_IMPLEMENTED},
      {"POST", "/commands/saveall", "", "", HttpReplies::NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    Client client(port());
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.request(c.method, c.url, c.headers, c.body), c.reply) << c.method << " " << c.url << c.headers;
  }
  EXPECT_NE(object("wired"), nullptr);
  EXPECT_EQ(object("blocked"), nullptr);
}

// The "create" lines kept in data/commands: each makes an object that its document leaves
// without a name (under the root, and into a list of links). Nothing would own such an object:
// the command is refused with the reason, and nothing is made.
TEST(CreateCommand, AnObjectWithoutANameIsRefusedAndNothingIsMade) {
  Shell::Tree tree;
  (void)ObjServer::Pump::getClassDescriptor();
  for (const char* file : {"cmd-create-nameless-leak.txt", "cmd-create-list-nameless-leak.txt"}) {
    SCOPED_TRACE(file);
    std::ifstream in(std::string(VX_COMMAND_INPUTS_DIR) + "/" + file);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    const std::string document = line.substr(line.find('{'));
    const Integer parts = tree.calc->parts.getCount();
    ::LogCapture log(Log::ERROR);
    String reply;
    EXPECT_EQ(Commands::run(String(line.c_str()), reply), STATUS_FAILURE);
    EXPECT_EQ(std::string(reply.get()), "failed to create object from \"" + document + "\"\n");
    EXPECT_EQ(log.count("without a name"), 1);
    EXPECT_EQ(tree.calc->parts.getCount(), parts);
    String found;
    Commands::run(String("search type ObjServer::Pump"), found);
    EXPECT_EQ(std::string(found.get()), "");
    found.setEmpty();
    Commands::run(String("search type Shell::Part"), found);
    EXPECT_EQ(std::string(found.get()), "r/part1\nr/gear1\nr/spare\n");
  }
}

}  // namespace
}  // namespace ResourceTest
