#include "network/HttpClientCommunication.h"

#include "framework/object/PeerWait.h"
#include "network/HttpClient.h"
#include "system/core/Log.h"
#include "system/text/Stringizer.h"

namespace {
constexpr const char CONTENT_LENGTH[] = "Content-Length:";
constexpr int CONTENT_LENGTH_CHARS = 15;
constexpr const char TRANSFER_ENCODING[] = "Transfer-Encoding:";
constexpr int TRANSFER_ENCODING_CHARS = 18;

bool isWordEnd(char c) { return c == '\r' || c == '\n' || c == ' '; }

// Header names are matched without regard to case: servers other than ours (and proxies)
// write "content-length".
bool beginsWithNoCase(const String& line, const char* prefix, int count) {
  if (line.getCount() < count) return false;
  const char* text = line.get();
  for (int i = 0; i < count; ++i) {
    char a = text[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}
}  // namespace

HttpClientCommunication::HttpClientCommunication(HttpProtocol::Version protocolVersion)
    : mProtocolVersion(protocolVersion),
      networkStream(NetworkStream::PAGE_SIZE, NetworkStream::PAGE_SIZE),
      msgReader(nullptr) {}

HttpClientCommunication::~HttpClientCommunication() {
  if (connected) disconnect();
}

Status HttpClientCommunication::connect(const String& server, int port) {
  if (connected) return STATUS_FAILURE;
  if (networkStream.getSocket().open(server, port, String(""), PeerWaitBound::limit(connectTimeOut)) != STATUS_SUCCESS)
    return STATUS_FAILURE;
  msgWriter.setStreamSource(&networkStream);
  msgReader.setStreamSource(&networkStream);
  peerHost = server;
  peerPort = port;
  connected = true;
  return STATUS_SUCCESS;
}

void HttpClientCommunication::disconnect() {
  if (!connected) return;
  msgWriter.flushBuffer();
  msgWriter.setStreamSource(nullptr);
  msgReader.setStreamSource(nullptr);
  // At once: a lingering close would keep a broken exchange waiting for the peer.
  networkStream.forceClose();
  connected = false;
}

Status HttpClientCommunication::dropConnection() {
  disconnect();
  return STATUS_FAILURE;
}

Status HttpClientCommunication::sendCommand(const String& command, const String& url, int contentSize,
                                            const HeadValues& headValues,
                                            SerializerLinkedObjects::Type linkedObjectsMode) {
  if (!connected) return STATUS_FAILURE;
  String ip;
  int port = 0;
  if (networkStream.getSocket().getClientAddr(ip, port) != STATUS_SUCCESS)
    return VX_REPORT(STATUS_FAILURE, "networkStream.getSocket().getClientAddr(ip, port)");
  String escaped(url);
  escaped.replace(" ", "%20");
  // The head goes to the writer in one piece; the bytes are those of the line-by-line form.
  String head = String::format("%0 %1 HTTP/1.1\r\n", command, escaped);
  if (contentSize != 0) head.append(String::format("Content-Length: %0\r\n", contentSize));
  head.append("Requested-Format: json\r\n");
  if (linkedObjectsMode != SerializerLinkedObjects::DONT_EXPORT)
    head.append(String::format("Requested-LinkedObjectsMode: %0\r\n", int(linkedObjectsMode)));
  if (mProtocolVersion != HttpProtocol::UNKNOWN)
    head.append(String::format("RodiZO-Protocol: %0\r\n", int(mProtocolVersion)));
  head.append("RodiZO-EnableAcceptedReply: true\r\n");
  bool hostGiven = false;
  for (const auto& entry : headValues) {
    head.append(String::format("%0: %1\r\n", entry.index, entry.value));
    hostGiven = hostGiven || (entry.index.getCount() == 4 && beginsWithNoCase(entry.index, "Host", 4));
  }
  // HTTP/1.1 servers other than ours refuse a request without Host (400); ours ignores it.
  if (!hostGiven) head.append(String::format("Host: %0:%1\r\n", peerHost, peerPort));
  head.append("\r\n");
  msgWriter.writeItem(head);
  msgWriter.flushBuffer();
  return msgWriter.getStatus();
}

Status HttpClientCommunication::readBoundedWord(TextReader& reader, String& result) {
  char c = 0;
  int skipped = 0;
  for (;;) {
    c = 0;
    reader.readItem(c);
    if (c == 0) return STATUS_FAILURE;
    if (!isWordEnd(c)) break;
    if (++skipped > limits.maxLineLength) return STATUS_FAILURE;
  }
  int count = 0;
  while (c != 0 && !isWordEnd(c)) {
    if (++count > limits.maxLineLength) return STATUS_FAILURE;
    result.pushBackItem(c);
    c = 0;
    reader.readItem(c);
  }
  return STATUS_SUCCESS;
}

Status HttpClientCommunication::readBoundedLine(String& line) {
  line.clear();
  bool any = false;
  for (;;) {
    char c = 0;
    if (msgReader.readItem(c) != STATUS_SUCCESS) break;
    any = true;
    if (c == '\n') break;
    if (line.getCount() >= limits.maxLineLength) return STATUS_FAILURE;
    line.pushBackItem(c);
  }
  if (line.getCount() > 0 && line.get()[line.getCount() - 1] == '\r') line.set(line.get(), line.getCount() - 1);
  return any ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status HttpClientCommunication::getResponse(int& resultCode, int& contentSize) {
  if (!connected) return STATUS_FAILURE;
  msgWriter.flushBuffer();
  resultCode = -1;
  // Never longer than the calling thread's call may still wait on peers.
  int timeOut = PeerWaitBound::limit(client ? client->getCommandTimeOut() : replyTimeOut);
  Socket& socket = networkStream.getSocket();
  if (socket.getHandle() == -1) return STATUS_FAILURE;
  // Line ends a previous reply left behind (the protocol reply's uncounted CRLF) are no reply:
  // drop them, so that the wait below is not skipped for them.
  while (msgReader.hasBufferedItems()) {
    char c = 0;
    msgReader.readItem(c);
    if (!isWordEnd(c)) {
      msgReader.push(c);
      break;
    }
  }
  if (!msgReader.hasBufferedItems()) {
    bool ready = false;
    // A reply that is not there at once may be long in coming, or never come: the owning
    // client's processing thread then lets a stand-by thread serve its queue meanwhile.
    const bool mayHandOff =
        client && HttpClient::isInSyncCommand() && (timeOut < 0 || timeOut > HAND_OFF_AFTER_MS);
    if (!mayHandOff) {
      if (socket.waitForData(ready, timeOut) != STATUS_SUCCESS) return STATUS_FAILURE;
    } else if (socket.waitForData(ready, HAND_OFF_AFTER_MS) != STATUS_SUCCESS) {
      client->handOffProcessing();
      if (socket.waitForData(ready, timeOut < 0 ? -1 : timeOut - HAND_OFF_AFTER_MS) != STATUS_SUCCESS)
        return STATUS_FAILURE;
    }
  }
  String version;
  if (readBoundedWord(msgReader, version) != STATUS_SUCCESS || version.isEmpty()) return STATUS_FAILURE;
  String code;
  if (readBoundedWord(msgReader, code) != STATUS_SUCCESS || code.isEmpty()) return STATUS_FAILURE;
  int value = -1;
  if (stringToValue(code, value)) resultCode = value;
  String line;
  if (readBoundedLine(line) != STATUS_SUCCESS || line.isEmpty()) return STATUS_FAILURE;
  contentSize = 0;
  for (;;) {
    // A head cut short is no reply: the next one on this connection could not be told apart.
    if (readBoundedLine(line) != STATUS_SUCCESS) return dropConnection();
    if (line.isEmpty()) break;
    // A body in chunks has no length we could read it by: it would be taken for the next reply.
    if (beginsWithNoCase(line, TRANSFER_ENCODING, TRANSFER_ENCODING_CHARS)) {
      Log::error("getResponse: refused a reply with '%0'", line);
      return dropConnection();
    }
    if (!beginsWithNoCase(line, CONTENT_LENGTH, CONTENT_LENGTH_CHARS)) continue;
    int length = -1;
    if (!stringToValue(String(line.get() + CONTENT_LENGTH_CHARS), length) || length < 0 ||
        length > limits.maxContentLength) {
      Log::error("getResponse: refused Content-Length '%0'", String(line.get() + CONTENT_LENGTH_CHARS));
      return dropConnection();
    }
    contentSize = length;
  }
  return STATUS_SUCCESS;
}

Status HttpClientCommunication::getContentString(int contentSize, String& content) {
  content.clear();
  if (contentSize == 0) return STATUS_SUCCESS;
  if (contentSize < 0 || contentSize > limits.maxContentLength) return STATUS_FAILURE;
  for (int i = 0; i < contentSize; ++i) {
    char c = 0;
    msgReader.readItem(c);
    if (c == 0) {
      Log::dev("getContentString: next == 0");
      return STATUS_FAILURE;
    }
    content.pushBackItem(c);
  }
  return STATUS_SUCCESS;
}

Status HttpClientCommunication::getContent(int& resultCode, String& content) {
  int size = 0;
  if (getResponse(resultCode, size) != STATUS_SUCCESS) {
    Log::dev("getContent: getResponse failed");
    return STATUS_FAILURE;
  }
  return getContentString(size, content);
}

Status HttpClientCommunication::getContent(int& resultCode, MemoryStream* stream) {
  int contentSize = 0;
  if (getResponse(resultCode, contentSize) != STATUS_SUCCESS)
    return VX_REPORT(STATUS_FAILURE, "getResponse(resultCode, contentSize)");
  if (contentSize == 0) return STATUS_SUCCESS;
  Writer out(stream);
  for (int i = 0; i < contentSize; ++i) {
    char c = 0;
    msgReader.readItem(c);
    if (c == 0) {
      out.flushBuffer();
      return STATUS_FAILURE;
    }
    out.writeItem(c);
  }
  out.flushBuffer();
  return STATUS_SUCCESS;
}

void HttpClientCommunication::waitData(int ms, bool& dataAvailable) {
  Socket& socket = networkStream.getSocket();
  if (socket.getHandle() == -1) {
    dataAvailable = false;
    return;
  }
  if (msgReader.hasBufferedItems()) {
    dataAvailable = true;
    return;
  }
  bool ready = false;
  dataAvailable = socket.waitForData(ready, ms) == STATUS_SUCCESS;
}

Status HttpClientCommunication::readWord(TextReader& requestReader, String& result) {
  if (!connected) return STATUS_FAILURE;
  return readBoundedWord(requestReader, result);
}
