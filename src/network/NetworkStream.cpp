#include "network/NetworkStream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "system/core/Log.h"

namespace {
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
constexpr int READ_ATTEMPTS = 7;
}  // namespace

NetworkStream::NetworkStream(int receiveSize, int sendSize, int silenceMs)
    : receiveSize(receiveSize), sendSize(sendSize), silenceMs(silenceMs) {
  receiveBytes.setCount(receiveSize);
  sendBytes.setCount(sendSize);
}

NetworkStream::~NetworkStream() {
  socket.close();
  if (evictHandle >= 0) ::close(evictHandle);
}

bool NetworkStream::enableEviction(int ms) {
  stallMs = ms;
  evictHandle = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return evictHandle >= 0;
}

void NetworkStream::evict() {
  if (evictHandle < 0) return;
  uint64_t one = 1;
  while (::write(evictHandle, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void NetworkStream::noteWake() {
  uint64_t count = 0;
  if (evictHandle >= 0 && ::read(evictHandle, &count, sizeof count) == ssize_t(sizeof count) && count > 0)
    evicted = true;
}

void NetworkStream::markIdle() { idleSince = nowMs(); }

long long NetworkStream::evictableAtNow() const {
  if (idleSince >= 0) return idleSince;
  if (phase == Phase::HEAD || (phase == Phase::BODY && bodyStarted))
    return progressStart + stallMs + progressBytes * 1000 / minRate;
  return NOT_WAITING;
}

void NetworkStream::close() {
  int fd = socket.getHandle();
  if (fd < 0) return;
  // A closing stream is no place to make room from: it goes by itself.
  idleSince = -1;
  phase = Phase::BODY;
  bodyStarted = false;
  socket.shutdownSend();
  // Drop what the peer still sends until it closes or the linger time is over; closing with
  // unread bytes would make the kernel reset the connection and the reply could be lost.
  long long until = nowMs() + lingerMs;
  for (;;) {
    long long left = until - nowMs();
    if (left <= 0 || waitReadable(int(left)) != STATUS_SUCCESS) break;
    int n = 0;
    if (socket.read(receiveBytes.getBegin(), receiveSize, n, true) != STATUS_SUCCESS) break;
  }
  receivedSize = 0;
  socket.close();
}

void NetworkStream::forceClose() {
  receivedSize = 0;
  socket.forceClose();
}

Status NetworkStream::waitReadable(int ms, bool endIsFailure) {
  int fd = socket.getHandle();
  if (fd < 0) return STATUS_FAILURE;
  // Negative handles are ignored by poll.
  pollfd p[3] = {{fd, POLLIN, 0}, {wakeHandle, POLLIN, 0}, {evictHandle, POLLIN, 0}};
  int rc;
  evictableAt.store(evictableAtNow(), std::memory_order_relaxed);
  do rc = ::poll(p, 3, ms < 0 ? -1 : ms);
  while (rc < 0 && errno == EINTR);
  evictableAt.store(NOT_WAITING, std::memory_order_relaxed);
  if (rc <= 0) return STATUS_FAILURE;
  if (p[1].revents) return STATUS_FAILURE;
  if (p[2].revents) {
    noteWake();
    return STATUS_FAILURE;
  }
  if (p[0].revents & (POLLERR | POLLNVAL)) return STATUS_FAILURE;
  if (!endIsFailure) return STATUS_SUCCESS;
  // Readable with nothing pending is the peer's end.
  int pending = 0;
  if (ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0) return STATUS_FAILURE;
  return STATUS_SUCCESS;
}

void NetworkStream::waitData(int timeoutMs, bool& hasData) {
  if (!socket.isOpen()) {
    hasData = false;
    return;
  }
  if (receivedSize > 0) {
    hasData = true;
    return;
  }
  hasData = waitReadable(timeoutMs) == STATUS_SUCCESS;
}

bool NetworkStream::hasPeerEnded() {
  int fd = socket.getHandle();
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  int rc;
  do rc = ::poll(&p, 1, 0);
  while (rc < 0 && errno == EINTR);
  if (rc <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  // Readable with nothing pending is the peer's end.
  int pending = 0;
  return ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0;
}

void NetworkStream::beginRequest(int deadlineMs) {
  phase = Phase::IDLE;
  headDeadlineMs = deadlineMs;
  deadline = 0;
  givenUp = false;
  sentMark = sentCount;
  bodyStarted = false;
  // Until the request's first byte, the wait is an idle one.
  idleSince = nowMs();
}

void NetworkStream::scanHead(const Byte* b, const Byte* e) {
  for (; b < e; ++b) {
    if (*b == '\n') {
      if (!lineHasText && phase == Phase::HEAD) {
        // The blank line: the head is complete and the deadline no longer applies.
        phase = Phase::BODY;
        deadline = 0;
      }
      lineHasText = false;
    } else if (*b != '\r') {
      lineHasText = true;
    }
  }
}

int NetworkStream::requestPage(U64, Byte*& page, Byte*& begin, Byte*& end, bool forReading) {
  if (!forReading) {
    page = begin = sendBytes.getBegin();
    end = begin + sendSize;
    return 0;
  }
  // Between requests the next one has seldom arrived when the last reply has just gone out:
  // the wait comes first then, which saves a read that would find nothing. The peer's end is
  // left to the read (it closes the socket): between requests it only ends the connection.
  bool waitFirst = phase == Phase::IDLE;
  if (phase == Phase::BODY && !bodyStarted) {
    // The body's clock starts with its first read: the time a request waits before its body
    // is read is not the client's.
    bodyStarted = true;
    progressStart = nowMs();
    progressBytes = 0;
    deadline = bodyGraceMs >= 0 ? progressStart + bodyGraceMs : 0;
  }
  for (int attempt = 0;; ++attempt) {
    if (waitFirst) {
      waitFirst = false;
      if (waitReadable(idleMs, false) != STATUS_SUCCESS) break;
    }
    receivedSize = 0;
    int n = 0;
    if (socket.read(receiveBytes.getBegin(), receiveSize, n, true) == STATUS_SUCCESS && n > 0) {
      page = begin = receiveBytes.getBegin();
      end = begin + n;
      receivedSize = n;
      if (phase == Phase::IDLE) {
        phase = Phase::HEAD;
        idleSince = -1;
        progressStart = nowMs();
        progressBytes = 0;
        deadline = headDeadlineMs >= 0 ? progressStart + headDeadlineMs : 0;
        lineHasText = false;
      }
      progressBytes += n;
      // A body may last as long as it keeps the minimum rate; a head has its whole deadline.
      if (phase == Phase::BODY && bodyStarted && bodyGraceMs >= 0)
        deadline = progressStart + bodyGraceMs + progressBytes * 1000 / minRate;
      scanHead(begin, end);
      return 0;
    }
    if (!socket.isOpen()) break;
    if (attempt + 1 >= READ_ATTEMPTS && phase != Phase::IDLE) {
      Log::dev("NetworkStream::requestPage, no retry left but data is available");
      break;
    }
    // Between requests the connection may stay idle up to the idle time.
    int wait = silenceMs;
    if (phase == Phase::IDLE) {
      wait = idleMs;
    } else if (deadline != 0) {
      long long left = deadline - nowMs();
      if (left <= 0) break;
      if (left < wait) wait = int(left);
    }
    if (waitReadable(wait, phase != Phase::IDLE) != STATUS_SUCCESS) break;
    if (phase == Phase::IDLE) attempt = -1;
  }
  if (phase != Phase::IDLE) givenUp = true;
  page = begin = end = nullptr;
  return 1;
}

Status NetworkStream::send(const Byte* data, int count) {
  // A page that has not left stallMs after its send began is behind its client.
  evictableAt.store(nowMs() + stallMs, std::memory_order_relaxed);
  Status s = socket.write(data, count, sendTimeOutMs, wakeFd());
  evictableAt.store(NOT_WAITING, std::memory_order_relaxed);
  if (s == STATUS_SUCCESS) {
    sentCount += count;
  } else {
    noteWake();
    ++sendFailures;
    // A bounded or woken send that gave up left part of a message on the wire: nothing after
    // it may follow, and the next send fails at once instead of waiting out the bound again.
    if (sendTimeOutMs >= 0 || wakeFd() >= 0) socket.shutdown();
  }
  return s;
}

void NetworkStream::returnPage(Byte* page, bool written) {
  if (page == receiveBytes.getBegin()) {
    receivedSize = 0;
    return;
  }
  if (written) send(sendBytes.getBegin(), sendSize);
}

void NetworkStream::returnPartialPage(Byte* page, Byte* end, bool written) {
  if (page == receiveBytes.getBegin()) {
    receivedSize = 0;
    return;
  }
  if (written && end > page) send(sendBytes.getBegin(), int(end - page));
}
