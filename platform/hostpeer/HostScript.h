#pragma once
// A small command script for the host controller, one command a line ('#' starts a comment,
// ';' also separates commands):
//   execute [stop [pause]]     run (model times in s; 0 keeps the model's own)
//   pause | step | info | ping | reset | stop | disconnect
//   stepsize S                 new calculation step in s
//   timeinfo STOP PAUSE        new stop and pause times
//   wait S                     sleep S seconds
//   waitfor [notification|reply] CODE [TIMEOUT]
//                              wait for a system frame with CODE received since the last
//                              command was sent (TIMEOUT in s, default 10); a wait ends
//                              early once every model has ended
//   drop                       close request and data connections without a word
//   reconnect                  open both connections again
//   waitexit [TIMEOUT]         wait for every model process to end (default 60 s); one
//                              started by hand is watched by its process id
//   params read PAGE           read a page of parameters from every node and print its
//                              records, one "param <id> <element> <value>" a line, followed
//                              by the entry's name where the node's names have it (the
//                              pages carry entry numbers only; ParameterNames.h)
//   params set ID ELEMENT VALUE
//                              change one parameter element on every node
//   snap take PATH [COMMENT] [NUMBER]
//                              every node takes a snapshot into PATH_<n>.snap (relative to the
//                              model's folder unless absolute); NUMBER chooses n when it is
//                              below the node's counter
//   snap restore PATH          every node restores PATH (in pause)
//                              both wait for the master's feedback and print it; one that
//                              reports a failure fails the step; a take then prints
//                              "snapshot of node N written to FILE" for each node
//   waitfor feedback CODE [TIMEOUT]
//                              wait for a service feedback frame with CODE received since
//                              the last command was sent, and print it
//   blob count | blob list     the number or the list of blob ids of every node
//   blob fetch ID [FILE]       fetch a blob from every node, print each answer and write
//                              the blob received into FILE
//   blob deliver ID FILE       deliver FILE's bytes as a blob to every node, print each answer
//   signals count | get | set POSITION VALUE... | acquired GROUP INDEX... | address ID ELEMENT...
//                              signal requests to every node, replies printed (ScriptSignals.h)
//   probe GROUP [sync N] [master] CMD [ARGS]...
//                              one probe-control request (ScriptProbe.h)
#include <optional>
#include <string>
#include <vector>

#include "hostpeer/HostPeer.h"
#include "hostpeer/ParameterNames.h"

namespace hostpeer {

struct ScriptStep {
  int line = 0;
  int command = 0;  // its place among the ';'-separated commands of its line, from 1; 0 when alone
  std::string verb;
  std::vector<std::string> words;  // arguments
  std::vector<double> numbers;     // the numeric arguments, in order
  std::optional<std::int16_t> kind;  // waitfor: notification -1, reply 0
  std::string sub;                   // params: read or set; waitfor: "feedback"; signals, blob: their request
};

// Parses a script; false with `error` naming the line of the first mistake.
bool parseScript(const std::string& text, std::vector<ScriptStep>& steps, std::string& error);

// The names of each logical node's parameter entries.
using NodeParameterNames = std::map<std::uint16_t, ParameterNames>;

// Runs the steps in order; stops at the first that fails and says why in `error`. A node
// `names` has no entry for prints its parameters by number alone.
bool runScript(HostPeer& peer, const std::vector<ScriptStep>& steps, std::string& error,
               const NodeParameterNames& names = {});

}  // namespace hostpeer
