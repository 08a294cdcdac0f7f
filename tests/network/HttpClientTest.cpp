// The object client against a recording peer that stores the bytes it receives and answers
// from a scenario, and against a hostile server of the test's own: request heads byte for byte,
// reply parsing (also of replies no server of ours writes), negotiation, resends, the Lock
// refusal and the close request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "ClientPeers.h"
#include "SilentListener.h"
#include "framework/object/PeerWait.h"
#include "framework/object/DeferredDelegates.h"
#include "network/HttpClient.h"
#include "system/threads/Lock.h"

namespace {

using clienttest::DROP;
using clienttest::LogCapture;
using clienttest::ok;
using clienttest::RecordingPeer;
using clienttest::Reply;

const String kHost("127.0.0.1");
// Long enough for a busy machine; tests never wait for it unless a reply is lost.
constexpr int kTimeOutMs = 20000;
const std::string kRefused =
    "HTTP/1.1 426 Upgrade Required\r\nServer: VexaHttpServer/1.0\r\nContent-Length: 0\r\n\r\n";
std::string protocolInfo(int minimum, int maximum) {
  return ok("Supported protocol versions\nminimum:" + std::to_string(minimum) + "\nmaximum:" +
            std::to_string(maximum)) +
         "\r\n";
}

// Golden heads name the peer's port as {port}.
std::string withPort(std::string head, int port) {
  const size_t at = head.find("{port}");
  if (at != std::string::npos) head.replace(at, 6, std::to_string(port));
  return head;
}

std::string text(const String& s) { return std::string(s.get(), size_t(s.getCount())); }

// Connects with the tests' finite command time-out; true when connected.
bool connectTo(HttpClient& client, int port) {
  client.setCommandTimeOut(kTimeOutMs);
  return client.connectWithResult(kHost, port) == HttpClient::ConnectionResult::CONNECTED;
}

// Restores the process-wide client version a test forces.
struct ForcedClientVersion {
  explicit ForcedClientVersion(HttpProtocol::Version v) { HttpProtocol::forceClientVersion(v); }
  ~ForcedClientVersion() { HttpProtocol::forceClientVersion(HttpProtocol::V3); }
};

// ---------------------------------------------------------------- request heads

const std::string kProbeV3 =
    "GET / HTTP/1.1\r\nRequested-Format: json\r\nRodiZO-Protocol: 3\r\nRodiZO-EnableAcceptedReply: true\r\n"
    "RodiZO-TryConnecting: \r\nHost: 127.0.0.1:{port}\r\n\r\n";

struct HeadCase {
  const char* name;
  HttpProtocol::Version forced;
  // What the connected client sends; nothing for the probe alone.
  std::function<void(HttpClient&)> send;
  std::string expected;
};

TEST(HttpClientHeads, RequestHeadsAreTheProtocolsBytes) {
  String out;
  const HeadCase cases[] = {
      {"probe", HttpProtocol::V3, nullptr, kProbeV3},
      {"GET with a body", HttpProtocol::V3,
       [&](HttpClient& c) { c.sendCommand("GET", "/resources/root/pump&label", String("abc"), out); },
       "GET /resources/root/pump&label HTTP/1.1\r\nContent-Length: 3\r\nRequested-Format: json\r\n"
       "RodiZO-Protocol: 3\r\nRodiZO-EnableAcceptedReply: true\r\nHost: 127.0.0.1:{port}\r\n\r\nabc"},
      {"linked objects inline", HttpProtocol::V3,
       [&](HttpClient& c) { c.sendCommand("GET", "/resources/root/calc", SerializerLinkedObjects::EXPORT_INLINE, out); },
       "GET /resources/root/calc HTTP/1.1\r\nRequested-Format: json\r\nRequested-LinkedObjectsMode: 2\r\n"
       "RodiZO-Protocol: 3\r\nRodiZO-EnableAcceptedReply: true\r\nHost: 127.0.0.1:{port}\r\n\r\n"},
      {"forced client version 1", HttpProtocol::V1, nullptr,
       "GET / HTTP/1.1\r\nRequested-Format: json\r\nRodiZO-Protocol: 1\r\nRodiZO-EnableAcceptedReply: true\r\n"
       "RodiZO-TryConnecting: \r\nHost: 127.0.0.1:{port}\r\n\r\n"},
      {"extra headers in name order", HttpProtocol::V3,
       [&](HttpClient& c) {
         HttpClientCommunication::HeadValues headers;
         headers.insertItem(String("b"), String("2"));
         headers.insertItem(String("a"), String());
         c.getCommunication().sendCommand("PUT", "/x", 0, headers, SerializerLinkedObjects::DONT_EXPORT);
         int code = 0;
         c.getCommunication().getContent(code, out);
       },
       "PUT /x HTTP/1.1\r\nRequested-Format: json\r\nRodiZO-Protocol: 3\r\nRodiZO-EnableAcceptedReply: true\r\n"
       "a: \r\nb: 2\r\nHost: 127.0.0.1:{port}\r\n\r\n"},
      {"blank in the URL", HttpProtocol::V3,
       [&](HttpClient& c) { c.sendCommand("DELETE", "/resources/root/My Object&list 2%20&x", out); },
       "DELETE /resources/root/My%20Object&list%202%20&x HTTP/1.1\r\nRequested-Format: json\r\n"
       "RodiZO-Protocol: 3\r\nRodiZO-EnableAcceptedReply: true\r\nHost: 127.0.0.1:{port}\r\n\r\n"},
      {"Host given by the caller", HttpProtocol::V3,
       [&](HttpClient& c) {
         HttpClientCommunication::HeadValues headers;
         headers.insertItem(String("host"), String("objects.example:80"));
         c.getCommunication().sendCommand("GET", "/", 0, headers, SerializerLinkedObjects::DONT_EXPORT);
         int code = 0;
         c.getCommunication().getContent(code, out);
       },
       "GET / HTTP/1.1\r\nRequested-Format: json\r\nRodiZO-Protocol: 3\r\nRodiZO-EnableAcceptedReply: true\r\n"
       "host: objects.example:80\r\n\r\n"},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer({});
    ASSERT_GT(peer.port(), 0);
    ForcedClientVersion forced(c.forced);
    HttpClient client(HttpProtocol::getClientVersion());
    ASSERT_TRUE(connectTo(client, peer.port()));
    // The peer has stored each request before its reply arrives here.
    if (c.send) c.send(client);
    auto records = peer.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().bytes, withPort(c.expected, peer.port()));
  }
}

TEST(HttpClientHeads, AConnectionOfUnknownVersionStatesNone) {
  RecordingPeer peer({});
  HttpClientCommunication comm(HttpProtocol::UNKNOWN);
  ASSERT_EQ(comm.connect(kHost, peer.port()), STATUS_SUCCESS);
  EXPECT_EQ(comm.connect(kHost, peer.port()), STATUS_FAILURE) << "a second connect keeps the first";
  ASSERT_EQ(comm.sendCommand("GET", "/protocol", 0, {}, SerializerLinkedObjects::DONT_EXPORT), STATUS_SUCCESS);
  int code = 0;
  String body;
  ASSERT_EQ(comm.getContent(code, body), STATUS_SUCCESS);
  EXPECT_EQ(peer.records().at(0).bytes,
            withPort("GET /protocol HTTP/1.1\r\nRequested-Format: json\r\nRodiZO-EnableAcceptedReply: true\r\n"
                     "Host: 127.0.0.1:{port}\r\n\r\n",
                     peer.port()));
  comm.disconnect();
  EXPECT_EQ(comm.sendCommand("GET", "/", 0, {}, SerializerLinkedObjects::DONT_EXPORT), STATUS_FAILURE);
}

// ---------------------------------------------------------------- reply parsing

struct ReplyCase {
  const char* name;
  Reply reply;
  Status status;
  int code;
  std::string body;
  bool stillConnected;
};

TEST(HttpClientReplies, RepliesAreReadOrRefusedWithinTheirBounds) {
  const std::string longLine(5000, 'x');
  const ReplyCase cases[] = {
      {"plain", ok("hi"), STATUS_SUCCESS, 200, "hi", true},
      {"line end left from the previous reply", "\r\n" + ok("hi"), STATUS_SUCCESS, 200, "hi", true},
      {"other status code", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", STATUS_SUCCESS, 404, "gone",
       true},
      {"status line without reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nhi", STATUS_FAILURE, 200, "",
       true},
      // Header names are read without regard to case, so the body is taken and the next
      // reply on the connection is not misread.
      {"Content-length", "HTTP/1.1 200 OK\r\nContent-length: 5\r\n\r\nhello", STATUS_SUCCESS, 200, "hello", true},
      {"content-length", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", STATUS_SUCCESS, 200, "hello", true},
      {"body shorter than its length", Reply::thenClose("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhi"),
       STATUS_FAILURE, 200, "hi", true},
      {"NUL in the body", std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\0b", 39), STATUS_FAILURE, 200,
       "a", true},
      {"length above the bound", "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n", STATUS_FAILURE, 200, "", false},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", STATUS_FAILURE, 200, "", false},
      {"length beyond any integer", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\n", STATUS_FAILURE, 200,
       "", false},
      {"length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", STATUS_FAILURE, 200, "", false},
      // A body in chunks has no length to read it by; its chunks would be read as the next reply.
      {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", STATUS_FAILURE,
       200, "", false},
      // The peer keeps the connection open: only the bound ends these reads.
      {"status line that never ends", "HTTP/1.1 200 " + longLine, STATUS_FAILURE, 200, "", true},
      {"header line that never ends", "HTTP/1.1 200 OK\r\nX-Long: " + longLine, STATUS_FAILURE, 200, "", false},
      {"version word that never ends", "HTTP/1.1" + longLine, STATUS_FAILURE, -1, "", true},
      {"no status code", "HTTP/1.1\r\n\r\n", STATUS_FAILURE, -1, "", true},
      {"no reply at all", DROP, STATUS_FAILURE, -1, "", true},
  };
  HttpClientCommunication::Limits limits;
  limits.maxContentLength = 1000;
  limits.maxLineLength = 1000;
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer({c.reply});
    ASSERT_GT(peer.port(), 0);
    HttpClientCommunication comm(HttpProtocol::V3);
    comm.setLimits(limits);
    ASSERT_EQ(comm.connect(kHost, peer.port()), STATUS_SUCCESS);
    ASSERT_EQ(comm.sendCommand("GET", "/", 0, {}, SerializerLinkedObjects::DONT_EXPORT), STATUS_SUCCESS);
    int code = 0;
    String body;
    EXPECT_EQ(comm.getContent(code, body), c.status);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text(body), c.body);
    EXPECT_EQ(comm.isConnected(), c.stillConnected);
  }
}

TEST(HttpClientReplies, BodiesGoIntoAStreamAndAConnectionCarriesRepliesOneAfterTheOther) {
  RecordingPeer peer({ok("first") + "\r\n", ok(""), ok("third")});
  HttpClientCommunication comm(HttpProtocol::V3);
  ASSERT_EQ(comm.connect(kHost, peer.port()), STATUS_SUCCESS);
  const char* expected[] = {"first", "", "third"};
  for (const char* e : expected) {
    ASSERT_EQ(comm.sendCommand("GET", "/", 0, {}, SerializerLinkedObjects::DONT_EXPORT), STATUS_SUCCESS);
    MemoryStream stream;
    int code = 0;
    ASSERT_EQ(comm.getContent(code, &stream), STATUS_SUCCESS);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(text(stream.toString()), e);
  }
}

// ---------------------------------------------------------------- negotiation

struct NegotiationCase {
  const char* name;
  std::vector<Reply> replies;
  int result;
  HttpProtocol::Version version;
  const char* logged;
};

TEST(HttpClientNegotiation, TheClientFallsBackToVersionOneOnly) {
  const NegotiationCase cases[] = {
      {"server of versions 1 to 3", {protocolInfo(1, 3)}, HttpClient::ConnectionResult::CONNECTED, HttpProtocol::V3,
       nullptr},
      {"server of version 1", {kRefused, protocolInfo(1, 1), ok("{}")}, HttpClient::ConnectionResult::CONNECTED,
       HttpProtocol::V1, nullptr},
      {"server of versions 1 to 2",
       {kRefused, protocolInfo(1, 2)},
       HttpClient::ConnectionResult::WRONG_PROTOCOL_VERSION,
       HttpProtocol::V3,
       "HTTP server doesn't recognize your protocol version ! Supported version: 1 to 2"},
      {"probe answered 404", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
       HttpClient::ConnectionResult::CONNECTED, HttpProtocol::V3, nullptr},
      {"probe not answered", {DROP}, HttpClient::ConnectionResult::UNABLE_TO_COMMUNICATE, HttpProtocol::V3, nullptr},
  };
  for (const NegotiationCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer(c.replies);
    LogCapture log;
    HttpClient client(HttpProtocol::V3);
    client.setCommandTimeOut(kTimeOutMs);
    EXPECT_EQ(client.connectWithResult(kHost, peer.port()), c.result);
    EXPECT_EQ(client.getPrototolVersion(), c.version);
    EXPECT_EQ(client.isConnected(), c.result == HttpClient::ConnectionResult::CONNECTED);
    if (c.logged) {
      EXPECT_EQ(log.count(c.logged), 1) << log.all();
    }
  }
}

TEST(HttpClientNegotiation, AfterTheFallbackEveryRequestStatesVersionOne) {
  RecordingPeer peer({kRefused, protocolInfo(1, 1), ok("{}"), ok("1.5")});
  HttpClient client(HttpProtocol::V3);
  ASSERT_TRUE(connectTo(client, peer.port()));
  String out;
  ASSERT_EQ(client.sendCommand("GET", "/resources/root/pump&gain", out), STATUS_SUCCESS);
  EXPECT_EQ(text(out), "1.5");
  auto records = peer.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].bytes, withPort(kProbeV3, peer.port()));
  EXPECT_EQ(records[1].bytes, withPort("GET /protocol HTTP/1.1\r\nRequested-Format: json\r\nRodiZO-Protocol: 3\r\n"
                                       "RodiZO-EnableAcceptedReply: true\r\nHost: 127.0.0.1:{port}\r\n\r\n",
                                       peer.port()));
  EXPECT_EQ(records[2].bytes,
            withPort("GET /resources/root&name HTTP/1.1\r\nRequested-Format: json\r\nRodiZO-Protocol: 1\r\n"
                     "RodiZO-EnableAcceptedReply: true\r\nHost: 127.0.0.1:{port}\r\n\r\n",
                     peer.port()));
  EXPECT_NE(records[3].bytes.find("\r\nRodiZO-Protocol: 1\r\n"), std::string::npos) << records[3].bytes;
  for (auto& r : records) EXPECT_EQ(r.connection, 0) << "negotiation and commands share one connection";
}

TEST(HttpClientNegotiation, ConnectOnAConnectedClientFailsAndKeepsTheConnection) {
  RecordingPeer peer({});
  HttpClient client(HttpProtocol::V3);
  ASSERT_EQ(client.connect(kHost, peer.port()), STATUS_SUCCESS);
  LogCapture log;
  EXPECT_EQ(client.connect(kHost, peer.port()), STATUS_FAILURE);
  EXPECT_EQ(log.count("Failed to connect to 127.0.0.1:" + std::to_string(peer.port()) + " (status = -1)"), 1)
      << log.all();
  String out;
  EXPECT_EQ(client.sendCommand("GET", "/", out), STATUS_SUCCESS);
}

TEST(HttpClientProtocol, TheClientVersionIsOneValueOfTheProcess) {
  EXPECT_EQ(HttpProtocol::getClientVersion(), HttpProtocol::V3);
  {
    ForcedClientVersion forced(HttpProtocol::V1);
    EXPECT_EQ(HttpProtocol::getClientVersion(), HttpProtocol::V1);
    // Plug-ins reach the same value through the registry.
    auto* shared = static_cast<HttpProtocol::ProtocolVersion*>(Globals::getInstance()->get("RemoteCommunicationUsedProtocol"));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->version.load(), HttpProtocol::V1);
  }
  EXPECT_FALSE(HttpProtocol::getSkipProtocolCheck());
  HttpProtocol::setSkipProtocolCheck(true);
  EXPECT_TRUE(HttpProtocol::getSkipProtocolCheck());
  HttpProtocol::setSkipProtocolCheck(false);
}

// ---------------------------------------------------------------- resends

int countRequests(const RecordingPeer& peer, const std::string& head) {
  int n = 0;
  for (auto& r : peer.records()) n += r.bytes.rfind(head, 0) == 0;
  return n;
}

TEST(HttpClientResends, APeerThatDropsEveryTryGetsThreeSendsThenTheResultCodeLine) {
  RecordingPeer peer({protocolInfo(1, 3)}, DROP);
  HttpClient client(HttpProtocol::V3);
  ASSERT_TRUE(connectTo(client, peer.port()));
  LogCapture log;
  String out;
  EXPECT_EQ(client.sendCommand("GET", "/resources/root/pump&gain", out), STATUS_FAILURE);
  EXPECT_EQ(countRequests(peer, "GET /resources/root/pump&gain "), 3);
  EXPECT_EQ(log.count("_sendSyncCommandToComm: Result code=-1, url=/resources/root/pump&gain command=GET output="), 1)
      << log.all();
}

// The object protocol has no request identity: when a reply is lost after the server ran the
// command, the resend runs it again. A method call (PATCH) or a create (POST) can so happen twice.
TEST(HttpClientResends, ACommandWhoseReplyIsLostRunsAgain) {
  RecordingPeer peer({protocolInfo(1, 3), DROP, ok("0\n")});
  HttpClient client(HttpProtocol::V3);
  ASSERT_TRUE(connectTo(client, peer.port()));
  String out;
  const String body("json:{\"List<String>\":[\"5\"]}");
  EXPECT_EQ(client.sendCommand("PATCH", "/resources/root/pump!wait", body, out), STATUS_SUCCESS);
  EXPECT_EQ(text(out), "0\n");
  auto records = peer.records();
  EXPECT_EQ(countRequests(peer, "PATCH /resources/root/pump!wait "), 2) << "the server ran it twice";
  // The resend carries the whole body again.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].bytes, records[2].bytes);
  EXPECT_NE(records[2].bytes.find("\r\n\r\n" + text(body)), std::string::npos);
}

TEST(HttpClientResends, AServerRestartedBetweenTwoCommandsIsReachedAgainOverOneNewConnection) {
  auto first = std::make_unique<RecordingPeer>(std::vector<Reply>{protocolInfo(1, 3), ok("a")});
  const int port = first->port();
  HttpClient client(HttpProtocol::V3);
  ASSERT_TRUE(connectTo(client, port));
  String out;
  ASSERT_EQ(client.sendCommand("GET", "/a", out), STATUS_SUCCESS);
  first->kill();
  RecordingPeer second({ok("b")}, Reply(ok("")), port);
  ASSERT_EQ(second.port(), port);
  EXPECT_EQ(client.sendCommand("GET", "/b", out), STATUS_SUCCESS);
  EXPECT_EQ(text(out), "b");
  auto records = second.records();
  ASSERT_EQ(records.size(), 1u) << "no probe on the new connection, one send";
  EXPECT_EQ(records[0].connection, 0);
}

// A reply that does not come whole leaves the connection out of step: the rest of a reply that
// broke off inside its body looks like a reply, and a reply later than the time-out arrives
// while the client waits for the next one. The resend goes over a new connection and takes
// neither those bytes nor a probe's reply for the command's.
TEST(HttpClientResends, TheRestOfAReplyThatDidNotComeWholeIsNeverReadAsTheNextOne) {
  const struct {
    const char* name;
    Reply reply;
    int timeOutMs;
  } cases[] = {
      {"broken off in the body",
       std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\0b\r\n", 42) + ok("stale"), kTimeOutMs},
      {"later than the time-out", Reply::after(1500, ok("late")), 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPeer peer({protocolInfo(1, 3), c.reply, ok("fresh")}, Reply(ok("wrong")));
    HttpClient client(HttpProtocol::V3);
    ASSERT_TRUE(connectTo(client, peer.port()));
    client.setCommandTimeOut(c.timeOutMs);
    String out;
    EXPECT_EQ(client.sendCommand("GET", "/x", out), STATUS_SUCCESS);
    EXPECT_EQ(text(out), "fresh");
    auto records = peer.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].connection, 1) << "the resend goes over a new connection";
    EXPECT_EQ(records[2].bytes.rfind("GET /x ", 0), 0u) << records[2].bytes;
  }
}

// A server of the test's own: it answers the client's probe as an object server does, and every
// other request with the reply it plays, after which it closes the connection.
class HostileServer {
 public:
  explicit HostileServer(std::string played) : played_(std::move(played)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      return;
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~HostileServer() {
    // Wakes the accept; a connection being served ends with its client.
    ::shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  int port() const { return port_; }
  // Requests that got the played reply.
  int commands() const { return commands_.load(); }

 private:
  void run() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      timeval limit{20, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      serve(fd);
      ::close(fd);
    }
  }
  void serve(int fd) {
    std::string pending;
    for (;;) {
      size_t end;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!fill(fd, pending)) return;
      const std::string head = pending.substr(0, end + 4);
      const size_t at = head.find("Content-Length: ");
      const size_t length = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 16, nullptr, 10);
      while (pending.size() < head.size() + length)
        if (!fill(fd, pending)) return;
      pending.erase(0, head.size() + length);
      if (head.find("RodiZO-TryConnecting") != std::string::npos) {
        if (!sendAll(fd, protocolInfo(1, 3))) return;
        continue;
      }
      ++commands_;
      sendAll(fd, played_);
      return;
    }
  }
  static bool fill(int fd, std::string& pending) {
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, size_t(n));
    return true;
  }
  // Fails when the client has gone, as it does in the middle of a reply it refuses.
  static bool sendAll(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += size_t(n);
    }
    return true;
  }

  std::string played_;
  int listener_ = -1;
  int port_ = -1;
  std::atomic<int> commands_{0};
  std::thread thread_;
};

// A reply the client cannot take whole is no result, whatever status code it began with: the
// command is sent again, and when the last send's reply breaks too, the command fails.
TEST(HttpClientResends, ACommandWhoseLastReplyBrokeFails) {
  const struct {
    const char* name;
    std::string played;
    Status status;
    int sends;
  } cases[] = {
      {"whole reply", ok("done"), STATUS_SUCCESS, 1},
      {"length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", STATUS_FAILURE, 3},
      {"4 MiB header line", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(4 << 20, 'x') + "\r\nContent-Length: 0\r\n\r\n",
       STATUS_FAILURE, 3},
      {"chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ndone\r\n0\r\n\r\n", STATUS_FAILURE,
       3},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Le", STATUS_FAILURE, 3},
      {"body cut after 3 of 100 bytes", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc", STATUS_FAILURE, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostileServer server(c.played);
    ASSERT_GT(server.port(), 0);
    HttpClient client(HttpProtocol::V3);
    ASSERT_TRUE(connectTo(client, server.port()));
    String out;
    EXPECT_EQ(client.sendCommand("PUT", "/resources/root/pump&label", String("xyz"), out), c.status);
    EXPECT_EQ(server.commands(), c.sends);
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(text(out), "done");
    }
  }
}

TEST(HttpClientResends, ACommandWithoutConnectionFailsAtOnce) {
  HttpClient client(HttpProtocol::V3);
  String out;
  LogCapture log;
  EXPECT_EQ(client.sendCommand("PUT", "/x", String("1"), out), STATUS_FAILURE);
  EXPECT_EQ(log.count("sendCommand: not connected to destination"), 1);
  EXPECT_EQ(client.connectWithResult(kHost, 1), HttpClient::ConnectionResult::NO_HOST);
}

// ---------------------------------------------------------------- the caller's bound

// A server that takes the connection and never answers, reached by a client without a time-out
// of its own (as a communication kept for later calls is) from a call that bounds its waits for
// peers: the probe's wait ends when the bound is spent.
TEST(HttpClientPeerWait, AClientWithoutATimeOutGivesUpOnASilentServerWhenTheCallersBoundIsSpent) {
  struct Case {
    const char* what;
    int commandTimeOutMs;  // -1: none
  } cases[] = {{"no time-out of its own", -1}, {"a time-out longer than the bound", 600000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto silent = std::make_unique<nettest::SilentListener>("127.0.0.1");
    ASSERT_GT(silent->port, 0);
    HttpClient client(HttpProtocol::V3);
    client.setCommandTimeOut(c.commandTimeOutMs);
    auto call = std::async(std::launch::async, [&] {
      const PeerWaitBound bound(300);
      return client.connectWithResult(kHost, silent->port);
    });
    // Only a guard against a hang: the listener's close resets the connection, which ends
    // the wait a fault left open.
    const bool ended = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the wait outlived the caller's bound";
    EXPECT_TRUE(silent->pending());
    if (!ended) silent.reset();
    EXPECT_EQ(call.get(), HttpClient::ConnectionResult::UNABLE_TO_COMMUNICATE);
  }
}

// ---------------------------------------------------------------- 202, Lock, close

TEST(HttpClientAccepted, A202IsFollowedByTheFinalReplyOnTheSameConnection) {
  const std::string accepted = "HTTP/1.1 202 Accepted\r\nServer: VexaHttpServer/1.0\r\nContent-Length: 0\r\n\r\n";
  RecordingPeer peer({protocolInfo(1, 3), accepted + ok("done"), accepted + ok("again")});
  HttpClient client(HttpProtocol::V3);
  ASSERT_TRUE(connectTo(client, peer.port()));
  String out;
  EXPECT_EQ(client.sendCommand("PATCH", "/resources/root/pump!wait", out), STATUS_SUCCESS);
  EXPECT_EQ(text(out), "done");

  // On a processing thread of the tree the 202 hands the queue to a stand-by thread, which
  // gives it back once the command ends.
  DeferredDelegates delegates;
  ASSERT_EQ(delegates.startAutoProcessing(), STATUS_SUCCESS);
  struct Sender {
    HttpClient* client;
    String out;
    Status result = STATUS_FAILURE;
    Status run() { return result = client->sendCommand("PATCH", "/resources/root/pump!wait", out); }
  } sender{&client, String(), STATUS_FAILURE};
  auto* call = new DeferredDelegates::DeferredDelegate0<Status>(Delegate<Status()>(&sender, &Sender::run));
  call->disableAutoDelete();
  ASSERT_TRUE(delegates.post(call));
  call->waitForComplete();
  delete call;
  Status result = sender.result;
  out = sender.out;
  EXPECT_EQ(result, STATUS_SUCCESS);
  EXPECT_EQ(text(out), "again");
  HandedOffPool* pool = delegates.getProcessor().getHandedOffPool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->getStandByCount(), 1) << "one hand-off thread was made and is back on stand-by";
  EXPECT_EQ(pool->getActiveCount(), 0);
  EXPECT_FALSE(DeferredDelegates::hasSentAcceptedReply.load());
  delegates.stopAutoProcessing();
}

TEST(HttpClientLock, AThreadHoldingALockIsRefusedAndNothingIsSent) {
  RecordingPeer peer({});
  HttpClient client(HttpProtocol::V3);
  ASSERT_TRUE(connectTo(client, peer.port()));
  LogCapture log;
  Lock lock;
  String out;
  lock.acquire();
  Status refused = client.sendCommand("GET", "/resources/root/pump&gain", out);
  lock.release();
  EXPECT_EQ(refused, STATUS_FAILURE);
  const std::string thread = std::to_string(Thread::getCurrentThread()->getId());
  EXPECT_EQ(log.count("Error during sending command (GET) from thread (" + thread + ") to (/resources/root/pump&gain)"),
            1)
      << log.all();
  EXPECT_EQ(log.count("Use of HttpClient is forbidden when a Lock is owned by the current thread. Consider using a "
                      "CommLock instead (this will allow parallel execution of code)"),
            1);
  EXPECT_EQ(peer.records().size(), 1u) << "only the probe reached the peer";
  EXPECT_EQ(client.sendCommand("GET", "/resources/root/pump&gain", out), STATUS_SUCCESS) << "the client still works";
}

TEST(HttpClientClose, TheCloseRequestSucceedsWhenTheServerClosesWithoutReply) {
  const struct {
    Reply reply;
    Status status;
  } cases[] = {{DROP, STATUS_SUCCESS}, {ok(""), STATUS_FAILURE}};
  for (const auto& c : cases) {
    RecordingPeer peer({protocolInfo(1, 3), c.reply});
    HttpClient client(HttpProtocol::V3);
    ASSERT_TRUE(connectTo(client, peer.port()));
    EXPECT_EQ(client.sendCloseCommand(), c.status);
    auto records = peer.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].bytes.rfind("GET /closeConnection HTTP/1.1\r\n", 0), 0u);
  }
}

}  // namespace
