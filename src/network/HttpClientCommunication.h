#pragma once
// One HTTP/1.1 client connection to an object server: writes request heads in the object
// protocol's fixed form and reads reply heads and bodies. It neither retries nor negotiates
// (HttpClient does). Used by one thread at a time; its owner serializes access.
#include "framework/serialization/SerializerTypes.h"
#include "network/HttpProtocol.h"
#include "network/NetworkStream.h"
#include "system/containers/ListMap.h"
#include "system/io/Stream.h"
#include "system/io/TextReader.h"
#include "system/io/Writer.h"
#include "system/text/String.h"

class HttpClient;

class HttpClientCommunication {
 public:
  using HeadValues = ListMap<String, String, LessThan<String> >;

  // Bounds on what a reply may make us read or hold. Replies come from whatever listens on
  // the port, so a length or a line beyond these fails the reply instead of being trusted.
  struct Limits {
    // Largest body accepted; a Content-Length above it (or below 0) fails and closes.
    int maxContentLength = 64 * 1024 * 1024;
    // Longest status or header line.
    int maxLineLength = 64 * 1024;
  };

  // How long a reply may be awaited before the owning client's processing thread hands its
  // queue off for the rest of the wait.
  static constexpr int HAND_OFF_AFTER_MS = 100;

  explicit HttpClientCommunication(HttpProtocol::Version protocolVersion);
  ~HttpClientCommunication();
  HttpClientCommunication(const HttpClientCommunication&) = delete;
  HttpClientCommunication& operator=(const HttpClientCommunication&) = delete;

  void setProtocolVersion(HttpProtocol::Version version) { mProtocolVersion = version; }
  HttpProtocol::Version getProtocolVersion() const { return mProtocolVersion; }
  bool isConnected() const { return connected; }
  NetworkStream& getStream() { return networkStream; }
  Writer& getWriter() { return msgWriter; }
  TextReader& getReader() { return msgReader; }

  // The client whose command time-out bounds the wait for a reply; null waits without limit.
  void setClient(HttpClient* owner) { client = owner; }
  // The wait for a reply of a connection without an owning client (-1, the default: no limit).
  void setReplyTimeOut(int ms) { replyTimeOut = ms; }
  HttpClient* getClient() const { return client; }
  void setLimits(const Limits& l) { limits = l; }
  const Limits& getLimits() const { return limits; }

  // -1 when already connected (the open connection stays) or when the server cannot be
  // reached (within the connect wait, when one is set).
  Status connect(const String& server, int port);
  // How long connect waits for the server to accept; -1 (the default) leaves it to the system.
  void setConnectTimeOut(int ms) { connectTimeOut = ms; }
  // Closes the socket at once; no close request is sent.
  void disconnect();

  // Writes one request head; a body of contentSize bytes, if any, follows through getWriter().
  Status sendCommand(const String& command, const String& url, int contentSize, const HeadValues& headValues,
                     SerializerLinkedObjects::Type linkedObjectsMode);
  // Reads one reply head; the body stays in the stream. resultCode -1 when no code was read.
  Status getResponse(int& resultCode, int& contentSize);
  // A reply head and its body, into stream (untouched for an empty body) or into content.
  Status getContent(int& resultCode, MemoryStream* stream);
  Status getContent(int& resultCode, String& content);
  // A body of contentSize characters; a missing character or a NUL fails.
  Status getContentString(int contentSize, String& content);
  void waitData(int ms, bool& dataAvailable);
  // Appends the next word (up to a blank or a line end) of requestReader to result.
  Status readWord(TextReader& requestReader, String& result);

 private:
  // A line without its line end; -1 when nothing could be read or it runs past the bound.
  Status readBoundedLine(String& line);
  Status readBoundedWord(TextReader& reader, String& result);
  // A reply we cannot trust to frame the next one: the connection goes.
  Status dropConnection();

  HttpProtocol::Version mProtocolVersion;
  bool connected = false;
  NetworkStream networkStream;
  Writer msgWriter;
  TextReader msgReader;
  HttpClient* client = nullptr;
  Limits limits;
  int connectTimeOut = -1;
  int replyTimeOut = -1;
  // As connect was given them, for the Host header.
  String peerHost;
  int peerPort = 0;
};
