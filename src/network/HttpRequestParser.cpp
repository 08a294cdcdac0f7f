#include "network/HttpRequestParser.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "network/HttpServer.h"
#include "network/commands/HttpCommandRequestParsers.h"
#include "network/push/HttpPutPushRequestParser.h"
#include "network/resources/HttpResourceRequestParsers.h"
#include "network/types/HttpTypeRequestParsers.h"
#include "system/text/Stringizer.h"

namespace {

std::atomic<Integer> gMaxRequestLine{HttpRequestLimits().maxRequestLine};
std::atomic<Integer> gMaxHeaderBytes{HttpRequestLimits().maxHeaderBytes};
std::atomic<Integer> gMaxHeaderLines{HttpRequestLimits().maxHeaderLines};
std::atomic<long long> gMaxBodyBytes{HttpRequestLimits().maxBodyBytes};
std::atomic<long long> gMaxBodyBytesInFlight{HttpRequestLimits().maxBodyBytesInFlight};
std::atomic<long long> gSmallBodyBytes{HttpRequestLimits().smallBodyBytes};
std::atomic<long long> gSmallBodiesReserve{HttpRequestLimits().smallBodiesReserve};
// What the bodies of the requests being read or answered hold now, over every connection.
std::atomic<long long> gBodyBytesInFlight{0};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// What the server holds for each byte of a body while the request is handled: a change (a PUT,
// POST or PATCH) holds the body, the command's words made of it, the call that runs them and the
// value or document it becomes; the other requests hold the body alone. The budget counts these,
// so that the bodies being handled together stay within it.
long long heldPerBodyByte(const String& method) {
  return method == "PUT" || method == "POST" || method == "PATCH" ? 4 : 1;
}

String trimmed(const char* s, int n) {
  int b = 0;
  while (b < n && isBlank(s[b])) ++b;
  while (n > b && isBlank(s[n - 1])) --n;
  return String(s + b, n - b);
}

// Whether the n characters at a spell b, whatever their case.
bool equalsNoCase(const char* a, int n, const char* b) {
  for (int i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (y == 0) return false;
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return b[n] == 0;
}

// A Content-Length value: decimal digits only. Values beyond any limit saturate, so that they
// are refused as too large rather than wrapped.
bool parseLength(const String& text, long long& value) {
  if (text.isEmpty()) return false;
  value = 0;
  for (int i = 0; i < text.getCount(); ++i) {
    char c = text.get()[i];
    if (c < '0' || c > '9') return false;
    if (value < (1LL << 50)) value = value * 10 + (c - '0');
  }
  return true;
}

// "scheme://host:port" of an Origin or Referer value, lower case, the port made explicit; an
// origin that names no scheme (such as "null") gives an empty scheme, never ours.
String originOf(const String& value) {
  String rest = value;
  String scheme;
  int at = rest.findIndexOfFirst("://");
  if (at >= 0) {
    scheme = rest.getSubString(0, at).toLower();
    rest = rest.getSubString(at + 3);
  }
  int end = 0;
  while (end < rest.getCount() && rest.get()[end] != '/' && rest.get()[end] != '?' && rest.get()[end] != '#') ++end;
  String authority = rest.getSubString(0, end);
  int user = authority.findIndexOfLast('@');
  if (user >= 0) authority = authority.getSubString(user + 1);
  authority.setLowerCase();
  if (!authority.isEmpty() && authority.findIndexOfLast(':') < 0 && authority.get()[authority.getCount() - 1] != ']')
    authority.append(scheme == "https" ? ":443" : ":80");
  return scheme + "://" + authority;
}

// The name part of a Host value: "[v6]:port" gives v6, "name:port" gives name.
String hostNameOf(const String& value) {
  const char* s = value.get();
  const int n = value.getCount();
  if (n > 0 && s[0] == '[') {
    int close = value.findIndexOfFirst(']');
    return close > 0 ? value.getSubString(1, close - 1) : String();
  }
  int colon = value.findIndexOfFirst(':');
  // More than one colon without brackets is no name with a port; it is compared whole.
  if (colon >= 0 && value.findIndexOfLast(':') == colon) return value.getSubString(0, colon);
  return value;
}

// One row of the dispatch table; a row without handler is a folder served by a later
// version of this server: it answers 501 like a request no row takes.
struct Route {
  const char* folder;
  const char* method;
  const char* command;  // first path segment, for the folder "commands"
  HttpRequestHandler handler;
};

// The command word of a path in the folder "commands": up to the first '/' after its first
// character; rest receives what follows that '/'.
String commandOf(const String& path, String* rest = nullptr) {
  int slash = path.findIndexOfFirst('/', 1);
  if (rest) *rest = slash < 0 ? String() : path.getSubString(slash + 1);
  return slash < 0 ? path : path.getSubString(0, slash);
}

const Route ROUTES[] = {
    {"resources", "GET", nullptr, HttpGetResourceRequestParser::executeRequest},
    {"resources", "POST", nullptr, HttpPostResourceRequestParser::executeRequest},
    {"resources", "PUT", nullptr, HttpPutResourceRequestParser::executeRequest},
    {"resources", "DELETE", nullptr, HttpDeleteResourceRequestParser::executeRequest},
    {"resources", "PATCH", nullptr, HttpPatchResourceRequestParser::executeRequest},
    {"types", "GET", nullptr, HttpGetTypesRequestParser::executeRequest},
    {"files", "GET", nullptr, HttpGetFileRequestParser::executeRequest},
    {"commands", "GET", "newinstance", HttpGetNewInstanceRequestParser::executeRequest},
    {"commands", "GET", "linkcandidates", HttpGetLinkCandidatesRequestParser::executeRequest},
    {"commands", "GET", "saveall", HttpGetSaveAllRequestParser::executeRequest},
    {"commands", "POST", "edit", HttpPostEditRequestParser::executeRequest},
    {"push", "PUT", nullptr, HttpPutPushRequestParser::executeRequest},
};

}  // namespace

HttpRequestParser::HttpRequestParser(const Vexa::SharedPtr<HttpServer>& server, TextReader* reader, Writer* writer,
                                     HttpProtocol::Version& version)
    : mHttpServer(server), mRequestReader(reader), mResponseWriter(writer), mProtocolVersion(version) {}

void HttpRequestParser::setLimits(const HttpRequestLimits& limits) {
  gMaxRequestLine = limits.maxRequestLine;
  gMaxHeaderBytes = limits.maxHeaderBytes;
  gMaxHeaderLines = limits.maxHeaderLines;
  // A body is held in one String, whose count is a 32-bit integer.
  gMaxBodyBytes = limits.maxBodyBytes < 0x7ffffff0LL ? limits.maxBodyBytes : 0x7ffffff0LL;
  gMaxBodyBytesInFlight = limits.maxBodyBytesInFlight;
  gSmallBodyBytes = limits.smallBodyBytes;
  gSmallBodiesReserve = limits.smallBodiesReserve;
}

long long HttpRequestParser::getBodyBytesInFlight() { return gBodyBytesInFlight.load(); }

// A share of the bodies' budget, held from before the body is read until the request is done.
class HttpRequestParser::BodyReservation {
 public:
  BodyReservation() = default;
  BodyReservation(const BodyReservation&) = delete;
  BodyReservation& operator=(const BodyReservation&) = delete;
  ~BodyReservation() { release(); }
  void release() {
    if (bytes) gBodyBytesInFlight.fetch_sub(bytes);
    bytes = 0;
  }
  // False, and nothing reserved, when n more bytes would pass the budget; a small body may
  // also take the reserve beyond it, which a large one never reaches.
  bool reserve(long long n) {
    const long long budget = gMaxBodyBytesInFlight + (n <= gSmallBodyBytes ? gSmallBodiesReserve.load() : 0);
    long long now = gBodyBytesInFlight.load();
    do {
      if (n > budget - now) return false;
    } while (!gBodyBytesInFlight.compare_exchange_weak(now, now + n));
    bytes += n;
    return true;
  }

 private:
  long long bytes = 0;
};

void HttpRequestParser::write(const char* text) { mResponseWriter->writeItem(text); }

Status HttpRequestParser::doRequest() {
  // Released once the request, and its body with it, is gone.
  BodyReservation reservation;
  HttpRequest request;
  String line;
  Refusal refusal = readRequestLine(line);
  if (refusal == Refusal::CLOSED) {
    // The peer left between requests: nothing to answer.
    if (mRequestReader->getStreamSource()) mRequestReader->getStreamSource()->forceClose();
    return STATUS_SUCCESS;
  }
  if (refusal != Refusal::NONE) return refuseAndClose(refusal);
  if (parseRequestLine(line, request) != STATUS_SUCCESS) {
    // A stray empty line is no request (501, the next one is read as usual). A line that does
    // not parse leaves no telling where its head ends: its header lines would be read as
    // requests of their own, so the connection ends here.
    if (line.isEmpty()) return STATUS_FAILURE;
    return refuseAndClose(Refusal::BAD_REQUEST);
  }
  if ((refusal = readHead(request)) != Refusal::NONE) return refuseAndClose(refusal);
  if (!isAddressedHere(request)) return refuseAndClose(Refusal::MISDIRECTED);
  if (isCrossSiteChange(request)) return refuseAndClose(Refusal::FORBIDDEN);
  if (request.expectContinue) {
    write(HttpReplies::CONTINUE);
    mResponseWriter->flushBuffer();
  }
  if ((refusal = readBody(request, reservation)) != Refusal::NONE) {
    // The refusal's close may linger a while: the share and the room of a body that will not
    // run are given back before.
    request.body.clear();
    reservation.release();
    return refuseAndClose(refusal);
  }

  if (request.method == "GET" && request.path == "closeConnection") {
    if (mRequestReader->getStreamSource()) mRequestReader->getStreamSource()->forceClose();
    return STATUS_SUCCESS;
  }
  Status s = answer(request);
  // A client that asked for the close (ab, HTTP/1.0 tools) waits for it to end the reply. A
  // deferred reply may still be written by the command thread, so that connection stays open.
  if (request.closeAfterReply && !request.enableAcceptedReply && mRequestReader->getStreamSource()) {
    if (s != STATUS_SUCCESS) write(HttpReplies::NOT_IMPLEMENTED);
    mResponseWriter->flushBuffer();
    mRequestReader->getStreamSource()->close();
    return STATUS_SUCCESS;
  }
  return s;
}

Status HttpRequestParser::answer(HttpRequest& request) {
  if (request.method == "GET" && request.folder == "protocol") {
    sendProtocolInfo();
    return STATUS_SUCCESS;
  }
  if (!determineProtocol(request.requestedProtocol)) return STATUS_SUCCESS;
  if (request.method == "GET" && request.tryConnecting) {
    sendProtocolInfo();
    return STATUS_SUCCESS;
  }
  auto format = request.params.findItem(String("format"));
  if (format != request.params.getEnd()) request.requestedFormat = format->value;
  // A word the serializer does not know would quietly answer the text form instead.
  if (!HttpRequestParserHelper::contentTypeOf(request.requestedFormat)) {
    String why = String::format("unknown format: %0 (known formats: %1)\n", request.requestedFormat,
                                HttpRequestParserHelper::knownFormats());
    mResponseWriter->writeItem(String::format(HttpReplies::REFUSED_KEEP_OPEN, "400 Bad Request", why.getCount(), why));
    return STATUS_SUCCESS;
  }
  if (request.requestedFormat == "json") {
    if (mProtocolVersion <= HttpProtocol::V1)
      request.requestedFormat = "json_noversion";
    else if (mProtocolVersion == HttpProtocol::V2)
      request.requestedFormat = "json_v1";
  }
  return executeParser(request.method, request.folder, request.url, request.params, request.body, request.path,
                       request.requestedFormat, request.requestedLinkedObjectsMode, request.enableAcceptedReply);
}

HttpRequestParser::Refusal HttpRequestParser::readRequestLine(String& line) {
  line.clear();
  const long long limit = gMaxRequestLine;
  bool any = false;
  auto ended = [&] {
    if (line.getCount() > 0 && line.get()[line.getCount() - 1] == '\r') line.set(line.getCount() - 1);
    return line.getCount() > limit ? Refusal::LINE_TOO_LONG : Refusal::NONE;
  };
  for (;;) {
    // Runs of the page at once; a pushed-back character comes alone.
    const char* begin = nullptr;
    const char* stop = nullptr;
    if (!mRequestReader->getSpan(begin, stop)) {
      char c = 0;
      if (mRequestReader->readItem(c) != STATUS_SUCCESS) break;
      any = true;
      if (c == '\n') return ended();
      // One more than the limit may still be the CR of the line end.
      if (line.getCount() > limit) return Refusal::LINE_TOO_LONG;
      line.pushBackItem(c);
      continue;
    }
    any = true;
    const char* newline = static_cast<const char*>(std::memchr(begin, '\n', size_t(stop - begin)));
    const char* last = newline ? newline : stop;
    // The line may hold one more than the limit; the character after that is taken and refused.
    const long long room = std::max(limit + 1 - line.getCount(), 0LL);
    if (last - begin > room) {
      line.append(begin, int(room));
      mRequestReader->skipTo(begin + room + 1);
      return Refusal::LINE_TOO_LONG;
    }
    line.append(begin, int(last - begin));
    if (newline) {
      mRequestReader->skipTo(newline + 1);
      return ended();
    }
    mRequestReader->skipTo(stop);
  }
  return any ? Refusal::TIMEOUT : Refusal::CLOSED;
}

Status HttpRequestParser::parseRequestLine(const String& line, HttpRequest& request) {
  const char* s = line.get();
  const int n = line.getCount();
  int i = 0;
  auto endsWord = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
  while (i < n && !endsWord(s[i])) request.method.pushBackItem(s[i++]);
  if (request.method.isEmpty()) return STATUS_FAILURE;
  ++i;
  while (i < n && s[i] != '?' && s[i] != ' ') request.url.pushBackItem(s[i++]);
  if (i < n && s[i] == '?') {
    int from = ++i;
    while (i < n && !endsWord(s[i])) ++i;
    decodeUrlParams(String(s + from, i - from), request.params);
  }
  if (request.url.isEmpty()) return STATUS_FAILURE;
  ++i;
  String version;
  while (i < n && !endsWord(s[i])) version.pushBackItem(s[i++]);
  if (version.isEmpty()) return STATUS_FAILURE;
  request.closeAfterReply = version == "HTTP/1.0";
  folderAndPathFromUrl(request.url, request.folder, request.path);
  return STATUS_SUCCESS;
}

Status HttpRequestParser::decodeUrlParams(const String& text, HttpUrlParams& params) {
  const char* s = text.get();
  const int n = text.getCount();
  int i = 0;
  while (i < n) {
    String name;
    while (i < n && s[i] != '=') name.pushBackItem(s[i++]);
    if (i >= n) break;  // a name without '=' ends the parameters
    ++i;
    String value;
    while (i < n && s[i] != '&') {
      char c = s[i++];
      if (c == '+') {
        c = ' ';
      } else if (c == '%' && i + 1 < n) {
        int hi = String::getHexadecimalValue(s[i]);
        int lo = String::getHexadecimalValue(s[i + 1]);
        if (hi >= 0 && lo >= 0) {
          c = char(hi * 16 + lo);
          i += 2;
        }
      }
      value.pushBackItem(c);
    }
    if (!name.isEmpty()) params[name] = value;
    if (i >= n) break;
    ++i;  // the '&' before the next pair
  }
  return STATUS_SUCCESS;
}

void HttpRequestParser::folderAndPathFromUrl(const String& url, String& folder, String& path) {
  if (url == "/") {
    folder = "files";
    path = "default.htm";
    return;
  }
  String rest = url.getCount() > 0 ? url.getSubString(1) : String();
  int slash = rest.findIndexOfFirst('/');
  if (slash > 0) {
    folder = rest.getSubString(0, slash);
    path = rest.getSubString(slash + 1);
    return;
  }
  path = rest;
  // "/types" alone is the folder without a type, which its handler refuses, not a file.
  if (path == "resources" || path == "protocol" || path == "types") {
    folder = path;
    path.clear();
  } else {
    folder = "files";
  }
}

HttpRequestParser::Refusal HttpRequestParser::readHead(HttpRequest& request) {
  const Integer maxBytes = gMaxHeaderBytes;
  const Integer maxLines = gMaxHeaderLines;
  const long long maxBody = gMaxBodyBytes;
  Integer bytes = 0;
  Integer lines = 0;
  bool badRequest = false;
  bool lengthSeen = false;
  long long length = 0;
  String line;
  for (;;) {
    // Emptied, not freed: the next line reuses the room.
    line.setEmpty();
    bool ended = false;
    while (!ended) {
      const char* begin = nullptr;
      const char* stop = nullptr;
      if (!mRequestReader->getSpan(begin, stop)) {
        char c = 0;
        if (mRequestReader->readItem(c) != STATUS_SUCCESS) break;
        if (++bytes > maxBytes) return Refusal::HEAD_TOO_LARGE;
        if (c == '\n')
          ended = true;
        else
          line.pushBackItem(c);
        continue;
      }
      const char* newline = static_cast<const char*>(std::memchr(begin, '\n', size_t(stop - begin)));
      const char* taken = newline ? newline + 1 : stop;
      // Every character counts, the line feed too; the first one over the limit is taken.
      if (bytes + (taken - begin) > maxBytes) {
        mRequestReader->skipTo(begin + std::max(maxBytes - bytes, Integer(0)) + 1);
        return Refusal::HEAD_TOO_LARGE;
      }
      bytes += Integer(taken - begin);
      line.append(begin, int((newline ? newline : stop) - begin));
      mRequestReader->skipTo(taken);
      ended = newline != nullptr;
    }
    if (!ended) return Refusal::TIMEOUT;
    if (line.getCount() > 0 && line.get()[line.getCount() - 1] == '\r') line.set(line.getCount() - 1);
    if (line.isEmpty()) break;
    if (++lines > maxLines) return Refusal::HEAD_TOO_LARGE;

    int colon = line.findIndexOfFirst(':');
    if (colon <= 0) continue;
    // The name is compared where it stands; only the value becomes a text of its own.
    const char* text = line.get();
    int nameBegin = 0, nameEnd = colon;
    while (nameBegin < nameEnd && isBlank(text[nameBegin])) ++nameBegin;
    while (nameEnd > nameBegin && isBlank(text[nameEnd - 1])) --nameEnd;
    auto named = [&](const char* word) { return equalsNoCase(text + nameBegin, nameEnd - nameBegin, word); };
    String value = trimmed(line.get() + colon + 1, line.getCount() - colon - 1);
    if (named("content-length")) {
      long long v = 0;
      if (!parseLength(value, v) || (lengthSeen && v != length)) badRequest = true;
      lengthSeen = true;
      length = v;
    } else if (named("transfer-encoding")) {
      badRequest = true;
    } else if (named("requested-format")) {
      request.requestedFormat.swap(value);
    } else if (named("requested-linkedobjectsmode")) {
      int mode = 0;
      request.requestedLinkedObjectsMode = stringToValue(value, mode) && mode >= 0 && mode <= 2
                                               ? HttpLinkedObjectsMode(mode)
                                               : SerializerLinkedObjects::DONT_EXPORT;
    } else if (named("rodizo-protocol")) {
      request.requestedProtocol.swap(value);
    } else if (named("rodizo-tryconnecting")) {
      request.tryConnecting = true;
    } else if (named("rodizo-enableacceptedreply")) {
      bool enable = false;
      request.enableAcceptedReply = stringToValue(value, enable) && enable;
    } else if (named("expect")) {
      if (value.toLower().contains("100-continue")) request.expectContinue = true;
    } else if (named("connection")) {
      String v = value.toLower();
      if (v.contains("close"))
        request.closeAfterReply = true;
      else if (v.contains("keep-alive"))
        request.closeAfterReply = false;
    } else if (named("origin")) {
      request.origins.pushBackItem(value);
    } else if (named("referer")) {
      request.origins.pushBackItem(value);
    } else if (named("host")) {
      request.hosts.pushBackItem(value);
    }
  }
  if (badRequest) return Refusal::BAD_REQUEST;
  if (length > maxBody) return Refusal::TOO_LARGE;
  request.contentSize = Integer(length);
  return Refusal::NONE;
}

HttpRequestParser::Refusal HttpRequestParser::readBody(HttpRequest& request, BodyReservation& reservation) {
  const Integer n = request.contentSize;
  if (n <= 0) return Refusal::NONE;
  if (!reservation.reserve(n * heldPerBodyByte(request.method))) return Refusal::BUSY;
  char* at = request.body.beginAppend(n);
  Integer got = 0;
  // The stream ends a body that falls behind the connection's minimum rate after its grace.
  while (got < n) {
    const char* begin = nullptr;
    const char* stop = nullptr;
    if (mRequestReader->getSpan(begin, stop)) {
      const Integer take = Integer(std::min<long long>(stop - begin, n - got));
      std::memcpy(at + got, begin, size_t(take));
      mRequestReader->skipTo(begin + take);
      got += take;
    } else {
      // A pushed-back character comes alone; none at all is the silence bound or the end.
      char c = 0;
      if (mRequestReader->readItem(c) != STATUS_SUCCESS) break;
      at[got++] = c;
    }
  }
  request.body.endAppend(got);
  // A body cut short is never run: the request would act on a part of what was sent.
  return got == n ? Refusal::NONE : Refusal::TIMEOUT;
}

bool HttpRequestParser::isCrossSiteChange(const HttpRequest& request) const {
  const String& m = request.method;
  // Saving everything is a change too, though asked for with a GET.
  bool saves = m == "GET" && request.folder == "commands" && commandOf(request.path) == "saveall";
  if (m != "PUT" && m != "POST" && m != "DELETE" && m != "PATCH" && !saves) return false;
  // This server speaks plain HTTP only: a page of https://<our name> is another origin.
  String own = String("http://") + (mHttpServer ? mHttpServer->getName().toLower() : String());
  // A page's requests come from where the browser reached it, which need not be the address
  // the server publishes (a server bound to loop-back names itself by the LAN address): the
  // request's own Host is ours too, once isAddressedHere has held it to this machine's names.
  String reached = request.hosts.getCount() == 1 ? originOf(String("http://") + request.hosts[0]) : String();
  for (const String& origin : request.origins) {
    String from = originOf(origin);
    if (from != own && (reached.isEmpty() || from != reached)) return true;
  }
  return false;
}

bool HttpRequestParser::isAddressedHere(const HttpRequest& request) const {
  if (!mHttpServer) return true;
  for (const String& host : request.hosts) {
    // Every target of this server has an authority, so an empty Host names no site of ours
    // (only a request without any Host, as HTTP/1.0 sends, is taken as addressed here).
    if (host.isEmpty() || !mHttpServer->isOwnHostName(hostNameOf(host))) return false;
  }
  return true;
}

const char* HttpRequestParser::statusOf(Refusal refusal) {
  switch (refusal) {
    case Refusal::TIMEOUT: return "408 Request Timeout";
    case Refusal::LINE_TOO_LONG: return "414 URI Too Long";
    case Refusal::HEAD_TOO_LARGE: return "431 Request Header Fields Too Large";
    case Refusal::BAD_REQUEST: return "400 Bad Request";
    case Refusal::TOO_LARGE: return "413 Content Too Large";
    case Refusal::FORBIDDEN: return "403 Forbidden";
    case Refusal::MISDIRECTED: return "421 Misdirected Request";
    case Refusal::BUSY: return "503 Service Unavailable";
    default: return "400 Bad Request";
  }
}

Status HttpRequestParser::refuseAndClose(Refusal refusal) {
  const char* why = refusal == Refusal::MISDIRECTED ? HttpReplies::MISDIRECTED_TEXT
                    : refusal == Refusal::BUSY      ? HttpReplies::BUSY_TEXT
                                                    : nullptr;
  String reply = why ? String::format(HttpReplies::REFUSED_WITH_TEXT, statusOf(refusal), int(std::strlen(why)), why)
                     : String::format(HttpReplies::REFUSED, statusOf(refusal));
  mResponseWriter->writeItem(reply);
  mResponseWriter->flushBuffer();
  if (mRequestReader->getStreamSource()) mRequestReader->getStreamSource()->close();
  return STATUS_SUCCESS;
}

bool HttpRequestParser::determineProtocol(const String& requestedProtocol) {
  if (mProtocolVersion != HttpProtocol::UNKNOWN) return true;
  if (requestedProtocol.isEmpty()) {
    mProtocolVersion = HttpProtocol::V1;
    return true;
  }
  int v = 0;
  if (stringToValue(requestedProtocol, v) && mHttpServer && v >= mHttpServer->getMinimumProtocolVersion() &&
      v <= mHttpServer->getMaximumProtocolVersion()) {
    mProtocolVersion = HttpProtocol::Version(v);
    return true;
  }
  write(HttpReplies::UPGRADE_REQUIRED);
  return false;
}

void HttpRequestParser::sendProtocolInfo() {
  String body = String::format("Supported protocol versions\nminimum:%0\nmaximum:%1",
                               mHttpServer->getMinimumProtocolVersion(), mHttpServer->getMaximumProtocolVersion());
  // The line end after the body is not counted: clients of this protocol expect it so.
  mResponseWriter->writeItem(String::format(
      "HTTP/1.1 200 OK\r\nServer: VexaHttpServer/1.0\r\nContent-Type: text/html\r\nContent-Length: %0\r\n\r\n%1\r\n",
      body.getCount(), body));
}

Status HttpRequestParser::executeParser(const String& method, const String& folder, const String& url,
                                        const HttpUrlParams& params, const String& body, const String& path,
                                        String format, HttpLinkedObjectsMode mode, bool enableAcceptedReply) {
  String command;
  String handlerPath = path;
  if (folder == "commands") command = commandOf(path, &handlerPath);
  for (const Route& route : ROUTES) {
    if (folder != route.folder || method != route.method) continue;
    if (route.command && command != route.command) continue;
    // A name that decodes to a control byte never reaches a command.
    String decoded;
    HttpRequestParserHelper::decodeField(handlerPath, decoded);
    if (HttpRequestParserHelper::hasControlBytes(decoded)) {
      write(HttpReplies::NOT_FOUND);
      return STATUS_SUCCESS;
    }
    if (!route.handler) return STATUS_FAILURE;
    return route.handler(mHttpServer, mRequestReader, mResponseWriter, format, mode, url, params, body, handlerPath,
                         enableAcceptedReply);
  }
  return STATUS_FAILURE;
}

String HttpRequestParser::removeServerName(const String& url) const {
  String prefix = String("http://") + (mHttpServer ? mHttpServer->getName() : String());
  if (url.beginsWith(prefix)) return url.getSubString(prefix.getCount());
  return url;
}

Status HttpRequestParser::makeFunctorForGetRequest(const String& url, Vexa::StaticallyManagedInstance& instance,
                                                   FunctorSlot& functor, String& error) {
  functor.reset();
  error.clear();
  String relative = removeServerName(url);
  String folder, path;
  folderAndPathFromUrl(relative, folder, path);
  if (folder != "resources") return STATUS_FAILURE;
  return HttpGetResourceRequestParser::makeFunctor(mHttpServer, relative, path, instance, functor, error);
}

Status HttpRequestParser::makeFunctorForPutRequest(const String& url, const String& value, FunctorSlot& functor,
                                                   String& error) {
  functor.reset();
  error.clear();
  String relative = removeServerName(url);
  String folder, path;
  folderAndPathFromUrl(relative, folder, path);
  if (folder != "resources") return STATUS_FAILURE;
  return HttpPutResourceRequestParser::makeFunctor(mHttpServer, relative, value, path, functor, error);
}

Status doHttpRequest(const Vexa::SharedPtr<HttpServer>& server, TextReader* reader, Writer* writer,
                     HttpProtocol::Version& version) {
  HttpRequestParser parser(server, reader, writer, version);
  return parser.doRequest();
}
