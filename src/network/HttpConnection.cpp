#include "network/HttpServer.h"

#include "framework/object/DeferredCommands.h"
#include "network/HttpRequestParser.h"
#include "system/core/Log.h"

namespace {
// Sanitized builds need more stack for the same calls.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int CONNECTION_STACK = 4 * 65536;
#else
constexpr int CONNECTION_STACK = 65536;
#endif
}  // namespace

HttpConnection::HttpConnection(const Vexa::SharedPtr<HttpServer>& server)
    : mHttpServer(server),
      mNetworkStream(NetworkStream::PAGE_SIZE, NetworkStream::PAGE_SIZE, server->getLimits().silenceMs),
      mRequestReader(nullptr),
      mProtocolVersion(HttpProtocol::UNKNOWN),
      _startEvent(false, false) {
  mNetworkStream.setWakeHandle(server->getStopHandle());
  mNetworkStream.setLingerMs(server->getLimits().lingerMs);
  mNetworkStream.setSendTimeOut(server->getLimits().sendMs);
  mNetworkStream.setIdleMs(server->getLimits().idleMs);
  mNetworkStream.setBodyLimits(server->getLimits().bodyGraceMs, server->getLimits().minRate);
  // Without its handles the connection keeps its place to the end (the cap still holds).
  mNetworkStream.enableEviction(server->getLimits().stallMs);
}

HttpConnection::~HttpConnection() {
  mResponseWriter.flushBuffer();
  mResponseWriter.setStreamSource(nullptr);
  mRequestReader.setStreamSource(nullptr);
}

Status HttpConnection::create() {
  Status s = start(CONNECTION_STACK);
  if (s != STATUS_SUCCESS)
    Log::warning(
        "HTTP Server failed to start a new communication thread: too many HTTP clients are connected. Please retry "
        "later.");
  _startEvent.setSignal();
  return s;
}

void HttpConnection::refuse(const String& reply) {
  mResponseWriter.writeItem(reply);
  mResponseWriter.flushBuffer();
}

Status HttpConnection::body() {
  Thread::setCore(0);
  mRequestReader.setStreamSource(&mNetworkStream);
  mResponseWriter.setStreamSource(&mNetworkStream);
  // The commands this client sends run with its address, for methods that serve this machine only.
  String peerIp;
  int peerPort = 0;
  // An address that cannot be read is no address of this machine.
  if (mNetworkStream.getSocket().getClientAddr(peerIp, peerPort) != STATUS_SUCCESS) peerIp = "unknown";
  DeferredCommands::PeerAddressScope peer(peerIp);
  const HttpServer::Limits& limits = mHttpServer->getLimits();
  for (;;) {
    if (!mHttpServer->isRunning() || !mNetworkStream.getSocket().isOpen()) break;
    if (mNetworkStream.getSize() == 0) {
      bool hasData = false;
      // Idle past the limit, the peer's end or the server's stop.
      mNetworkStream.waitData(limits.idleMs, hasData);
      if (!hasData) break;
    }
    if (!mHttpServer->isRunning()) break;
    mNetworkStream.beginRequest(limits.headDeadlineMs);
    Status s = doHttpRequest(mHttpServer, &mRequestReader, &mResponseWriter, mProtocolVersion);
    // Idle from the end of the request on: a client served earlier has waited longer.
    mNetworkStream.markIdle();
    // The reply goes out even when the server stopped meanwhile: the command it answers has run
    // (a write that shuts the root down is one).
    mResponseWriter.flushBuffer();
    if (!mHttpServer->isRunning()) break;
    // A reply that could not leave: the client is not reading, or the server stops.
    if (mNetworkStream.getSendFailures() != 0) break;
    if (mNetworkStream.hasGivenUp()) {
      // The request stopped arriving: it was not run, and the connection ends.
      if (mNetworkStream.getSentSinceRequest() == 0) refuse(String::format(HttpReplies::REFUSED, "408 Request Timeout"));
      break;
    }
    // Its place went to another client while no request was arriving.
    if (mNetworkStream.wasEvicted()) break;
    if (s == STATUS_FAILURE && mNetworkStream.getSocket().isOpen()) refuse(HttpReplies::NOT_IMPLEMENTED);
  }
  mNetworkStream.close();
  _startEvent.waitForSignal(-1);
  return STATUS_SUCCESS;
}

void deleteOldConnections(List<HttpConnection*>& connections) {
  List<HttpConnection*> kept;
  for (HttpConnection* c : connections) {
    if (c->isRunning()) {
      kept.pushBackItem(c);
    } else {
      c->join();
      delete c;
    }
  }
  connections = kept;
}
