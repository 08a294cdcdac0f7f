#pragma once
// One direction of a shared-memory connection: a ring of 256-byte packets between two
// processes, seen as a stream provider so that readers and writers use it like any stream.
// The writer fills a 4096-byte page and publishes it cut into packets; the reader is handed
// one packet at a time, in place in the segment, until it gives it back.
//
// Threads: one thread writes (requestPage/returnPage for writing), one thread of the other
// process reads (requestPage for reading, the releases, waitData). close() may come from any
// thread of either side; the ring's mapping stays until destruction, so a packet handed out
// before a close is still readable afterwards.
#include <atomic>

#include "system/containers/List.h"
#include "system/core/Types.h"
#include "system/io/Stream.h"
#include "system/ipc/NamedEventPosix.h"
#include "system/ipc/SharedCircularQueue.h"
#include "system/text/Guid.h"

class SharedMemoryStream : public StreamProvider {
 public:
  enum { QUEUE_SIZE = 10240, PACKET_SIZE = 256 };
  // amount: the valid bytes of data, 0 standing for 256 (a packet is never empty).
  struct Packet {
    Byte data[PACKET_SIZE];
    Byte amount;
  };
  static_assert(sizeof(Packet) == 257, "packets lie back to back in the segment");
  using Queue = SharedCircularQueue<Packet, QUEUE_SIZE, NamedEventPosix>;
  static constexpr int WRITE_PAGE_SIZE = 4096;

  SharedMemoryStream();
  ~SharedMemoryStream() override;
  SharedMemoryStream(const SharedMemoryStream&) = delete;
  SharedMemoryStream& operator=(const SharedMemoryStream&) = delete;

  // Creates the ring named after id (this process is its creator) or opens one that another
  // process created. -1 with nothing mapped on failure; a stream serves one create or open.
  Status create(const Guid& id);
  Status open(const Guid& id);
  // Closes the ring for both sides; repeated calls do nothing. Any thread.
  void close() override;
  void forceClose() override { close(); }
  // After close, once no thread of this process reads or writes the stream any more (its
  // packets included): releases the ring's shared memory and events before destruction.
  void releaseRing();
  // A ring has no position and no known size.
  bool canSeek() const override { return false; }
  I64 getSize() const override { return -1; }

  // Reader. True when a packet is ready (a held one counts until released); waits up to
  // timeoutMs (-1: no limit) while the ring is empty. False at once when closed.
  bool waitData(int timeoutMs);
  // Reader. Open and not empty, without waiting.
  bool hasData() const;
  // Writer: true once the reader has finished with every packet published so far; false
  // when the ring closes first or timeoutMs (-1: no limit) passes.
  bool waitDrained(int timeoutMs);
  bool isOpen() const;

  // Reading: 0 with the next packet in place (waits without limit), 1 with null pointers at
  // the end of the stream. Writing: 0 with the write page.
  int requestPage(U64 position, Byte*& page, Byte*& begin, Byte*& end, bool reading) override;
  // written: publishes the whole page; else releases the packet handed out for reading.
  void returnPage(Byte* page, bool written) override;
  // written: publishes [page, end) as packets of up to 256 bytes, waiting for room when the
  // ring is full; stops silently when the ring closes. Else as returnPage(page, false).
  void returnPartialPage(Byte* page, Byte* end, bool written) override;
  // Reader. Gives the held packet back; does nothing when none is held.
  void clearPacket();

  Queue& getQueue() { return mQueue; }

 private:
  void initialize();
  void publish(const Byte* bytes, Integer n);
  void closeIfRingEnded();

  std::atomic<bool> mClosed{true};
  Queue mQueue;
  // The packet handed out for reading; a close from another thread forgets it.
  std::atomic<Packet*> packet{nullptr};
  List<Byte> buffer;
};
