#pragma once
// Seam between the print routines and the host link. The host link (system record slots and
// target requests) replaces this stand-in: today each line is kept in a bounded ring, the
// unsent prints that the dump writes out, and echoed to standard output, the only console
// there is before a host connects.
#include <cstdint>

extern "C" {
// Queues one print record (command 5, kind -1, value 0, count 1); 0 queued, -1 dropped.
int VexaHostPrint_QueueLine(const char* text, int length);
// The immediate flag of the system-control memory: 1 once the host link is up.
int VexaHostPrint_ImmediateEnabled(void);
// Sends queued target requests in the calling thread; 0 when nothing is left.
int VexaTargetRequest_Handle(int maxRequests, void* unused);
}

// Kept lines, oldest first (at most kHostPrintKept of them); read while nothing is queued.
constexpr int kHostPrintKept = 256;
int VexaHostPrint_Count();
const char* VexaHostPrint_Line(int i);
void VexaHostPrint_Clear();
void VexaHostPrint_SetEcho(bool on);
