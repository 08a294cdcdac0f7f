#include "exchange/subsystem/SharedMemorySync.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "exchange/subsystem/SubSystemExchangerFactory.h"
#include "system/ipc/ByteLocks.h"

namespace SharedMemoryExchange {

Status PeerWatch::hold(const String& osName, bool connecting) {
  release();
  const int f = shm_open(osName.get(), O_RDWR | O_CLOEXEC, 0);
  if (f < 0) return STATUS_FAILURE;
  if (!ByteLocks::hold(f, connecting ? 0 : 1)) {
    ::close(f);
    return STATUS_FAILURE;
  }
  fd = f;
  peerByte = connecting ? 1 : 0;
  return STATUS_SUCCESS;
}

bool PeerWatch::peerAlive() const {
  // Unknown (no descriptor, or no answer) counts as alive.
  return ByteLocks::heldByOther(fd, peerByte) != 0;
}

void PeerWatch::release() {
  if (fd < 0) return;
  ::close(fd);
  fd = -1;
}

Status SyncSegment::create(const Guid& named) {
  connecting = true;
  id = named.isNull() ? Guid::getNew() : named;
  memory.createName(pairObjectName(id));
  PairNameLedger::note('m', memory.getName().get());
  noted = true;
  if (memory.doCreate(SYNC_SEGMENT_SIZE) != STATUS_SUCCESS) return STATUS_FAILURE;
  setFlag(sendBlock(), CONSUMED_OFFSET);
  setFlag(receiveBlock(), CONSUMED_OFFSET);
  return watch.hold(memory.getName(), true);
}

Status SyncSegment::open(const Guid& segmentId) {
  connecting = false;
  id = segmentId;
  if (!isPairGuid(id)) return STATUS_FAILURE;
  memory.createName(pairObjectName(id));
  if (memory.doOpen(SYNC_SEGMENT_SIZE) != STATUS_SUCCESS) return STATUS_FAILURE;
  return watch.hold(memory.getName(), false);
}

Status SyncSegment::watchMaker(const Guid& request) {
  if (!isPairGuid(request)) return STATUS_FAILURE;
  connecting = false;
  return watch.hold(String("/") + pairObjectName(request), false);
}

void SyncSegment::close() {
  watch.release();
  memory.close();
  if (noted) PairNameLedger::forget(1);
  noted = false;
}

String pairObjectName(const Guid& id) { return String(PAIR_NAME_PREFIX) + id.toString(); }

Guid requestObjectGuid(const Guid& request, unsigned n) {
  const String text = request.toString();
  if (n == 0 || !isPairGuid(request)) return request;
  // The last group is 12 hexadecimal digits (48 bits): n is added modulo 2^48.
  const unsigned long long last = std::strtoull(text.get() + 24, nullptr, 16);
  char tail[16];
  std::snprintf(tail, sizeof tail, "%012llX", (last + n) & 0xFFFFFFFFFFFFULL);
  return Guid(String(text.get(), 24) + tail);
}

bool isPairGuid(const Guid& id) { return !id.isNull() && SubSystemExchangerFactory::isGuidText(id.toString()); }

Status setupEventChannels(EventChannel& local, EventChannel& remote, bool create, PeerWatch& watch, bool connecting) {
  EventChannel* order[2] = {&local, &remote};
  const char* const labels[2][2] = {
      {"Local Data Ready Event for Shared memory Exchanger", "Local Data Available Event for Shared memory Exchanger"},
      {"Remote Data Ready Event for Shared memory Exchanger", "Remote Data Available Event for Shared memory Exchanger"}};
  for (int i = 0; i < 2; ++i) {
    EventChannel* c = order[i];
    if (create)
      for (const String& name : {EventChannel::readyName(c->id), EventChannel::availableName(c->id)}) {
        PairNameLedger::note('s', (String("/") + name).get());
        ++c->noted;
      }
    c->dataReady.reset(new (labels[i][0]) NamedEventPosix(EventChannel::readyName(c->id), create));
    c->dataAvailable.reset(new (labels[i][1]) NamedEventPosix(EventChannel::availableName(c->id), create));
  }
  if (!local.isValid() || !remote.isValid()) return STATUS_FAILURE;
  // Both sides lock the data-ready event of the channel from the connecting side (the first
  // Guid of the link data); the C library keeps a named semaphore as "/sem.<name>".
  const EventChannel& first = connecting ? local : remote;
  return watch.hold(String("/sem.") + EventChannel::readyName(first.id), connecting);
}

}  // namespace SharedMemoryExchange
