#include "network/shm/SharedMemoryStream.h"

#include <cstring>

SharedMemoryStream::SharedMemoryStream() = default;

SharedMemoryStream::~SharedMemoryStream() {
  close();
  buffer.clear();
}

void SharedMemoryStream::initialize() {
  buffer.setCount(WRITE_PAGE_SIZE);
  mClosed.store(false);
}

Status SharedMemoryStream::create(const Guid& id) {
  if (mQueue.create(id.toString()) != STATUS_SUCCESS) return STATUS_FAILURE;
  initialize();
  return STATUS_SUCCESS;
}

Status SharedMemoryStream::open(const Guid& id) {
  if (mQueue.open(id.toString()) != STATUS_SUCCESS) return STATUS_FAILURE;
  initialize();
  return STATUS_SUCCESS;
}

void SharedMemoryStream::close() {
  if (mClosed.exchange(true)) return;
  mQueue.close();
  // The ring is closed, so the release the reader may still make does nothing; the packet's
  // bytes stay mapped until destruction.
  packet.store(nullptr);
}

void SharedMemoryStream::releaseRing() {
  if (!mClosed.load()) return;
  packet.store(nullptr);
  mQueue.releaseResources();
}

bool SharedMemoryStream::waitData(int timeoutMs) {
  if (mClosed.load()) return false;
  if (mQueue.waitForData(timeoutMs)) return true;
  closeIfRingEnded();
  return false;
}

void SharedMemoryStream::closeIfRingEnded() {
  // The peer closed or died (the monitor closed the handle already), or the segment holds
  // indices no ring can have: either way the peer must learn it and so must our callers.
  if (!mClosed.load() && !mQueue.isOpen()) close();
}

bool SharedMemoryStream::waitDrained(int timeoutMs) {
  if (mClosed.load()) return false;
  if (mQueue.waitUntilEmpty(timeoutMs)) return true;
  closeIfRingEnded();
  return false;
}

bool SharedMemoryStream::hasData() const { return !mClosed.load() && mQueue.canRead(); }

bool SharedMemoryStream::isOpen() const { return !mClosed.load() && mQueue.isOpen(); }

int SharedMemoryStream::requestPage(U64, Byte*& page, Byte*& begin, Byte*& end, bool reading) {
  page = begin = end = nullptr;
  if (!reading) {
    // After a close the page is still handed out; publishing it then drops the bytes.
    if (buffer.getCount() < WRITE_PAGE_SIZE) return 1;
    page = begin = buffer.getBegin();
    end = begin + WRITE_PAGE_SIZE;
    return 0;
  }
  // A caller that asks for the next packet is done with the one it holds.
  clearPacket();
  if (mClosed.load()) return 1;
  Packet* next = mQueue.getNextReadItem(-1);
  if (!next) {
    closeIfRingEnded();
    return 1;
  }
  packet.store(next);
  page = begin = next->data;
  end = begin + (next->amount == 0 ? Integer(PACKET_SIZE) : Integer(next->amount));
  return 0;
}

void SharedMemoryStream::returnPage(Byte* page, bool written) {
  if (written)
    returnPartialPage(page, page + WRITE_PAGE_SIZE, true);
  else
    clearPacket();
}

void SharedMemoryStream::returnPartialPage(Byte* page, Byte* end, bool written) {
  if (!written) {
    clearPacket();
    return;
  }
  // Only the write page this stream handed out is published.
  if (!page || page != buffer.getBegin() || end <= page || end > page + WRITE_PAGE_SIZE) return;
  publish(page, Integer(end - page));
}

void SharedMemoryStream::publish(const Byte* bytes, Integer n) {
  while (n > 0) {
    if (mClosed.load()) return;
    Packet* item = mQueue.getNextWriteItem(-1);
    if (!item) {
      closeIfRingEnded();
      return;
    }
    const Integer chunk = n < PACKET_SIZE ? n : Integer(PACKET_SIZE);
    std::memcpy(item->data, bytes, size_t(chunk));
    item->amount = Byte(chunk == PACKET_SIZE ? 0 : chunk);
    mQueue.postWriteItem();
    bytes += chunk;
    n -= chunk;
  }
}

void SharedMemoryStream::clearPacket() {
  if (packet.exchange(nullptr)) mQueue.releaseReadItem();
}
