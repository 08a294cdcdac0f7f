#pragma once
// The folder "push": a PUT turns the connection into a one-way stream of push messages (a
// PushHeader and its payload), each applied to a receiving connection of the server's
// push-connections manager, until the stream ends or the server stops.
#include "network/HttpRequestParser.h"
#include "system/threads/Lock.h"

class HttpPutPushRequestParser {
 public:
  // A payload above this is refused: the stream closes before any of it is held.
  static constexpr Natural MAX_PAYLOAD = 64u * 1024u * 1024u;

  // Answers 200 at once, then applies messages as they arrive; returns when the stream has
  // closed (a malformed or unknown message, the end of push mode, the peer's end) or the
  // server stops. Always 0.
  static Status executeRequest(const Vexa::SharedPtr<HttpServer>& httpServer, TextReader* requestReader,
                               Writer* responseWriter, const String& requestedFormat,
                               HttpLinkedObjectsMode linkedObjectsMode, const String& url, const HttpUrlParams& urlParams,
                               const String& requestContent, const String& path, bool enableAcceptedReply);

  // The payload limit of every stream of the process; tests set a smaller one.
  static void setMaxPayload(Natural bytes);

  // Serialises the application of messages across every push stream of the process. Held
  // only while whole, received messages are applied, never while a socket is waited on.
  static Mutex mutex;
};
