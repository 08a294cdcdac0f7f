#include "network/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/object/Objects.h"
#include "framework/reflection/ListDescriptor.h"
#include "network/HttpRequestParser.h"
#include "network/RemoteObjectsManager.h"
#include "system/core/Log.h"
#include "system/ipc/NetworkInterfaceManager.h"

namespace {
constexpr int BACKLOG = 256;
constexpr int ACCEPT_STACK = 1048576;
// After a failed accept the listening socket is left alone this long, so that a socket being
// re-bound does not spin the accept loop.
constexpr int ACCEPT_RETRY_MS = 50;
// The accept loop's own handles come first in its poll set: wake, listening socket, stop.
constexpr size_t FIXED_FDS = 3;

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void signal(int fd) {
  uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void drain(int fd) {
  uint64_t value;
  while (::read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

void splitInto(const String& text, List<String>& out) {
  int start = 0;
  for (int i = 0; i <= text.getCount(); ++i) {
    if (i < text.getCount() && text.get()[i] != ',') continue;
    if (i > start) out.pushBackItem(text.getSubString(start, i - start));
    start = i + 1;
  }
}

// A client that sent nothing yet: it becomes a connection once its first byte arrives.
struct Waiting {
  HttpConnection* connection;
  long long since;
  long long until;
};
// A refused client: our reply is out, its remaining bytes are read until it closes.
struct Closing {
  Socket* socket;
  long long until;
};
}  // namespace

HttpServer::HttpServer(int minimumProtocolVersion, int maximumProtocolVersion)
    : minimumProtocolVersion(minimumProtocolVersion), maximumProtocolVersion(maximumProtocolVersion) {
  // Method arguments travel as List<String>; its descriptor must exist before any request.
  DescriptorHelper<List<String>>::getDescriptor();
  stopHandle = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  wakeAccept = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HttpServer::~HttpServer() {
  if (isRunning()) shutdown();
  if (stopHandle >= 0) ::close(stopHandle);
  if (wakeAccept >= 0) ::close(wakeAccept);
}

Status HttpServer::initialize(int requestedPort) {
  if (requestedPort < 0) requestedPort = 80;
  port = requestedPort;
  // The port is claimed by listening at once: a socket only bound with SO_REUSEADDR does not
  // keep a second process from binding the same port, and two processes would both believe
  // they own it. Clients that come before the accept loop wait in the backlog.
  if (server.initialize(port, true) != STATUS_SUCCESS || server.start(BACKLOG) != STATUS_SUCCESS) {
    server.close();
    port = -1;
    return STATUS_FAILURE;
  }
  port = server.getListenPort();
  name = NetworkInterfaceManager::edit().getFirstPublicIp(false);
  name.append(":");
  valueToString(port, name);
  refreshAllowedPeers();
  return STATUS_SUCCESS;
}

void HttpServer::collectAllowedPeers(List<String>& peers) {
  peers = NetworkInterfaceManager::edit().getLocalIpList();
  for (const String& ip : NetworkInterfaceManager::edit().getPublicIpList()) peers.pushBackItem(ip);
  if (const char* extra = std::getenv("VX_HTTP_ALLOWED_PEERS")) splitInto(String(extra), peers);
}

bool HttpServer::isAllowedAddress(const String& ip) {
  List<String> peers;
  collectAllowedPeers(peers);
  for (const String& p : peers)
    if (p == ip) return true;
  return false;
}

void HttpServer::refreshAllowedPeers() {
  List<String> peers;
  collectAllowedPeers(peers);
  char own[256] = {};
  String machine = ::gethostname(own, sizeof own - 1) == 0 ? String(own).toLower() : String();
  TScopedLock<Mutex> hold(allowedPeersMutex);
  allowedPeers = peers;
  hostName = machine;
}

bool HttpServer::isOwnHostName(const String& host) const {
  String h = host.toLower();
  if (h.isEmpty()) return false;
  // Browsers resolve these names to loop-back themselves, whatever DNS says.
  if (h == "localhost" || h.endsWith(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.get(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127) return true;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.get(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  int colon = name.findIndexOfLast(':');
  if (colon > 0 && h == name.getSubString(0, colon).toLower()) return true;
  TScopedLock<Mutex> hold(allowedPeersMutex);
  if (!hostName.isEmpty() && h == hostName) return true;
  for (const String& p : allowedPeers)
    if (h == p.toLower()) return true;
  return false;
}

bool HttpServer::isPeerAllowed(const String& ip) const {
  TScopedLock<Mutex> hold(allowedPeersMutex);
  for (const String& p : allowedPeers)
    if (p == ip) return true;
  return false;
}

Status HttpServer::acceptClients(Objects* o, DeferredDelegates* d, PushConnectionsManager* manager) {
  objects = o;
  delegates = d;
  pushConnectionsManager = manager;
  if (port < 0) return STATUS_FAILURE;
  // Names with a host part in requests resolve to the objects of other servers.
  RemoteObjectsManager::registerSearch();
  running.exchange(1);
  ready.exchange(0);
  if (start(ACCEPT_STACK) != STATUS_SUCCESS)
    return Log::report(STATUS_FAILURE, "start()",
                       "Status HttpServer::acceptClients(Objects *, DeferredDelegates *, PushConnectionsManager *)",
                       __FILE__, __LINE__);
  while (ready.get() == 0) Thread::sleep(50);
  return running.get() != 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

Status HttpServer::body() {
  Thread::setCore(0);
  // While the accept thread runs, the server outlives every connection it deletes.
  Vexa::SharedPtr<HttpServer> self(this);
  if (server.start(BACKLOG) != STATUS_SUCCESS) {
    running.exchange(0);
    ready.exchange(1);
    return STATUS_FAILURE;
  }
  ready.exchange(1);

  List<HttpConnection*> connections;
  List<Waiting> waiting;
  List<Closing> closing;
  long long acceptPausedUntil = 0;
  std::vector<pollfd> fds;

  auto refuse = [&](HttpConnection* c, const char* status) {
    Socket* s = new Socket;
    s->adopt(c->getSocket().release());
    delete c;
    String reply = String::format(HttpReplies::REFUSED, status);
    // The accept loop never waits for a peer: what does not fit now is not sent.
    s->write(reply.get(), reply.getCount(), 0);
    s->shutdownSend();
    // A flood of refused clients is not held open: past the cap they are closed at once.
    if (closing.getCount() >= limits.maxConnections) {
      delete s;
      return;
    }
    closing.pushBackItem(Closing{s, nowMs() + limits.lingerMs});
  };

  // At the cap: the place of the client that has waited longest on itself goes to a new one.
  // A connection asked to go is no longer counted: it ends at its next wait on its client.
  auto makeRoom = [&](long long now) {
    Integer leaving = 0;
    HttpConnection* oldest = nullptr;
    long long oldestAt = NetworkStream::NOT_WAITING;
    for (HttpConnection* c : connections) {
      if (c->isEvicting()) {
        ++leaving;
        continue;
      }
      const long long at = c->getEvictableAt();
      if (at <= now && at < oldestAt) {
        oldest = c;
        oldestAt = at;
      }
    }
    if (waiting.getCount() + connections.getCount() - leaving < limits.maxConnections) return true;
    Integer silent = -1;
    for (Integer i = 0; i < waiting.getCount(); ++i)
      if (waiting[i].since < oldestAt) {
        silent = i;
        oldestAt = waiting[i].since;
      }
    if (silent >= 0) {
      delete waiting[silent].connection;
      waiting.removeItemAt(silent);
    } else if (oldest) {
      oldest->evict();
    } else {
      return false;
    }
    Log::dev("HTTP Server closes the connection idle the longest to serve a new client");
    return true;
  };

  while (running.get() != 0) {
    long long now = nowMs();
    fds.clear();
    fds.push_back({wakeAccept, POLLIN, 0});
    int listenFd = now >= acceptPausedUntil ? server.getHandle() : -1;
    fds.push_back({listenFd, POLLIN, 0});
    // The stop handle wakes the loop even when the listening socket was closed before this
    // poll began (its number may already belong to another socket, which never wakes it).
    fds.push_back({stopHandle, POLLIN, 0});
    long long next = acceptPausedUntil > now ? acceptPausedUntil : 0;
    for (const Waiting& w : waiting) {
      fds.push_back({w.connection->getSocket().getHandle(), POLLIN, 0});
      if (next == 0 || w.until < next) next = w.until;
    }
    for (const Closing& c : closing) {
      fds.push_back({c.socket->getHandle(), POLLIN, 0});
      if (next == 0 || c.until < next) next = c.until;
    }
    int timeout = next == 0 ? -1 : int(next > now ? next - now : 0);
    int rc = ::poll(fds.data(), nfds_t(fds.size()), timeout);
    if (rc < 0 && errno != EINTR) break;
    if (running.get() == 0) break;
    now = nowMs();
    if (fds[0].revents) drain(wakeAccept);

    // Refused clients: read what they still send, close at their end or at the linger limit.
    size_t base = FIXED_FDS + size_t(waiting.getCount());
    for (Integer i = closing.getCount() - 1; i >= 0; --i) {
      bool done = closing[i].until <= now;
      if (!done && fds[base + size_t(i)].revents) {
        char scrap[4096];
        int n = 0;
        done = closing[i].socket->read(scrap, int(sizeof scrap), n, true) != STATUS_SUCCESS;
      }
      if (done) {
        delete closing[i].socket;
        closing.removeItemAt(i);
      }
    }

    // New clients: a thread once their first byte is there; a silent one is closed at its limit.
    for (Integer i = waiting.getCount() - 1; i >= 0; --i) {
      HttpConnection* c = waiting[i].connection;
      short events = fds[FIXED_FDS + size_t(i)].revents;
      if (!events && waiting[i].until > now) continue;
      waiting.removeItemAt(i);
      bool hasData = false;
      if (events) {
        Socket& s = c->getSocket();
        hasData = s.waitForData(hasData, 0) == STATUS_SUCCESS;
      }
      if (hasData && c->create() == STATUS_SUCCESS) {
        connections.pushBackItem(c);
      } else {
        Log::dev("Unable to create a new HTTP connection - aborting");
        delete c;
      }
    }

    deleteOldConnections(connections);

    if (listenFd >= 0 && fds[1].revents) {
      // Accepting never blocks the loop: a client gone before accept must not stall the others.
      int flags = fcntl(listenFd, F_GETFL);
      if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(listenFd, F_SETFL, flags | O_NONBLOCK);
      HttpConnection* c = new HttpConnection(self);
      if (server.serve(c->getSocket()) != STATUS_SUCCESS) {
        Log::dev("HttpConnection failed to serve. Is Root shutting down?");
        c->setRunning(false);
        delete c;
        acceptPausedUntil = now + ACCEPT_RETRY_MS;
        continue;
      }
      String ip;
      int peerPort = 0;
      if (c->getSocket().getClientAddr(ip, peerPort) != STATUS_SUCCESS || !isPeerAllowed(ip)) {
        Log::warning("HTTP Server refused a client from %0: not an allowed peer", ip);
        refuse(c, "403 Forbidden");
      } else if (!makeRoom(now)) {
        Log::warning(
            "HTTP Server failed to start a new communication thread: too many HTTP clients are connected. Please "
            "retry later.");
        refuse(c, "503 Service Unavailable");
      } else {
        waiting.pushBackItem(Waiting{c, now, now + limits.firstDataMs});
      }
    }
  }

  for (const Waiting& w : waiting) delete w.connection;
  for (const Closing& c : closing) delete c.socket;
  // Every connection waits on the stop handle as well, so each ends now; a send watches the
  // connection's own handle alone.
  for (HttpConnection* c : connections) c->evict();
  for (HttpConnection* c : connections) {
    c->join();
    delete c;
  }
  return STATUS_SUCCESS;
}

Status HttpServer::updateNetwork() {
  server.close();
  server.initialize(port, true);
  server.start(BACKLOG);
  signal(wakeAccept);
  NetworkInterfaceManager& interfaces = NetworkInterfaceManager::edit();
  interfaces.cleanup();
  interfaces.initialize();
  interfaces.getFirstPublicIp(true);
  refreshAllowedPeers();
  return STATUS_SUCCESS;
}

void HttpServer::shutdown() {
  if (running.exchange(0) == 0) {
    // Never accepted clients: the port it holds is given back all the same.
    server.close();
    return;
  }
  signal(stopHandle);
  server.close();
  join();
  PushConnectionsManager* manager = pushConnectionsManager.edit();
  pushConnectionsManager = nullptr;
  if (!manager) return;
  manager->uninitialize();
  if (objects) objects->removeObject(manager);
  // Out of the tree first, so that the tree never deletes it a second time.
  manager->unregisterFromRoot();
  delete manager;
}
