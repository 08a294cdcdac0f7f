#pragma once
// The byte stream under one HTTP connection: a receive page and a send page over a TCP socket,
// so that TextReader and Writer read requests and write replies without knowing about sockets.
// Used by one thread at a time (the connection's); no lock.
#include <atomic>
#include <climits>

#include "system/containers/List.h"
#include "system/io/Stream.h"
#include "system/ipc/Socket.h"

class NetworkStream : public StreamProvider {
 public:
  // Every connection of the system uses this size for both pages.
  static constexpr int PAGE_SIZE = 32768;
  // A read inside a request gives up after this much silence.
  static constexpr int SILENCE_MS = 1000;
  // How long close() keeps reading after our last reply before it closes the socket.
  static constexpr int LINGER_MS = 1000;
  // How long a page may take to leave: a peer that takes nothing for that long ends the stream.
  static constexpr int SEND_MS = 10000;
  // A body must keep this rate on average (bytes a second) once its grace is over.
  static constexpr int MIN_RATE = 16384;
  // What getEvictableAt gives while the stream does not wait on its peer.
  static constexpr long long NOT_WAITING = LLONG_MAX;

  NetworkStream(int receiveSize, int sendSize, int silenceMs = SILENCE_MS);
  ~NetworkStream() override;

  // Stops sending, reads and drops what the peer still sends for at most the linger time (or
  // until it closes), then closes: the peer receives our last reply instead of a reset.
  void close() override;
  // Closes at once, both directions shut down first.
  void forceClose() override;
  bool canSeek() const override { return false; }
  // The received bytes not yet consumed; not the length of the stream.
  I64 getSize() const override { return receivedSize; }
  // Whether a read would find data within timeoutMs (-1: without limit).
  void waitData(int timeoutMs, bool& hasData);
  // 0 with a page, 1 without (pointers null). A write page is always the whole send buffer.
  int requestPage(U64 position, Byte*& page, Byte*& begin, Byte*& end, bool forReading) override;
  void returnPage(Byte* page, bool written) override;
  void returnPartialPage(Byte* page, Byte* end, bool written) override;

  Socket& getSocket() { return socket; }

  // ---- connection-level guards (set by the owning connection)
  // A descriptor that, once readable, ends every wait of the stream (the server's stop signal).
  void setWakeHandle(int fd) { wakeHandle = fd; }
  void setLingerMs(int ms) { lingerMs = ms; }
  // A send fails when the peer has not taken its bytes within ms (SEND_MS by default; -1: no
  // limit). A send also fails as soon as the wake handle becomes readable.
  void setSendTimeOut(int ms) { sendTimeOutMs = ms; }
  // How long a connection may stay idle between requests (-1, the default: no limit).
  void setIdleMs(int ms) { idleMs = ms; }
  int getIdleMs() const { return idleMs; }
  // The connection expects the next request: until its first byte arrives a read waits up to
  // the idle time (a keep-alive connection between requests); from then on the head must be
  // complete within headDeadlineMs (-1: no deadline), and every read gives up after the
  // silence time.
  void beginRequest(int headDeadlineMs);
  // A body read gives up once the body has brought less than minRate bytes a second since its
  // first read, past graceMs (-1: no limit).
  void setBodyLimits(int graceMs, int minRate) {
    bodyGraceMs = graceMs;
    this->minRate = minRate > 0 ? minRate : 1;
  }
  // The stream waits on nothing but its peer from now on (between requests, or a push channel
  // after a message): until the next request it counts as idle since now.
  void markIdle();
  // A read inside the current request gave up (silence, deadline or the peer's end).
  bool hasGivenUp() const { return givenUp; }
  // Bytes sent since beginRequest.
  long long getSentSinceRequest() const { return sentCount - sentMark; }
  // Sends that failed since the stream was made; a writer cannot see them otherwise.
  long long getSendFailures() const { return sendFailures; }
  // Whether the peer has ended the connection (or it is closed), without waiting; for a
  // connection that never receives data, such as a push channel.
  bool hasPeerEnded();

  // ---- making room (another thread, the server's accept loop, reads and calls these)
  // Lets evict() end the stream's waits and sends; false when its handle cannot be had. A send
  // then no longer watches the wake handle: the owner's stop calls evict as well.
  bool enableEviction(int stallMs);
  // From when the stream may be closed to make room for another client, while it waits on its
  // peer: the start of its idleness, or the time a request or a send falls behind (stallMs
  // past its start, a second later per minRate bytes it brought); NOT_WAITING otherwise.
  long long getEvictableAt() const { return evictableAt.load(std::memory_order_relaxed); }
  // Ends the stream's current or next wait on its peer, as the server's stop does; a request
  // that was arriving gives up. Safe from any thread while the stream exists.
  void evict();
  // Whether the stream saw evict.
  bool wasEvicted() const { return evicted; }

 private:
  enum class Phase { IDLE, HEAD, BODY };
  // The descriptor a send watches: evict's once enabled (whoever stops the stream's owner
  // calls evict then), else the wake handle. Waits watch both.
  int wakeFd() const { return evictHandle >= 0 ? evictHandle : wakeHandle; }
  // Marks an eviction seen once the wake fired, so that the replies that follow still leave.
  void noteWake();
  long long evictableAtNow() const;
  // 0 when data can be read within ms (-1: no limit); -1 on time-out, the peer's end or wake.
  // Without endIsFailure the peer's end counts as readable: the read that follows finds it.
  Status waitReadable(int ms, bool endIsFailure = true);
  Status send(const Byte* data, int count);
  void scanHead(const Byte* begin, const Byte* end);

  Socket socket;
  int receiveSize;
  int receivedSize = 0;
  List<Byte> receiveBytes;
  int sendSize;
  List<Byte> sendBytes;

  int silenceMs;
  int lingerMs = LINGER_MS;
  int sendTimeOutMs = SEND_MS;
  int idleMs = -1;
  int wakeHandle = -1;
  Phase phase = Phase::BODY;
  int headDeadlineMs = -1;
  long long deadline = 0;  // monotonic ms; 0 when none
  bool givenUp = false;
  bool lineHasText = true;  // scanning for the blank line that ends a head
  long long sentCount = 0;
  long long sentMark = 0;
  long long sendFailures = 0;

  int bodyGraceMs = -1;
  int minRate = MIN_RATE;
  int stallMs = 0;
  bool bodyStarted = false;
  long long progressStart = 0;  // monotonic ms: the head's first bytes, or the body's first read
  long long progressBytes = 0;
  long long idleSince = -1;     // monotonic ms; -1 while a request is under way
  std::atomic<long long> evictableAt{NOT_WAITING};
  int evictHandle = -1;
  bool evicted = false;
};
