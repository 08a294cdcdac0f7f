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

// The lines of a file kept in data/commands.
std::vector<std::string> inputLines(const char* file) {
  std::ifstream in(std::string(VX_COMMAND_INPUTS_DIR) + "/" + file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
std::string inputBytes(const char* file) {
  std::ifstream in(std::string(VX_COMMAND_INPUTS_DIR) + "/" + file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::string run(const std::string& line) {
  String reply;
  Commands::run(String(line.c_str()), reply);
  return std::string(reply.get());
}

// A list of links to parts names "r/zz" before it exists (a placeholder), then a document makes
// "r/zz": an object of the links' class (or a derived one) resolves the link, one of another
// class leaves it empty, never read as a part.
TEST(CreateCommand, APlaceholderIsResolvedOnlyByAnObjectOfItsLinksClass) {
  const std::vector<std::string> lines = inputLines("cmd-typed-link-placeholder-other-type.txt");
  ASSERT_EQ(lines.size(), 3u);
  struct Case {
    std::string second;
    bool resolved;
  } cases[] = {
      {lines[1], false},  // an ObjServer::Pump
      {R"(create r json {"Shell::Gear":{"name":"zz","teeth":"7"}})", true},
      {R"(create r json {"Shell::Part":{"name":"zz","size":"7"}})", true},
  };
  (void)ObjServer::Pump::getClassDescriptor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    Shell::Tree tree;
    ASSERT_EQ(run(lines[0]), "r/c9");
    ASSERT_EQ(run(c.second), "r/zz");
    const auto* made = static_cast<const Shell::Calc*>(tree.root.getObject(Name("r/c9")));
    const Object* zz = tree.root.getObject(Name("r/zz"));
    ASSERT_NE(made, nullptr);
    ASSERT_NE(zz, nullptr);
    ASSERT_EQ(made->parts.getCount(), 1);
    EXPECT_EQ(made->parts[0].get(), c.resolved ? zz : nullptr);
    EXPECT_EQ(run(lines[2]).find("zz") != std::string::npos, c.resolved) << run(lines[2]);
  }
}

// The same two documents from a peer, as two POSTs on one connection.
TEST_F(CommandRequests, APeersPlaceholderIsNotResolvedByAnObjectOfAnotherClass) {
  Client client(port());
  ASSERT_TRUE(client.connected);
  client.send(inputBytes("http-typed-link-placeholder-other-type.http"));
  std::string body;
  EXPECT_EQ(client.readReply(&body).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(body, objectName("c9"));
  EXPECT_EQ(client.readReply(&body).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(body, objectName("zz"));
  EXPECT_EQ(client.readReply(&body).substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(body.find("zz"), std::string::npos) << body;
  const auto* made = static_cast<const Shell::Calc*>(object("c9"));
  ASSERT_NE(made, nullptr);
  ASSERT_NE(object("zz"), nullptr);
  ASSERT_EQ(made->parts.getCount(), 1);
  EXPECT_EQ(made->parts[0].get(), nullptr);
}

// "create" into a list of links (and into a link) with a document that holds a value and no
// object: refused with the reason; no entry is added and no placeholder stays registered.
TEST(CreateCommand, ADocumentThatHoldsNoObjectIsRefusedAndMakesNothing) {
  const std::vector<std::string> lines = inputLines("cmd-list-create-value-only.txt");
  ASSERT_EQ(lines.size(), 2u);
  const std::string document = lines[0].substr(lines[0].find('{'));
  struct Case {
    std::string field;
    std::string document;
    const char* leftName;  // the placeholder a name in the document would leave
  } cases[] = {
      {"parts", document, "r/calc/Shell::Part"},
      {"parts", R"({"a"})", "r/calc/a"},
      {"parts", "{a}", "r/calc/a"},
      {"parts", R"({"a":"b",})", "r/calc/a"},
      {"parts", R"({"label":"x"})", "r/calc/label"},
      {"parts", "{}", "r/calc/x"},
      {"peer", R"({"a"})", "r/calc/a"},
      {"peer", R"({"label":"x"})", "r/calc/label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + " " + c.document);
    Shell::Tree tree;
    const Object* peer = tree.calc->peer.get();
    const std::string before = run(lines[1]);
    ::LogCapture log(Log::ERROR);
    String reply;
    EXPECT_EQ(Commands::run(String(("create r/calc " + c.field + " json " + c.document).c_str()), reply),
              STATUS_FAILURE);
    EXPECT_EQ(std::string(reply.get()), "failed to create object from \"" + c.document + "\"\n");
    EXPECT_EQ(log.count("object"), 1) << "the reason";
    EXPECT_EQ(tree.calc->parts.getCount(), 1);
    EXPECT_EQ(tree.calc->parts[0].get(), tree.part);
    EXPECT_EQ(tree.calc->peer.get(), peer);
    EXPECT_EQ(tree.calc->label, "calc");
    EXPECT_EQ(tree.root.getObject(Name(c.leftName)), nullptr);
    EXPECT_EQ(run(lines[1]), before);
  }
}

// The edit page's "add" of a link: a document that names an object of the list's class adds a
// link to it (Gear derives from Part); a name of an object of another class adds nothing and is
// refused.
TEST(CreateCommand, ANameOfAnObjectOfTheListsClassAddsALinkToIt) {
  Shell::Tree tree;
  const Object* spare = tree.root.getObject(Name("r/spare"));
  ASSERT_NE(spare, nullptr);
  String reply;
  EXPECT_EQ(Commands::run(String(R"(create r/calc parts json {"@r/spare"})"), reply), STATUS_SUCCESS) << reply.get();
  ASSERT_EQ(tree.calc->parts.getCount(), 2);
  EXPECT_EQ(tree.calc->parts[1].get(), spare);
  EXPECT_EQ(Commands::run(String(R"(create r/calc parts json {"@r/gear1"})"), reply), STATUS_SUCCESS) << reply.get();
  ASSERT_EQ(tree.calc->parts.getCount(), 3);
  EXPECT_EQ(tree.calc->parts[2].get(), tree.gear);
  ::LogCapture log(Log::ERROR);
  EXPECT_EQ(Commands::run(String(R"(create r/calc parts json {"@r/calc"})"), reply), STATUS_FAILURE);
  EXPECT_EQ(tree.calc->parts.getCount(), 3);
}

// The same document from a peer: refused, and the list it was posted to is as it was.
TEST_F(CommandRequests, APeersDocumentThatHoldsNoObjectIsRefused) {
  Client client(port());
  ASSERT_TRUE(client.connected);
  const std::string before = client.request("GET", "/resources/root/calc&parts");
  client.send(inputBytes("http-list-create-value-only.http"));
  std::string body;
  EXPECT_EQ(client.readReply(&body).substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body, "failed to create object from \"{\"Shell::Part\":}\"\n");
  std::string head = client.readReply(&body);
  EXPECT_EQ(head + body, before);
  EXPECT_EQ(object("calc/Shell::Part"), nullptr);
}

}  // namespace
}  // namespace ResourceTest
