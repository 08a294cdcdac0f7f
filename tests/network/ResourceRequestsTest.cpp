// The resource handlers called as the request parser calls them, on a running server: the
// words each request becomes, the bytes of each reply, and what no request may reach.
#include <atomic>
#include <chrono>
#include <future>

#include "framework/serialization/HtmlEncoder.h"
#include "network/ResourceServer.h"
#include "network/resources/HttpResourceRequestParsers.h"
#include "system/threads/Event.h"

namespace ResourceTest {
namespace {

using Mode = SerializerLinkedObjects::Type;

class ResourceRequests : public ResourceServer {
 protected:
  // One handler call: url as received (folder included), the path after the folder; the
  // bytes it wrote, and its status in *status.
  std::string call(HttpRequestHandler handler, const std::string& url, const std::string& format = "json",
                   const std::string& body = "", Mode mode = SerializerLinkedObjects::DONT_EXPORT,
                   const HttpUrlParams& params = HttpUrlParams(), bool acceptedReply = false, Status* status = nullptr) {
    std::string path = url.size() > 11 ? url.substr(11) : std::string();
    Writer writer;
    Status s = handler(server, nullptr, &writer, String(format.c_str()), mode, String(url.c_str()), params,
                       String(body.data(), int(body.size())), String(path.c_str()), acceptedReply);
    if (status) *status = s;
    return std::string(writer.getData().getBegin(), size_t(writer.getCount()));
  }
  std::string get(const std::string& url, const std::string& format = "json",
                  Mode mode = SerializerLinkedObjects::DONT_EXPORT) {
    return call(&HttpGetResourceRequestParser::executeRequest, url, format, "", mode);
  }
  // The reply the GET must give: the command's own text under the uncached head, a document
  // typed by its format.
  std::string expectedGet(const std::string& line, const std::string& format) {
    Status s;
    std::string reply = command(line, &s);
    if (s != STATUS_SUCCESS) return uncached("404 Not Found", reply);
    return uncached("200 OK", reply, format == "text" ? TEXT : format == "html" ? HTML : JSON);
  }
};

TEST_F(ResourceRequests, GetBecomesTheCommandOfItsUrl) {
  struct Case {
    const char* url;
    const char* format;
    Mode mode;
    std::string line;  // the command the request must run, with the object names in full
  } cases[] = {
      {"/resources", "json", SerializerLinkedObjects::DONT_EXPORT, "root json"},
      // "root" takes the mode word too, so a listing with linked objects is answered.
      {"/resources/", "json", SerializerLinkedObjects::EXPORT_LIST, "root json 1"},
      {"/resources/root/pump", "json_noversion", SerializerLinkedObjects::DONT_EXPORT, "get " + objectName("pump") + " / json_noversion"},
      {"/resources/root/pump/&gain/", "json_v1", SerializerLinkedObjects::DONT_EXPORT, "get " + objectName("pump") + " gain json_v1"},
      {"/resources/root/pump&ports/1", "json", SerializerLinkedObjects::DONT_EXPORT, "get " + objectName("pump") + " ports/1 json"},
      {"/resources/root/pump&ga%69n", "text", SerializerLinkedObjects::DONT_EXPORT, "get " + objectName("pump") + " gain text"},
      {"/resources/root/pump&peer", "json", SerializerLinkedObjects::EXPORT_INLINE, "get " + objectName("pump") + " peer json 2"},
      {"/resources/root/pump&name", "json", SerializerLinkedObjects::DONT_EXPORT, "get " + objectName("pump") + " name json"},
      {"/resources/root/nothing&gain", "json", SerializerLinkedObjects::DONT_EXPORT, "get " + objectName("nothing") + " gain json"},
      {"/resources/root/pump&nofield", "json", SerializerLinkedObjects::DONT_EXPORT, "get " + objectName("pump") + " nofield json"},
  };
  for (const Case& c : cases) {
    std::string reply = get(c.url, c.format, c.mode);
    EXPECT_EQ(reply, expectedGet(c.line, c.format)) << c.url;
    bool missing = c.line.find("nothing") != std::string::npos || c.line.find("nofield") != std::string::npos;
    EXPECT_EQ(reply.rfind(missing ? "HTTP/1.1 404 " : "HTTP/1.1 200 ", 0), 0u) << c.url;
  }
  // The failures carry the command interface's own texts.
  EXPECT_EQ(get("/resources/root/nothing&gain"),
            uncached("404 Not Found", "object not found: " + objectName("nothing") + "\n"));
  EXPECT_EQ(get("/resources/root/pump&nofield"), uncached("404 Not Found", "object field not found: nofield\n"));
}

// The HTML form is a page for an object; a field's value or a list comes as JSON, and the
// reply's type says which a client gets.
TEST_F(ResourceRequests, HtmlFormLabelsWhatItSends) {
  struct Case {
    const char* url;
    std::string line;
    const char* type;
  } cases[] = {
      {"/resources/root/pump", "get " + objectName("pump") + " / html", HTML},
      {"/resources/root/pump&gain", "get " + objectName("pump") + " gain html", JSON},
      {"/resources/root/pump&ports", "get " + objectName("pump") + " ports html", JSON},
  };
  for (const Case& c : cases) {
    Status s;
    const std::string body = command(c.line, &s);
    ASSERT_EQ(s, STATUS_SUCCESS) << c.line;
    EXPECT_EQ(get(c.url, "html"), uncached("200 OK", body, c.type)) << c.url;
  }
}

TEST_F(ResourceRequests, WritesChangeTheTreeAndReplyWithTheCommandText) {
  auto put = &HttpPutResourceRequestParser::executeRequest;
  auto post = &HttpPostResourceRequestParser::executeRequest;
  auto del = &HttpDeleteResourceRequestParser::executeRequest;
  auto patch = &HttpPatchResourceRequestParser::executeRequest;
  struct Case {
    HttpRequestHandler handler;
    const char* url;
    std::string body;
    std::string reply;
  } cases[] = {
      {put, "/resources/root/pump&gain", "2.5", plain("200 OK", "")},
      {post, "/resources/root/pump&ports", "native:5", plain("200 OK", "")},
      {del, "/resources/root/pump&ports/0", "", plain("200 OK", "")},
      {post, "/resources/root/pump", "json:{\"ObjServer::Pump\":{\"name\":\"made\",\"label\":\"new\"}}",
       plain("200 OK", objectName("pump/made"))},
      {patch, "/resources/root/calc!sum", "json:{\"List<String>\":[\"2\",\"3\",\"__output__\"]}", plain("200 OK", "0\n2>5\n")},
      // The versioned document works too; an escaped quote arrives as a plain quote.
      {patch, "/resources/root/vault!echo", "json:[{\"version\":2},{\"List<String>\":[\"say \\\"hi\\\"\",\"__output__\"]}]",
       plain("200 OK", "0\n1>8\n")},
      // A failing command answers 404 with its text.
      {put, "/resources/root/calc&nolevel", "5", plain("404 Not Found", "object field not found: nolevel\n", TEXT)},
      {del, "/resources/root/pump", "", plain("404 Not Found", "delete object isn't supported yet\n")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.handler, c.url, "html", c.body), c.reply) << c.url << " " << c.body;
  EXPECT_EQ(tree->pump->gain, 2.5);
  ASSERT_EQ(tree->pump->ports.getCount(), 2);
  EXPECT_EQ(tree->pump->ports[0], 2.0);
  EXPECT_EQ(tree->pump->ports[1], 5.0);
  EXPECT_EQ(text(vault->heard), "say \"hi\"");
  EXPECT_NE(root->getObject(Name(objectName("pump/made").c_str())), nullptr);
  // A UTF-8 body reaches the field in the local 8-bit set.
  EXPECT_EQ(call(put, "/resources/root/pump&label", "html", "caf\xC3\xA9"), plain("200 OK", ""));
  EXPECT_EQ(text(tree->pump->label), "caf\xE9");
}

TEST_F(ResourceRequests, RefusedRequestsRunNothing) {
  auto put = &HttpPutResourceRequestParser::executeRequest;
  auto post = &HttpPostResourceRequestParser::executeRequest;
  auto del = &HttpDeleteResourceRequestParser::executeRequest;
  auto patch = &HttpPatchResourceRequestParser::executeRequest;
  const std::string empty404 = plain("404 Not Found", "");
  const std::string sum = "json:{\"List<String>\":[\"2\",\"3\",\"__output__\"]}";
  struct Case {
    HttpRequestHandler handler;
    const char* url;
    std::string body;
    std::string reply;  // empty: the handler writes nothing and fails, so the connection answers 501
  } cases[] = {
      // Writes on the folder itself.
      {put, "/resources", "1", empty404},
      {post, "/resources/", "native:1", empty404},
      {del, "/resources", "", empty404},
      {patch, "/resources", sum, empty404},
      // Bodies without a kind the handler takes.
      {post, "/resources/root/pump&ports", "text:5", empty404},
      {post, "/resources/root/pump&ports", "5", empty404},
      {post, "/resources/root/pump&ports", "seventeen_letters:5", empty404},
      {patch, "/resources/root/calc!sum", "{\"List<String>\":[\"2\",\"3\",\"__output__\"]}", empty404},
      {patch, "/resources/root/calc!sum", "native:2", empty404},
      // Arguments that do not decode.
      {patch, "/resources/root/calc!sum", "json:{not a document", ""},
      {patch, "/resources/root/calc!sum", "xml:<List/>", ""},
      // Names that decode to control bytes never reach a command.
      {put, "/resources/root/pump&ga%0Ain", "7", empty404},
      {del, "/resources/root/pump%00&ports/0", "", empty404},
      {patch, "/resources/root/calc!s%0Dum", sum, empty404},
      // Members closed to peers, wherever the path reaches them.
      {put, "/resources/root/vault&secret", "taken", plain("404 Not Found", "method not found: secret\n")},
      {put, "/resources/root/vault&inner/depth", "9", plain("404 Not Found", "method not found: inner/depth\n")},
      {put, "/resources/root/vault", "{\"ResourceTest::Vault\":{\"secret\":\"taken\"}}", plain("404 Not Found", "method not found: \n")},
      {post, "/resources/root/vault&codes", "native:1", plain("404 Not Found", "method not found: codes\n")},
      {del, "/resources/root/vault&codes/0", "", plain("404 Not Found", "method not found: codes/0\n")},
      {patch, "/resources/root/vault!unlock", "json:{\"List<String>\":[\"__output__\"]}", plain("404 Not Found", "method not found: unlock\n")},
  };
  vault->codes.pushBackItem(4);
  for (const Case& c : cases) {
    Status status;
    std::string reply = call(c.handler, c.url, "html", c.body, SerializerLinkedObjects::DONT_EXPORT, HttpUrlParams(), false, &status);
    EXPECT_EQ(reply, c.reply) << c.url << " " << c.body;
    EXPECT_EQ(status, c.reply.empty() ? STATUS_FAILURE : STATUS_SUCCESS) << c.url << " " << c.body;
  }
  EXPECT_EQ(tree->pump->gain, 1.5);
  EXPECT_EQ(tree->pump->ports.getCount(), 2);
  EXPECT_EQ(tree->calc->values.getCount(), 3);
  EXPECT_EQ(text(vault->secret), "kept");
  EXPECT_EQ(vault->inner.depth, 3);
  EXPECT_EQ(vault->codes.getCount(), 1);
  EXPECT_EQ(vault->opened, 0);
  // The open members of the same object stay open.
  EXPECT_EQ(call(put, "/resources/root/vault&open", "html", "changed"), plain("200 OK", ""));
  EXPECT_EQ(call(patch, "/resources/root/vault!knock", "html", "json:{\"List<String>\":[\"__output__\"]}"),
            plain("200 OK", "0\n0>1\n"));
  EXPECT_EQ(text(vault->open), "changed");
}

// Holds the tree's command thread until released.
class Blocker : public DeferredDelegate {
 public:
  void exec() override {
    started = true;
    release.waitForSignal(-1);
    setCompleted();
  }
  std::atomic<bool> started{false};
  Event release;
};

TEST_F(ResourceRequests, NameIsAnsweredWhileTheCommandThreadIsBusy) {
  Blocker blocker;
  blocker.disableAutoDelete();
  ASSERT_TRUE(delegates.post(&blocker));
  for (int i = 0; i < 2000 && !blocker.started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(blocker.started);
  auto name = std::async(std::launch::async, [&] { return get("/resources/root/pump&name"); });
  auto gain = std::async(std::launch::async, [&] { return get("/resources/root/pump&gain"); });
  bool nameAnswered = name.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  bool gainWaited = gain.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
  blocker.release.setSignal();
  blocker.waitForComplete();
  EXPECT_TRUE(nameAnswered);
  EXPECT_TRUE(gainWaited);
  EXPECT_EQ(name.get(), expectedGet("get " + objectName("pump") + " name json", "json"));
  EXPECT_EQ(gain.get(), expectedGet("get " + objectName("pump") + " gain json", "json"));
}

TEST_F(ResourceRequests, AcceptedReplyGoesFirstOnlyWhenTheClientAllowsIt) {
  const std::string reply = expectedGet("get " + objectName("pump") + " gain json", "json");
  DeferredDelegates::hasSentAcceptedReply = true;
  auto getGain = [&](bool allowed) {
    return call(&HttpGetResourceRequestParser::executeRequest, "/resources/root/pump&gain", "json", "",
                SerializerLinkedObjects::DONT_EXPORT, HttpUrlParams(), allowed);
  };
  std::string allowed = getGain(true);
  std::string refused = getGain(false);
  DeferredDelegates::hasSentAcceptedReply = false;
  EXPECT_EQ(allowed, std::string(DeferredDelegate::ACCEPTED_REPLY) + reply);
  EXPECT_EQ(refused, reply);
}

// Line i (from 1) of a page.
std::string pageLine(const std::string& page, int i) {
  size_t from = 0;
  for (int n = 1; n < i && from != std::string::npos; ++n) from = page.find('\n', from) == std::string::npos ? std::string::npos : page.find('\n', from) + 1;
  if (from == std::string::npos) return std::string();
  return page.substr(from, page.find('\n', from) - from);
}

TEST_F(ResourceRequests, EditPageShowsTheReplyAsText) {
  const std::string hostile = "</textarea><script>document.title='owned'</script> & \"x\"";
  tree->pump->label = String(hostile.c_str());
  HttpUrlParams edit;
  edit.insertItem(String("edit"), String());
  struct Case {
    const char* url;
    const char* format;
    const char* status;
    std::string title;
    std::string line;  // the command whose text the page edits
  } cases[] = {
      {"/resources/root/pump&label", "json", "200 OK", objectName("pump") + " label", "get " + objectName("pump") + " label json"},
      {"/resources/root/pump", "text", "200 OK", objectName("pump"), "get " + objectName("pump") + " / text"},
      // A failed read still answers the page.
      {"/resources/root/nothing&x", "json", "404 Not Found", objectName("nothing") + " x", "get " + objectName("nothing") + " x json"},
      // A format word from the URL cannot leave its script string.
      {"/resources/root/pump&gain", "x');alert(1)//</script>", "200 OK", objectName("pump") + " gain",
       "get " + objectName("pump") + " gain x');alert(1)//</script>"},
  };
  for (const Case& c : cases) {
    std::string head_and_page = call(&HttpGetResourceRequestParser::executeRequest, c.url, c.format, "",
                                     SerializerLinkedObjects::DONT_EXPORT, edit);
    std::string edited = command(c.line);
    String page = String(edited.data(), int(edited.size()));
    HttpGetResourceRequestParser::writeAsEdit(String(c.title.c_str()), String(c.format), page);
    ASSERT_EQ(head_and_page, uncached(c.status, text(page), HTML)) << c.url;

    std::string html = text(page);
    std::string encoded = text(HtmlEncoder::encodeText(String(edited.data(), int(edited.size()))));
    EXPECT_EQ(pageLine(html, 3), "<TITLE>" + c.title + "</TITLE>") << c.url;
    EXPECT_NE(html.find("<H1>" + c.title + "</H1>"), std::string::npos) << c.url;
    EXPECT_NE(html.find("id=\"data\">" + encoded + "</TEXTAREA>"), std::string::npos) << c.url;
    EXPECT_EQ(html.find("<script>"), std::string::npos) << c.url;
    EXPECT_EQ(html.find("');alert"), std::string::npos) << c.url;
    // 81 lines, each ended by a line feed alone (the edited text may add its own).
    size_t lines = 0;
    for (char ch : html) lines += ch == '\n';
    size_t own = 0;
    for (char ch : edited) own += ch == '\n';
    EXPECT_EQ(lines - own, 81u) << c.url;
    EXPECT_EQ(html.find('\r') == std::string::npos, edited.find('\r') == std::string::npos) << c.url;
    EXPECT_EQ(html.rfind("</HTML>\n"), html.size() - 8) << c.url;
  }
}

TEST_F(ResourceRequests, DeferredGetAndPutActWhenRun) {
  F64 storage = 0;
  Vexa::StaticallyManagedInstance holder(&storage, sizeof storage);
  FunctorSlot read, write;
  String result;
  ASSERT_EQ(HttpGetResourceRequestParser::makeFunctor(server, "/resources/root/pump&gain", "root/pump&gain", holder, read,
                                                      result),
            STATUS_SUCCESS);
  ASSERT_EQ(HttpPutResourceRequestParser::makeFunctor(server, "/resources/root/pump&gain", "4.25", "root/pump&gain", write,
                                                      result),
            STATUS_SUCCESS);
  // Nothing happens before the functors run.
  EXPECT_EQ(tree->pump->gain, 1.5);
  {
    TScopedLock<Lock> hold(root->getLock());
    write->exec();
    read->exec();
  }
  EXPECT_EQ(tree->pump->gain, 4.25);
  ASSERT_NE(holder.getInstance().instance, nullptr);
  EXPECT_EQ(*static_cast<F64*>(holder.getInstance().instance), 4.25);

  // The bare folder names nothing to write, and a missing object makes no functor.
  FunctorSlot none;
  EXPECT_EQ(HttpPutResourceRequestParser::makeFunctor(server, "/resources", "1", "", none, result), STATUS_FAILURE);
  EXPECT_FALSE(none);
  EXPECT_EQ(HttpGetResourceRequestParser::makeFunctor(server, "/resources/root/nothing", "root/nothing", holder, none,
                                                      result),
            STATUS_FAILURE);
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace ResourceTest
