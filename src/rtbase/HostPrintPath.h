#pragma once
// Where the print routines' lines go: each line is kept in a small ring for the runtime's own
// tests, and handed to the host link's print sink once the host link installed one (it does
// so when it takes its system-control memory: a print record in the system slots, sent to the
// host, dumped after a failed start-up). Without a sink the lines are only kept. They reach
// standard output only when the run keeps the console (DISPLAY_PRINTF set, not OFF).
#include <cstdint>

extern "C" {
// The host link's side of the print path.
struct VexaHostPrintSink {
  int (*queue)(const char* text, int length);  // queues one print record; 0 queued, -1 dropped
  int (*immediate)(void);                       // 1 once the host link is up
  void (*sendNow)(void);                        // sends the queued records to the host now
};
// Installs the sink (null: none). The sink must outlive every print.
void VexaHostPrint_SetSink(const VexaHostPrintSink* sink);
// Keeps one line and hands it to the sink; 0 queued (or only kept: no sink), -1 dropped.
int VexaHostPrint_QueueLine(const char* text, int length);
// The sink's immediate flag; 0 without a sink.
int VexaHostPrint_ImmediateEnabled(void);
// Has the sink send what is queued; nothing without a sink.
void VexaHostPrint_SendNow(void);
}

// Kept lines, oldest first (at most kHostPrintKept of them); read while nothing is queued.
// For the runtime's tests.
constexpr int kHostPrintKept = 256;
int VexaHostPrint_Count();
const char* VexaHostPrint_Line(int i);
void VexaHostPrint_Clear();
// Overrides DISPLAY_PRINTF's choice of echoing the lines to standard output.
void VexaHostPrint_SetEcho(bool on);
