#pragma once
// Seam between the print routines and the host link: each line becomes a print record in the
// system slots (sent to the host, dumped after a failed start-up). The last lines are also
// kept in a small ring for the runtime's own tests. They reach standard output only when the
// run keeps the console (DISPLAY_PRINTF set, not OFF).
#include <cstdint>

extern "C" {
// Queues one print record (command 5, kind -1, value 0, count 1); 0 queued, -1 dropped.
int VexaHostPrint_QueueLine(const char* text, int length);
// The immediate flag of the system-control memory: 1 once the host link is up.
int VexaHostPrint_ImmediateEnabled(void);
}

// Kept lines, oldest first (at most kHostPrintKept of them); read while nothing is queued.
// For the runtime's tests.
constexpr int kHostPrintKept = 256;
int VexaHostPrint_Count();
const char* VexaHostPrint_Line(int i);
void VexaHostPrint_Clear();
// Overrides DISPLAY_PRINTF's choice of echoing the lines to standard output.
void VexaHostPrint_SetEcho(bool on);
