#include "network/push/HttpPutPushRequestParser.h"

#include <atomic>
#include <cstring>

#include "network/HttpServer.h"
#include "system/io/Reader.h"

Mutex HttpPutPushRequestParser::mutex;

namespace {

std::atomic<Natural> gMaxPayload{HttpPutPushRequestParser::MAX_PAYLOAD};

// Bytes taken from the socket at a time.
constexpr Integer READ_SIZE = 65536;
constexpr Natural PREVIOUS_CONNECTION = 0xFFFFFFFFu;

// One push stream: the received bytes not applied yet (at most one message that is still
// arriving behind the whole ones), and the connection the last message went to.
class PushStream {
 public:
  PushStream(HttpServer& server, NetworkStream& stream) : server(server), stream(stream) {
    stream.markIdle();
  }

  void take(const char* bytes, Integer n) { pending.pushBackRange(bytes, n); }

  // Waits for the peer without the lock, then reads what has arrived. False once the stream
  // is over: the server stops, the peer ends, or a message header announces too much.
  bool receive() {
    if (!server.isRunning() || !stream.getSocket().isOpen()) return false;
    if (!hasWholeMessage()) {
      if (isOverLimit()) return false;
      bool hasData = false;
      // No time-out of its own: a display connected to a paused model hears nothing until the
      // model steps again. Idle since its last message, it gives its place up at the cap.
      stream.waitData(-1, hasData);
      if (!hasData || !server.isRunning()) return false;
      const Integer before = pending.getCount();
      pending.setCount(before + READ_SIZE);
      int got = 0;
      Status read = stream.getSocket().read(pending.getBegin() + before, READ_SIZE, got, true);
      pending.setCount(before + (read == STATUS_SUCCESS ? got : 0));
      if (read != STATUS_SUCCESS) return false;
    }
    return true;
  }

  // Applies every whole message received, under the process-wide lock. False when a message
  // ends the stream.
  bool applyBurst() {
    if (!hasWholeMessage()) return true;
    bool goOn = true;
    {
      TScopedLock<Mutex> hold(HttpPutPushRequestParser::mutex);
      while (goOn && hasWholeMessage()) {
        PushHeader header = headerAt(consumed);
        goOn = apply(header, pending.getBegin() + consumed + PushHeader::SIZE);
        consumed += PushHeader::SIZE + Integer(header.size);
      }
    }
    // Idle from its last message on, should it make room for another client.
    stream.markIdle();
    // What is left is the start of a message still arriving.
    const Integer left = pending.getCount() - consumed;
    if (left > 0) std::memmove(pending.getBegin(), pending.getBegin() + consumed, size_t(left));
    pending.setCount(left);
    consumed = 0;
    return goOn;
  }

 private:
  PushHeader headerAt(Integer at) const {
    Reader reader(pending.getBegin() + at, pending.getCount() - at);
    PushHeader header;
    header.read(reader);
    return header;
  }
  bool hasHeader() const { return pending.getCount() - consumed >= PushHeader::SIZE; }
  bool isOverLimit() const { return hasHeader() && headerAt(consumed).size > gMaxPayload.load(); }
  bool hasWholeMessage() const {
    if (!hasHeader() || isOverLimit()) return false;
    return I64(pending.getCount() - consumed) >= I64(PushHeader::SIZE) + I64(headerAt(consumed).size);
  }

  // One message; false when it ends the stream. Lock held.
  bool apply(const PushHeader& header, const char* payload) {
    PushConnectionsManager* manager = server.getPushConnectionsManager();
    if (!manager) return false;
    const bool names = header.messageType == PushHeader::Message::RAW_DATA && header.pushId != PREVIOUS_CONNECTION;
    if (header.messageType == PushHeader::Message::CLOSE_PUSH_MODE) return false;
    // A time-step notice without payload carries nothing to apply; ending the stream for it
    // would lose every later message of the channel.
    if (header.messageType == PushHeader::Message::DELTAT_UPDATE && header.size == 0) {
      PushConnectionsManager::notifyMessage(header);
      return true;
    }
    if (header.size == 0) return false;
    if (names) {
      current = header.pushId;
      hasCurrent = true;
    }
    if (!hasCurrent) return false;
    Reader values(payload, Integer(header.size));
    if (manager->applyPayload(current, &values) == STATUS_SUCCESS) return true;
    hasCurrent = false;
    return false;
  }

  HttpServer& server;
  NetworkStream& stream;
  List<char> pending;
  Integer consumed = 0;
  Natural current = 0;
  bool hasCurrent = false;
};

}  // namespace

void HttpPutPushRequestParser::setMaxPayload(Natural bytes) { gMaxPayload = bytes; }

Status HttpPutPushRequestParser::executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer,
                                                TextReader* requestReader, Writer* responseWriter, const String&,
                                                HttpLinkedObjectsMode, const String&, const HttpUrlParams&,
                                                const String&, const String&, bool) {
  responseWriter->writeItem(HttpReplies::PUSH_MODE);
  responseWriter->flushBuffer();
  HttpServer* server = httpServer.get();
  // The connection's stream is always a network stream: the server makes no other.
  auto* stream = static_cast<NetworkStream*>(responseWriter->getStreamSource());
  if (!server || !stream) return STATUS_SUCCESS;

  PushStream push(*server, *stream);
  // A pusher may send its first messages right behind the request: the request reader holds
  // them already.
  char c = 0;
  while (requestReader && requestReader->hasBufferedItems() && requestReader->readItem(c) == STATUS_SUCCESS)
    push.take(&c, 1);
  if (requestReader) requestReader->setStreamSource(requestReader->getStreamSource());

  while (push.receive() && push.applyBurst()) {
  }
  stream->forceClose();
  return STATUS_SUCCESS;
}
