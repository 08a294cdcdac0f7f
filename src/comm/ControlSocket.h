#pragma once
// The control socket: the target connects to the host controller, reports its process id
// and the ports of its request and data listeners (message 24), then exchanges the data
// that all nodes of the model must share (message 27 out, combined message 28 back).
#include <cstdint>

extern "C" {

// Set by nothing in this system: with it the start-up sends nothing on the control socket.
extern int32_t VexaAutoRunMode;

// Connects to "host:port" (15 s of attempts), waits until both port fields are non-zero
// (60 s), sends the start-up message; the control socket (> 0) or 0.
int SendPidPorts(int pid, int second, int third, uint16_t* requestPort, uint16_t* dataPort, const char* address);
// The seconds of connection attempts SendPidPorts makes; 0 or less: the 15 s of the start-up.
void VexaControlSocket_SetAttemptLimit(int seconds);
// One exchange: this node's record (u16 size, u16 node, u16 word, data; null: none) goes out
// with `word`; `combined` receives the host's answer after its 7-byte prefix (u16 count, then
// records u16 size, u16 node, u16 word, data), allocated with malloc (the caller frees it),
// and `length` its size. 0, 22 no control socket, 12 no memory, 5 send/receive/format error.
int SendCommrtExtraInfo(uint16_t word, const void* info, void** combined);
int SendCommrtExtraInfoEx(uint16_t word, const void* info, void** combined, uint32_t* length);
// Walks the records of a combined answer: record `index` of `count`, its node, word, size and
// data; false when the index is beyond the records.
bool VexaCombinedInfo_Record(const void* combined, uint32_t length, int index, uint16_t* node, uint16_t* word,
                             uint16_t* size, const uint8_t** data);
// True when the host closed the control socket (it abandoned the start-up).
bool VexaControlSocketGone(void);
// Shuts the control socket down and closes it (end of the node handshake).
void VexaCloseControlSocket(void);

}  // extern "C"

// Largest combined answer accepted from the host (records of every node of a model).
constexpr uint32_t kVexaMaxCombinedInfo = 16u << 20;
