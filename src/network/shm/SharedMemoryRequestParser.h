#pragma once
// What the server does with one request read from a shared-memory connection's request ring:
// a call runs its words as an object-tree command on the root's deferred-delegates thread and
// answers {status u8, length i32, output}; a push switch turns the connection into a one-way
// stream of push frames for the process's push connections.
//
// Both run on the connection's thread, after it has read the request's flags byte. A request
// cut short by the closing of the ring is dropped: nothing runs and nothing is answered.
#include "network/shm/PacketFlags.h"
#include "system/containers/SharedPtr.h"
#include "system/io/BinaryReader.h"
#include "system/io/Writer.h"
#include "system/text/String.h"

class SharedMemoryServer;

class SharedMemoryRequestParserHelper {
 public:
  // A u16 length, then that many bytes (0: the empty word). -1 when the stream ends first.
  static Status readString(BinaryReader* reader, String& text);
};

class SharedMemoryCallRequestParser {
 public:
  // Reads argc and the words, runs them as a peer's command and, unless flags has NO_RESULT,
  // writes and publishes the reply. -1 when the request was cut short (nothing ran).
  static Status execute(const Vexa::SharedPtr<SharedMemoryServer>& server, PacketFlags::Type flags,
                        BinaryReader* reader, Writer* writer);
};

class SharedMemoryPushRequestParser {
 public:
  // Serves push frames {PushHeader, payload} until the request ring closes; reader reads a
  // SharedMemoryStream. A frame for an unknown or unopened connection, one of size 0 (but a
  // DELTAT_UPDATE notice), one above the push payload limit, one cut short or one whose
  // payload does not apply whole closes the request ring, which ends the connection.
  // CLOSE_PUSH_MODE is consumed and the connection stays in push mode. The writer is unused.
  static Status execute(const Vexa::SharedPtr<SharedMemoryServer>& server, PacketFlags::Type flags,
                        BinaryReader* reader, Writer* writer);
};
