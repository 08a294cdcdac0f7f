#pragma once
// The first byte of every request on a shared-memory connection. The server tests bit 7, then
// bit 6, and serves anything else as a call whose reply bit 0 suppresses; bits 1 to 5 mean
// nothing and are ignored.
#include "system/core/Types.h"

struct PacketFlags {
  enum Type : Byte { NONE = 0, CALL_COMMAND = 0, NO_RESULT = 1, DISCONNECT_REQUEST = 64, SWITCH_PUSH = 128 };
};
