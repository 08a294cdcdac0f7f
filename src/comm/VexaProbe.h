#pragma once
// Probe control: the host's requests for the acquisition groups (client 3) and what answers
// them on client 1 (the reply once a synchronised command was applied everywhere, the
// monitoring information of group 24). The entry points named by the acquisition records are
// declared in comm/VexaAcq.h; this header adds the request handler in the host link's form
// and what the per-step capture reads of the command being synchronised.
//
// Threads: the handler runs where host requests are handled, once per pass of the step
// loop, never during VexaAcq_Data; the feedback runs in the status merge on the step thread.
#include <cstdint>

extern "C" {

constexpr int kVexaProbeReplyBytes = 332;
// Largest probe-name block the monitoring information carries (one reply of 332 + 66048
// bytes per place of client 1).
constexpr int kVexaProbeNamesLimit = 66048;
constexpr int kVexaProbeHeader = 20;  // group, count, subsystems, synchronise, master only
constexpr int kVexaProbeSpare = 16;   // unread bytes after each payload

// The host request handler of client 3: the request's bytes and their length, with the
// AcqParam array as context. 0, or -1 after a "Probe: ..." error (commands before the
// error stay applied). Every read is bounded by `length`; the command count is not trusted.
int VexaProbeCtrl_RecvRequest(void* params, const uint8_t* data, int32_t length);

// The command and group (from 0; -1 none) of the synchronised probe command in progress.
int VexaProbeCtrl_PendingCommand(void);
int VexaProbeCtrl_PendingGroup(void);

// Releases the reply buffer (the end of the run).
void VexaProbeCtrl_Close(void);

}  // extern "C"
