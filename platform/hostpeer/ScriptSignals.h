#pragma once
// The host script's "signals" command (client 4 requests, client 4 replies):
//   signals count                       number of control values, from every node
//   signals get                         the control values, one "signal <position> <value>" a line
//   signals set POSITION VALUE ...      set control values on every node (no reply)
//   signals acquired GROUP INDEX ...    acquired signals of a group (numbered from 1, as probe
//                                       and the acquired files number it), indexes from 1;
//                                       one "signal <group> <index> <value>" a line
//   signals address ID ELEMENT ...      signals by their address-map place; one
//                                       "signal <id> <element> <value>" a line
#include <cstddef>
#include <string>
#include <vector>

#include "hostpeer/HostPeer.h"
#include "hostpeer/HostScript.h"

namespace hostpeer {

// Fills the step's sub-command and numbers from the words after "signals"; false with
// `error` saying what is wrong.
bool parseSignalsStep(ScriptStep& step, const std::vector<std::string>& args, std::string& error);

// Sends the request to every node and prints each node's reply (client messages from `mark`).
bool runSignals(HostPeer& peer, const ScriptStep& step, std::size_t mark, std::string& error);

}  // namespace hostpeer
