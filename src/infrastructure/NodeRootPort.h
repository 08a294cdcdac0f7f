#pragma once
// What holds the port a program is about to found or join its node's root on. The root decision
// takes a port held by another server for a node root's and tries to register a session there
// for half a minute; a program asks first, and says at once why the port will not do.
#include <string>

namespace NodeRootPort {

// Empty when nothing accepts at 127.0.0.1:port (the program may found the root there) or a node
// root answers there; otherwise what holds the port, in a few words ("a server that is not a
// node root (GET /resources/root&nodeSessions answered 404)"). Each of its steps (the connection,
// the protocol, the request) waits at most timeoutMs.
std::string holderProblem(int port, int timeoutMs = 10000);

// holderProblem as the one line "<program>: port <P> is held by ..." on standard error; true when
// the port will not do.
bool refuseHeldPort(const char* program, int port);

}  // namespace NodeRootPort
