#pragma once
// The HTTP server that publishes a process's object tree: a listening socket, an accept thread,
// and one HttpConnection thread per client, each reading requests one after another on its
// socket and answering them through the request parser.
#include "framework/object/PushConnectionsManager.h"
#include "network/HttpProtocol.h"
#include "network/NetworkStream.h"
#include "system/containers/Link.h"
#include "system/containers/SharedPtr.h"
#include "system/io/TextReader.h"
#include "system/io/Writer.h"
#include "system/ipc/Server.h"
#include "system/text/String.h"
#include "system/threads/Atomic.h"
#include "system/threads/Event.h"
#include "system/threads/Thread.h"

class Objects;
class DeferredDelegates;

// Shared through Vexa::SharedPtr: every connection holds a share. Create it with new, and call
// shutdown through a share before the last one is dropped.
class HttpServer : public Thread, public Vexa::RefCounted {
 public:
  static constexpr int MINIMUM_PROTOCOL_VERSION = 1;
  static constexpr int MAXIMUM_PROTOCOL_VERSION = 3;

  // What the server does with clients it cannot or must not serve; defaults are the
  // production values, tests shorten them.
  struct Limits {
    // Clients served at once (threads and clients still to send their first byte). One more
    // takes the place of the connection that has waited on its client longest (see stallMs);
    // when none waits so, it gets 503 and is closed.
    int maxConnections = 256;
    // A new client that sends nothing for this long is closed.
    int firstDataMs = 1000;
    // A request head not complete this long after its first byte gets 408 and is closed.
    int headDeadlineMs = 10000;
    // A request body that has brought less than minRate bytes a second since its first read,
    // once this grace is over, gets 408 and is closed.
    int bodyGraceMs = 10000;
    int minRate = NetworkStream::MIN_RATE;
    // At the cap, a connection may give its place to a new client while it waits on its client:
    // at once when idle between requests, when it never sent a byte, or as a push channel since
    // its last message; a request still arriving, or a reply page still leaving, this long
    // after its start (a second longer per minRate bytes it moved). Idle the longest goes
    // first.
    int stallMs = 1000;
    // A read inside a request gives up after this much silence (then 408).
    int silenceMs = NetworkStream::SILENCE_MS;
    // How long a closing connection keeps reading so that its reply arrives.
    int lingerMs = NetworkStream::LINGER_MS;
    // A page of a reply that the client has not taken within this long ends the connection (a
    // client that sends requests and never reads the replies holds a thread no longer).
    int sendMs = NetworkStream::SEND_MS;
    // A keep-alive connection that brings no new request for this long is closed, so that idle
    // clients never hold every place of the cap.
    int idleMs = 30000;
  };

  HttpServer(int minimumProtocolVersion, int maximumProtocolVersion);
  ~HttpServer() override;

  // Binds port (negative: 80; 0: any free one) on VX_BIND_ADDRESS; the name becomes the first
  // public address and the bound port. -1 when the port cannot be bound.
  Status initialize(int port);
  // Starts the accept thread; -1 before initialize or when listening fails.
  Status acceptClients(Objects* objects, DeferredDelegates* delegates, PushConnectionsManager* pushConnectionsManager);
  // Re-binds the same port after the host's interfaces changed; the name is kept. Always 0.
  Status updateNetwork();
  // Stops accepting, ends every connection and gives the push-connections manager back to the
  // tree. A second call does nothing.
  void shutdown();

  bool isRunning() const override { return running.get() != 0; }
  bool isInitialized() const { return port != -1; }

  const String& getName() const { return name; }
  Server& getSocketServer() { return server; }
  Objects* getObjects() const { return objects; }
  DeferredDelegates* getDelegates() const { return delegates; }
  int getMinimumProtocolVersion() const { return minimumProtocolVersion; }
  int getMaximumProtocolVersion() const { return maximumProtocolVersion; }
  PushConnectionsManager* getPushConnectionsManager() const { return pushConnectionsManager.edit(); }
  int getPort() const { return port; }

  // Before acceptClients.
  void setLimits(const Limits& l) { limits = l; }
  const Limits& getLimits() const { return limits; }
  // Whether a peer may talk to this server: this machine's addresses, the public addresses and
  // those of VX_HTTP_ALLOWED_PEERS (a comma list).
  bool isPeerAllowed(const String& ip) const;
  // Whether a request's Host names this machine: a loop-back name or address, an address of
  // this machine or of the allowed peers, the server's own name or this machine's host name.
  // host is the name without its port or brackets. A page of another site that resolves to
  // this machine (DNS rebinding) names its own site and is refused.
  bool isOwnHostName(const String& host) const;
  // The addresses of that list as they are now (a server keeps its own copy).
  static void collectAllowedPeers(List<String>& peers);
  static bool isAllowedAddress(const String& ip);
  // Descriptor that becomes readable once the server stops; connections wait on it.
  int getStopHandle() const { return stopHandle; }

 protected:
  Status body() override;

 private:
  void refreshAllowedPeers();

  Server server;
  String name;
  Objects* objects = nullptr;
  DeferredDelegates* delegates = nullptr;
  int port = -1;
  Atomic ready;
  Atomic running;
  Link<PushConnectionsManager> pushConnectionsManager;
  const int minimumProtocolVersion;
  const int maximumProtocolVersion;

  Limits limits;
  List<String> allowedPeers;  // written before the accept thread starts and by updateNetwork
  String hostName;            // this machine's host name, lower case; with allowedPeers
  mutable Mutex allowedPeersMutex;
  int stopHandle = -1;    // signalled once at shutdown, never drained
  int wakeAccept = -1;    // wakes the accept thread to look at the listening socket again
};

class HttpConnection : public Thread {
 public:
  explicit HttpConnection(const Vexa::SharedPtr<HttpServer>& server);
  ~HttpConnection() override;

  // Hands the accepted client over: starts the connection's thread; the start event is
  // signalled in every case. -1 when the thread cannot start.
  Status create();
  Socket& getSocket() { return mNetworkStream.getSocket(); }
  // Called by the accept loop: from when this connection may give its place up, and the
  // request to do so (it ends at its next wait on the client). See Limits::stallMs.
  long long getEvictableAt() const { return mNetworkStream.getEvictableAt(); }
  void evict() {
    evicting = true;
    mNetworkStream.evict();
  }
  bool isEvicting() const { return evicting; }

 protected:
  Status body() override;

 private:
  // Writes a reply of ours that ends the connection.
  void refuse(const String& reply);

  Vexa::SharedPtr<HttpServer> mHttpServer;
  NetworkStream mNetworkStream;
  TextReader mRequestReader;
  Writer mResponseWriter;
  HttpProtocol::Version mProtocolVersion;
  Event _startEvent;
  bool evicting = false;  // the accept loop's alone
};

// Joins and deletes the connections whose thread has ended; the others stay, in order.
void deleteOldConnections(List<HttpConnection*>& connections);

// The request parser's entry point: reads one request from reader and answers it on writer,
// under the connection's negotiated version. -1 for an empty request line or when nothing took
// the request; the connection then answers 501. A request line that does not parse is refused
// with 400 and ends the connection, like the refusals below.
// A request whose head or body stops arriving (the stream gives up) is never run. Refusals that
// end the connection call close() on the reader's stream source after the reply: the stream
// then closes after a lingering read, so that the client receives the reply. When the stream
// gave up and the parser wrote nothing, the connection answers 408 itself.
Status doHttpRequest(const Vexa::SharedPtr<HttpServer>& server, TextReader* reader, Writer* writer,
                     HttpProtocol::Version& version);
