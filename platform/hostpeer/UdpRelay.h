#pragma once
// A relay between the UDP links of the nodes a host controller drives: the host announces the
// relay's ports in its node-address message instead of the nodes' own, and the relay forwards
// what arrives to the node, dropping, duplicating or delaying every N-th data datagram. It
// shows that the links recover from loss, duplicates and reordering.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostpeer {

// Every N-th data datagram through the relay is dropped, sent twice, or held back behind the
// next datagram; 0 leaves that fault out. Drop goes before duplicate before reorder.
struct RelayFaults {
  unsigned drop = 0, dup = 0, reorder = 0;
};
// "drop=N,dup=N,reorder=N", any subset, any order.
bool parseRelayFaults(const std::string& text, RelayFaults& out, std::string& error);

struct RelayCounts {
  std::uint64_t forwarded = 0, dropped = 0, duplicated = 0, reordered = 0;
};

class UdpRelay {
 public:
  explicit UdpRelay(RelayFaults faults);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  // The port announced for `node` whose link receives on `port` of this machine (0: the node
  // receives nothing, and 0 is announced). Called by the host's control thread.
  std::uint16_t stand(std::uint16_t node, std::uint16_t port);
  RelayCounts counts() const;
  // "udp relay: forwarded <f>, dropped <d>, duplicated <u>, reordered <r>"
  std::string summaryLine() const;

 private:
  struct Entry {
    std::uint16_t node, target, port;
    int fd;
  };
  void loop();
  void forward(const Entry& e, const unsigned char* d, std::size_t n);

  const RelayFaults faults;
  mutable std::mutex mutex;  // guards entries
  std::vector<Entry> entries;
  std::atomic<bool> stopping{false};
  std::thread thread;
  std::uint64_t dataSeen = 0;  // relay thread only
  struct Held {
    Entry to;
    std::vector<unsigned char> bytes;
  };
  std::vector<Held> held;  // relay thread only
  std::atomic<std::uint64_t> forwarded{0}, dropped{0}, duplicated{0}, reordered{0};
};

}  // namespace hostpeer
