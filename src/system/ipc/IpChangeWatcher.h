#pragma once
// The process-wide watcher behind Event::createIpChangedEvent: one thread reads the kernel's
// IPv4 address announcements (added or removed addresses) and signals every armed event
// once. An event is armed again by another createIpChangedEvent.
#include "system/core/Types.h"

class Event;

namespace IpChangeWatcher {
// Arms the event; the first call starts the watching thread. STATUS_FAILURE when the
// kernel's announcements cannot be read (the event is armed all the same, so a simulated
// change still reaches it).
Status arm(Event* event);
// Disarms the event (an event being destroyed does so itself).
void forget(Event* event);
// Signals and disarms every armed event: what an announced change does, and the test hook.
void fire();
// Whether any event is armed, for the fast path of an event's destruction.
bool anyArmed();
}  // namespace IpChangeWatcher
