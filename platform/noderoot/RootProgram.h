#pragma once
// What the node-root program and the session program share: their options, their log on
// standard error, the framework start-up, "port N" on standard output once the root serves,
// and the release of the root on SIGTERM or SIGINT, or once the root has shut itself down.
//
//   --port P      the node's root port instead of the settings' masterNodeHttpPort
//   --sweep MS    longest wait between two sweeps of the node sessions
//   --pending MS  age at which a session that never validated is dropped
//   --cycles N    root decision cycles of a process that may found the node root
//
// Every log entry goes to standard error as one line "<seconds since start> <text>", so that
// a reader can see how far apart two entries were.
#include "system/containers/SharedPtr.h"

class BaseGlobalRoot;

namespace RootProgram {

// How the program gets its root: the settings are read and the options applied when it runs.
// Returns the holder, empty when there is none.
using Attach = Vexa::SharedPtr<BaseGlobalRoot> (*)();

// Runs the program: "--help" or "-h" first prints the usage on standard output and returns 0;
// parses the options (2 on a bad one, with what is wrong and the usage on standard error),
// attaches the root, prints "port N" with the port it serves on, waits for SIGTERM, SIGINT or
// the root's closed event (the root shut itself down), releases the root and returns 0. 1 when
// no root could be had or it does not serve.
// `extraOptions` ends the usage's first line with the program's own options, `extraLines`
// describes them ("" when it has none).
// With `founds`, a node root already serving on the port is refused in one line as well: the
// program is there to found the node's root, not to join one.
int run(const char* program, int argc, char** argv, Attach attach, const char* extraOptions = "",
        const char* extraLines = "", bool founds = false);

}  // namespace RootProgram
