#pragma once
// The host script's "probe" command: one probe-control request (client 3) built from its
// commands, sent to every node (host-ready alone goes to the master only):
//   probe GROUP [sync N] [master] CMD [ARGS] ...
//     GROUP                 the group's number, from 1 as the send blocks and the acquired
//                           files number it (25 the monitoring group); sent as its index
//     sync N                applied at the same step in every subsystem; N subsystems to
//                           wait for; the master's reply is awaited and printed. N above
//                           the nodes that apply the commands is refused: it is never answered
//     master                the master synchronises only, without applying the commands (so
//                           it does not count in N: a model of one node cannot answer)
//   commands:
//     decimation D | samples S | lowwater L | repeat R S | continuous C H
//     select SIGNAL:ELEMENT ...         the dynamic signals; a group has room for those
//                                       its model's MaxDynamicSignals gives it (none
//                                       by default), and a longer list is refused where
//                                       the host started the model
//     arm | disarm | armonce | hostready
//     file ENABLE LIMIT PATH VARIABLE   write to file on (1) or off (0), size limit in bytes
//     trigger SIGNAL:ELEMENT TYPE OFFSET LEVEL [node N]
//                                       TYPE either|rising|falling|above|below or 0 to 4;
//                                       LEVEL a number or SIGNAL:ELEMENT; N the logical node
//                                       owning the signal (default 1)
//     trigger static [NODE]             restore the group's own trigger (NODE: its node, -1)
//     monitoring                        group 25 only: every node's monitoring information,
//                                       printed as "monitoring ..." lines
#include <cstddef>
#include <string>
#include <vector>

#include "hostpeer/HostPeer.h"
#include "hostpeer/HostProbe.h"
#include "hostpeer/HostScript.h"

namespace hostpeer {

// The request the words after "probe" describe; false with `error` naming the first mistake.
bool parseProbeWords(const std::vector<std::string>& args, ProbeRequest& out, std::string& error);

// Checks the words of a step (kept in `step.words`, re-read when it runs).
bool parseProbeStep(ScriptStep& step, const std::vector<std::string>& args, std::string& error);

// Sends the request and waits for what answers it (client messages from `mark`).
bool runProbe(HostPeer& peer, const ScriptStep& step, std::size_t mark, std::string& error);

}  // namespace hostpeer
