#pragma once
// What holds the port a program is about to found or join its node's root on. The root decision
// takes a port held by another server for a node root's and tries to register a session there
// for half a minute; a program asks first, and says at once why the port will not do.
#include <string>

namespace NodeRootPort {

// How long each step of the look at a held port waits: a server that accepts and does not
// answer is not a node root, and the user hears so within seconds.
constexpr int kHolderWaitMs = 3000;

// Empty when nothing accepts at 127.0.0.1:port (the program may found the root there) or a node
// root answers there (then *rootThere is set); otherwise what holds the port, in a few words,
// with the process holding it where it can be seen ("a server that is not a node root (GET
// /resources/root&nodeSessions answered 404): vx_objserver (pid 4711)"). Each of its steps (the
// connection, the protocol, the request) waits at most timeoutMs.
std::string holderProblem(int port, int timeoutMs = kHolderWaitMs, bool* rootThere = nullptr);

// holderProblem as the one line "<program>: port <P> is held by ..." on standard error; true when
// the port will not do. With refuseRoot, a node root already serving there will not do either
// (a program that founds the node's root).
bool refuseHeldPort(const char* program, int port, bool refuseRoot = false);

}  // namespace NodeRootPort
