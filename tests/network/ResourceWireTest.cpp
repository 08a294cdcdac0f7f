// The resource folder over real connections: each object-protocol version gives its JSON
// document version, the URL's format word wins over the header, writes are seen by the next
// read on the same connection, and curl's requests land as raw ones do.
#include <cstdio>
#include <thread>

#include "network/HttpRequestParser.h"
#include "network/ResourceServer.h"
#include "network/resources/HttpResourceRequestParsers.h"

namespace ResourceTest {
namespace {

class ResourceWire : public ResourceServer {};

TEST_F(ResourceWire, EachProtocolVersionReadsItsDocumentVersion) {
  struct Version {
    const char* protocol;
    const char* format;  // the serializer's word the version maps "json" to
    const char* marker;  // what the document's first line shows
  } versions[] = {
      {"1", "json_noversion", "{"},
      {"2", "json_v1", "[\r\n  {\"version\":1},"},
      {"3", "json", "[\r\n  {\"version\":2},"},
  };
  struct Form {
    const char* url;
    std::string words;  // the command's words before the format
  } forms[] = {
      {"/resources", "root"},
      {"/resources/root/pump", "get " + objectName("pump") + " /"},
      {"/resources/root/pump&gain", "get " + objectName("pump") + " gain"},
      {"/resources/root/pump&ports/1", "get " + objectName("pump") + " ports/1"},
      {"/resources/root/pump&name", "get " + objectName("pump") + " name"},
  };
  for (const Version& v : versions) {
    // The version is fixed by the first request of a connection; the others keep it.
    Client client(port());
    ASSERT_TRUE(client.connected);
    for (const Form& f : forms) {
      std::string expected = command(f.words + " " + v.format);
      std::string reply =
          client.request("GET", f.url, std::string("RodiZO-Protocol: ") + v.protocol + "\r\nRequested-Format: json\r\n");
      EXPECT_EQ(reply, uncached("200 OK", expected, JSON)) << f.url << " protocol " << v.protocol;
      EXPECT_EQ(expected.rfind(v.marker, 0), 0u) << f.url << " protocol " << v.protocol << ": " << expected;
      // The URL's format word overrides the header.
      reply = client.request("GET", std::string(f.url) + "?format=text", "Requested-Format: json\r\n");
      EXPECT_EQ(reply, uncached("200 OK", command(f.words + " text"), TEXT)) << f.url << " protocol " << v.protocol;
    }
  }
}

TEST_F(ResourceWire, WritesAreSeenOnTheSameConnection) {
  Client client(port());
  ASSERT_TRUE(client.connected);
  auto gainText = [&] { return client.request("GET", "/resources/root/pump&gain?format=text"); };
  EXPECT_EQ(client.request("PUT", "/resources/root/pump&gain", "", "7.25"), plain("200 OK", ""));
  EXPECT_EQ(gainText(), uncached("200 OK", command("get " + objectName("pump") + " gain text"), TEXT));
  EXPECT_EQ(tree->pump->gain, 7.25);
  EXPECT_EQ(client.request("POST", "/resources/root/pump&ports", "", "native:5"), plain("200 OK", ""));
  EXPECT_EQ(client.request("DELETE", "/resources/root/pump&ports/0"), plain("200 OK", ""));
  EXPECT_EQ(client.request("PATCH", "/resources/root/calc!sum", "", "json:{\"List<String>\":[\"2\",\"3\",\"__output__\"]}"),
            plain("200 OK", "0\n2>5\n"));
  // Arguments that do not decode get the connection's 501, and the connection goes on.
  EXPECT_EQ(client.request("PATCH", "/resources/root/calc!sum", "", "json:{not a document"), HttpReplies::NOT_IMPLEMENTED);
  EXPECT_EQ(client.request("GET", "/resources/root/nothing?format=json"),
            uncached("404 Not Found", "object not found: " + objectName("nothing") + "\n"));
  EXPECT_EQ(client.request("PUT", "/resources", "", "1"), plain("404 Not Found", ""));
  EXPECT_EQ(client.request("POST", "/resources/root/pump&ports", "", "text:6"), plain("404 Not Found", ""));
  ASSERT_EQ(tree->pump->ports.getCount(), 2);
  EXPECT_EQ(tree->pump->ports[0], 2.0);
  EXPECT_EQ(tree->pump->ports[1], 5.0);
}

// What a browser or curl needs to read a reply: the type of the document it asked for, a
// refusal of a format word no serializer knows, the reason a written value was refused, and an
// editor on a form its save can send back.
TEST_F(ResourceWire, RepliesSayWhatTheyHoldAndWhyARequestFailed) {
  const std::string gain = "get " + objectName("pump") + " gain ";
  auto editPage = [&](const std::string& format) {
    String page(command(gain + format).c_str());
    HttpGetResourceRequestParser::writeAsEdit(String((objectName("pump") + " gain").c_str()), String(format.c_str()), page);
    return uncached("200 OK", text(page), HTML);
  };
  const std::string unknown = "unknown format: bogus (known formats: html, json, json_noversion, json_v1, text)\n";
  const struct {
    const char* method;
    const char* url;
    const char* body;
    std::string reply;
  } cases[] = {
      {"GET", "/resources/root/pump&gain?format=json", "", uncached("200 OK", command(gain + "json_noversion"), JSON)},
      {"GET", "/resources/root/pump&gain?format=text", "", uncached("200 OK", command(gain + "text"), TEXT)},
      // The HTML form of a value is JSON (no page for it), labelled as what it is.
      {"GET", "/resources/root/pump&gain", "", uncached("200 OK", command(gain + "html"), JSON)},
      {"GET", "/resources/root/pump&gain?format=bogus", "",
       "HTTP/1.1 400 Bad Request\r\nServer: VexaHttpServer/1.0\r\nContent-Type: " + std::string(TEXT) +
           "\r\nContent-Length: " + std::to_string(unknown.size()) + "\r\n\r\n" + unknown},
      {"GET", "/types/ObjServer%3A%3APump?format=bogus", "",
       "HTTP/1.1 400 Bad Request\r\nServer: VexaHttpServer/1.0\r\nContent-Type: " + std::string(TEXT) +
           "\r\nContent-Length: " + std::to_string(unknown.size()) + "\r\n\r\n" + unknown},
      {"PUT", "/resources/root/pump&gain", "fast", plain("404 Not Found", "invalid value for gain (F64): \"fast\"\n", TEXT)},
      // The editor opens on the text form unless the URL names another one.
      {"GET", "/resources/root/pump&gain?edit=1", "", editPage("text")},
      {"GET", "/resources/root/pump&gain?format=json&edit=", "", editPage("json_noversion")},
      // The replies of the other methods are texts for the peer: a call's outputs, a reason.
      {"PATCH", "/resources/root/calc!sum", "json:{\"List<String>\":[\"2\",\"3\",\"__output__\"]}",
       plain("200 OK", "0\n2>5\n", TEXT)},
      {"POST", "/resources/root/pump&ports", "native:5", plain("200 OK", "")},
      {"DELETE", "/resources/root/nothing", "", plain("404 Not Found", "object not found: " + objectName("nothing") + "\n", TEXT)},
      {"GET", "/resources/root/nothing?format=json", "",
       uncached("404 Not Found", "object not found: " + objectName("nothing") + "\n", TEXT)},
  };
  Client client(port());
  ASSERT_TRUE(client.connected);
  for (const auto& c : cases)
    EXPECT_EQ(client.request(c.method, c.url, "", c.body), c.reply) << c.method << " " << c.url << " " << c.body;
  EXPECT_EQ(tree->pump->gain, 1.5);

  // A text names the character set its bytes are in: UTF-8 where they are, else the 8-bit set
  // the server stores what it is sent in (a PUT of UTF-8 "é" is kept as the one byte E9).
  ASSERT_EQ(client.request("PUT", "/resources/root/pump&label", "", "caf\xC3\xA9"), plain("200 OK", ""));
  const std::string stored = command("get " + objectName("pump") + " label text");
  ASSERT_NE(stored.find("caf\xE9"), std::string::npos) << stored;
  EXPECT_EQ(client.request("GET", "/resources/root/pump&label?format=text", "", ""),
            uncached("200 OK", stored, "text/plain; charset=iso-8859-1"));
  // A text the process itself holds in UTF-8 goes out as UTF-8.
  ASSERT_EQ(client.request("PATCH", "/resources/root/pump!echo", "", "json:{\"List<String>\":[\"caf\xC3\xA9\",\"__output__\"]}"),
            plain("200 OK", "0\n1>caf\xC3\xA9\n", TEXT));
}

// A command that shuts the server down while it is served (as a write of the root's state does)
// still gets its reply: the server stops taking requests, not answering the one it ran.
TEST_F(ResourceWire, TheCommandThatStopsTheServerIsAnswered) {
  std::thread stopper;
  vault->onKnock = [&] {
    stopper = std::thread([&] { server->shutdown(); });
    while (server->isRunning()) std::this_thread::yield();
  };
  Client client(port());
  ASSERT_TRUE(client.connected);
  EXPECT_EQ(client.request("PATCH", "/resources/root/vault!knock", "", "json:{\"List<String>\":[\"__output__\"]}"),
            plain("200 OK", "0\n0>1\n"));
  stopper.join();
  EXPECT_FALSE(server->isRunning());
}

// curl's bytes for a request, its reply read as it is (-i: head and body).
std::string curl(const std::string& arguments) {
  std::string out;
  FILE* pipe = ::popen(("curl -s -i --noproxy '*' --max-time 20 " + arguments).c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST_F(ResourceWire, CurlRequestsLandAsRawOnesDo) {
  const std::string base = "'http://" + name + "/resources/root/";
  EXPECT_EQ(curl("-X PATCH --data-binary 'json:{\"List<String>\":[\"4\",\"5\",\"__output__\"]}' " + base + "calc!sum'"),
            plain("200 OK", "0\n2>9\n"));
  EXPECT_EQ(curl("-X PUT --data-binary 'from curl' " + base + "pump&label'"), plain("200 OK", ""));
  EXPECT_EQ(text(tree->pump->label), "from curl");
  EXPECT_EQ(curl("-H 'Requested-Format: text' " + base + "pump&label'"),
            uncached("200 OK", command("get " + objectName("pump") + " label text"), TEXT));
  EXPECT_EQ(curl("-X PATCH --data-binary 'json:{\"List<String>\":[\"__output__\"]}' " + base + "vault!unlock'"),
            plain("404 Not Found", "method not found: unlock\n"));
  EXPECT_EQ(vault->opened, 0);
}

}  // namespace
}  // namespace ResourceTest
