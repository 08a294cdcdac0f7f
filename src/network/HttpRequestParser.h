#pragma once
// One HTTP request of the object protocol: read from a connection's reader, checked against
// the request limits, negotiated to the connection's object-protocol version, dispatched by
// folder and method to the handler that writes the reply.
#include "framework/object/ManagedInstance.h"
#include "framework/object/RootObjects.h"
#include "framework/serialization/SerializerTypes.h"
#include "network/HttpProtocol.h"
#include "system/containers/ListMap.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Types.h"
#include "system/io/TextReader.h"
#include "system/io/Writer.h"
#include "system/text/String.h"

class HttpServer;

// The URL parameters, sorted by name; the last of equal names wins.
using HttpUrlParams = ListMap<String, String>;
using HttpLinkedObjectsMode = SerializerLinkedObjects::Type;

// What a connection may be asked to bear; the defaults are those of a running server, tests
// shorten or shrink them.
struct HttpRequestLimits {
  Integer maxRequestLine = 8 * 1024;           // bytes of the request line, without its line end
  Integer maxHeaderBytes = 64 * 1024;          // bytes of all header lines together
  Integer maxHeaderLines = 100;
  long long maxBodyBytes = 64LL * 1024 * 1024;  // Content-Length above this is refused unread
  // Bytes the bodies of all requests being read or handled in the process may hold together,
  // with the copies their handling makes (four times a change's body): a body that would pass
  // it is refused unread (503), so that many large bodies at once cannot take the machine's
  // memory. One change of the largest size, or four bodies of other requests, by default.
  long long maxBodyBytesInFlight = 256LL * 1024 * 1024;
  // A body that holds at most smallBodyBytes (with its copies) is small: the small ones may
  // also take smallBodiesReserve beyond the budget, which large ones never reach, so that a
  // model's own small changes (a declaration, a parameter, a display connection) are served
  // whatever large bodies arrive. The reserve is one small body per connection of a server.
  long long smallBodyBytes = 64 * 1024;
  long long smallBodiesReserve = 256 * 64 * 1024;
  // A body that falls behind the minimum rate of its connection (HttpServer::Limits) is ended
  // with 408 and its share freed: a client dribbling a large body holds it for the grace only.
};

// Everything one request carried, as read off the wire.
struct HttpRequest {
  String method;
  String folder;
  String url;   // without its parameters
  String path;  // percent-encoded as received
  HttpUrlParams params;
  Integer contentSize = 0;
  String requestedFormat = "html";
  HttpLinkedObjectsMode requestedLinkedObjectsMode = SerializerLinkedObjects::DONT_EXPORT;
  String requestedProtocol;
  bool tryConnecting = false;
  bool enableAcceptedReply = false;
  bool expectContinue = false;
  // HTTP/1.0 without keep-alive, or "Connection: close": the client waits for our close.
  bool closeAfterReply = false;
  List<String> origins;  // the "Origin" and "Referer" values
  List<String> hosts;    // the "Host" values
  String body;
};

// Every folder handler has this shape; it writes its whole reply and returns -1 only when it
// wrote none (the connection then answers 501). path is the request's path, for the folder
// "commands" the rest after the command word.
using HttpRequestHandler = Status (*)(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader* requestReader,
                                      Writer* responseWriter, const String& requestedFormat,
                                      HttpLinkedObjectsMode linkedObjectsMode, const String& url,
                                      const HttpUrlParams& urlParams, const String& requestContent, const String& path,
                                      bool enableAcceptedReply);

// The fixed replies every part of the server writes.
struct HttpReplies {
  static constexpr const char* CONTINUE = "HTTP/1.1 100\r\nServer: VexaHttpServer/1.0\r\nContent-Length: 0\r\n\r\n";
  static constexpr const char* UPGRADE_REQUIRED =
      "HTTP/1.1 426 Upgrade Required\r\nServer: VexaHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
  static constexpr const char* NOT_FOUND =
      "HTTP/1.1 404 Not Found\r\nServer: VexaHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n";
  static constexpr const char* NOT_IMPLEMENTED =
      "HTTP/1.1 501 Method Not Implemented\r\nServer: VexaHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: "
      "0\r\n\r\n";
  // %0 the status ("200 OK", "404 Not Found"), %1 the body's byte count; the body follows.
  static constexpr const char* RESULT = "HTTP/1.1 %0\r\nServer: VexaHttpServer/1.0\r\nContent-Length: %1\r\n\r\n";
  static constexpr const char* RESULT_NO_CACHE =
      "HTTP/1.1 %0\r\nServer: VexaHttpServer/1.0\r\nContent-Length: %1\r\nCache-Control:no-cache\r\n\r\n";
  static constexpr const char* RESULT_CACHE_DAY =
      "HTTP/1.1 %0\r\nServer: VexaHttpServer/1.0\r\nContent-Length: %1\r\nCache-Control:max-age=86400\r\n\r\n";
  static constexpr const char* PUSH_MODE = "HTTP/1.1 200 OK\r\nServer: VexaHttpServer/1.0\r\nContent-Length: 0\r\n\r\n";
  // A refusal after which the connection is closed; %0 the status, e.g. "413 Content Too Large".
  static constexpr const char* REFUSED =
      "HTTP/1.1 %0\r\nServer: VexaHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: 0\r\nConnection: "
      "close\r\n\r\n";
  // The same with a text that says why; %1 its byte count, %2 the text.
  static constexpr const char* REFUSED_WITH_TEXT =
      "HTTP/1.1 %0\r\nServer: VexaHttpServer/1.0\r\nContent-Type: text/plain\r\nContent-Length: %1\r\nConnection: "
      "close\r\n\r\n%2";
  // A request this server will not run, answered with a text that says why; the connection
  // stays open. %0 the status, %1 the text's byte count, %2 the text.
  static constexpr const char* REFUSED_KEEP_OPEN =
      "HTTP/1.1 %0\r\nServer: VexaHttpServer/1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
      "%1\r\n\r\n%2";
  static constexpr const char* BUSY_TEXT =
      "This server holds as many request bodies as it may at once; send the request again later.\n";
  static constexpr const char* MISDIRECTED_TEXT =
      "This server answers requests addressed to this machine only (localhost, one of its addresses or an allowed "
      "peer). The Host header of this request names another site.\n";
};

class HttpRequestParser {
 public:
  // Shares the server; reader, writer and version belong to the connection.
  HttpRequestParser(const Vexa::SharedPtr<HttpServer>& server, TextReader* reader, Writer* writer,
                    HttpProtocol::Version& version);
  HttpRequestParser(const HttpRequestParser&) = delete;
  HttpRequestParser& operator=(const HttpRequestParser&) = delete;

  // Reads and answers one request. -1: an empty request line, no handler took the request, or
  // its handler wrote nothing; the caller answers 501 and keeps the connection. 0 otherwise,
  // also for a request refused with its own reply. After a refusal that closes (a request line
  // that does not parse, limits, a request cut short, a Host not of this machine, a cross-site
  // change) the reply is flushed and the stream closed, so the caller finds the socket gone.
  Status doRequest();
  // The limits every parser of the process applies, set before serving; tests set smaller ones.
  static void setLimits(const HttpRequestLimits& limits);
  // Bytes reserved now by the bodies of the requests being read or answered.
  static long long getBodyBytesInFlight();

  bool determineProtocol(const String& requestedProtocol);
  void sendProtocolInfo();
  Status executeParser(const String& method, const String& folder, const String& url, const HttpUrlParams& params,
                       const String& body, const String& path, String format, HttpLinkedObjectsMode mode,
                       bool enableAcceptedReply);

  static void folderAndPathFromUrl(const String& url, String& folder, String& path);
  // The URL parameters of text (the part after '?'): '+' is a blank and "%XY" the byte XY
  // in values, names stay as sent.
  static Status decodeUrlParams(const String& text, HttpUrlParams& params);
  // The URL without a leading "http://" and the server's name; any other URL unchanged.
  String removeServerName(const String& url) const;

  // A GET or a PUT of a resource URL (absolute or server-relative), to be run later.
  Status makeFunctorForGetRequest(const String& url, Vexa::StaticallyManagedInstance& instance, FunctorSlot& functor,
                                  String& error);
  Status makeFunctorForPutRequest(const String& url, const String& value, FunctorSlot& functor, String& error);

 private:
  // What reading a request yields when it cannot be served.
  enum class Refusal {
    NONE,
    CLOSED,
    TIMEOUT,
    LINE_TOO_LONG,
    HEAD_TOO_LARGE,
    BAD_REQUEST,
    TOO_LARGE,
    FORBIDDEN,
    MISDIRECTED,
    BUSY
  };
  static const char* statusOf(Refusal refusal);
  // The request line without its line end, at most the limit long.
  Refusal readRequestLine(String& line);
  // Method, URL with its parameters and version word of one request line; -1 when one is empty.
  Status parseRequestLine(const String& line, HttpRequest& request);
  Refusal readHead(HttpRequest& request);
  // The reply to a request read whole: protocol information or the folder's handler.
  Status answer(HttpRequest& request);
  // The body, once its size is reserved out of what all bodies in flight may hold.
  class BodyReservation;
  Refusal readBody(HttpRequest& request, BodyReservation& reservation);
  bool isCrossSiteChange(const HttpRequest& request) const;
  // Whether every Host the request carries names this machine; none at all is fine (HTTP/1.0,
  // clients of ours before they named the host).
  bool isAddressedHere(const HttpRequest& request) const;
  // Writes the refusal, flushes it and closes the stream; 0.
  Status refuseAndClose(Refusal refusal);
  void write(const char* text);

  Vexa::SharedPtr<HttpServer> mHttpServer;
  TextReader* mRequestReader;
  Writer* mResponseWriter;
  HttpProtocol::Version& mProtocolVersion;
};

class HttpRequestParserHelper {
 public:
  // path split at the first separator into object and element, trailing '/' removed from
  // each, then percent-decoded. Always 0.
  static Status getObjectAndElement(const String& path, String& object, String& element, char separator);
  static Status getObjectRequested(const String& path, String& object, String& element) {
    return getObjectAndElement(path, object, element, '&');
  }
  // "%XY" with two hexadecimal digits becomes the byte XY; any other '%' stays.
  static void decodeField(const String& encoded, String& decoded);
  // True when text holds a byte below 32 or 127: such names never reach a command.
  static bool hasControlBytes(const String& text);
  // "kind:data" with at most 16 characters before the first ':'; else both empty.
  static void getContentAsSerializedData(const String& content, String& format, String& data);
  // Appends characters up to CR, LF, blank or the end; the terminator is consumed. Always 0.
  static Status readWord(TextReader* reader, String& word);
  // The media type of a document in a serialization format word; null for a word the
  // serializer does not know (it would quietly write text instead).
  static const char* contentTypeOf(const String& format);
  // The format words a request may ask for, for messages: "html, json, ...".
  static const char* knownFormats();
};

// One "name:value" line of the protocol-information body: the value, or -1.
int getVersionNumber(const String& line);
