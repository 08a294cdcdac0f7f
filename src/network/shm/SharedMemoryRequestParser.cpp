#include "network/shm/SharedMemoryRequestParser.h"

#include "framework/object/DeferredCommands.h"
#include "framework/object/PushConnection.h"
#include "network/push/HttpPutPushRequestParser.h"
#include "network/shm/SharedMemoryServer.h"
#include "system/io/Reader.h"

Status SharedMemoryRequestParserHelper::readString(BinaryReader* reader, String& text) {
  U16 length = 0;
  if (reader->readItem(length) != STATUS_SUCCESS) return STATUS_FAILURE;
  text.setCount(int(length));
  if (length > 0 && reader->readItems(text.editData(), Integer(length)) != STATUS_SUCCESS) return STATUS_FAILURE;
  return STATUS_SUCCESS;
}

Status SharedMemoryCallRequestParser::execute(const Vexa::SharedPtr<SharedMemoryServer>& server,
                                              PacketFlags::Type flags, BinaryReader* reader, Writer* writer) {
  Byte argc = 0;
  if (reader->readItem(argc) != STATUS_SUCCESS) return STATUS_FAILURE;
  List<String> words;
  for (int i = 0; i < argc; ++i) {
    String word;
    if (SharedMemoryRequestParserHelper::readString(reader, word) != STATUS_SUCCESS) return STATUS_FAILURE;
    words.pushBackItem(word);
  }
  String output;
  // No writer: the runner's early HTTP reply has no place among the reply ring's bytes.
  const Status status = DeferredCommands::runForPeer(server->getDelegates(), words, output, nullptr);
  if (flags & PacketFlags::NO_RESULT) return STATUS_SUCCESS;
  writer->writeItem(Byte(status));
  writer->writeItem(I32(output.getCount()));
  writer->writeItem(output);
  writer->flushBuffer();
  return STATUS_SUCCESS;
}

namespace {
// One frame; false when it ends the connection.
bool applyFrame(SharedMemoryServer& server, BinaryReader& reader, List<char>& payload) {
  PushHeader header;
  if (reader.readItem(header.messageType) != STATUS_SUCCESS || reader.readItem(header.pushId) != STATUS_SUCCESS ||
      reader.readItem(header.size) != STATUS_SUCCESS)
    return false;
  if (header.messageType == PushHeader::Message::CLOSE_PUSH_MODE) return true;
  // A time-step notice without payload carries nothing; ending for it would lose the
  // connection every pusher of the process shares.
  if (header.messageType == PushHeader::Message::DELTAT_UPDATE && header.size == 0) return true;
  PushConnectionsManager* manager = server.getPushConnectionsManager();
  if (!manager || header.size == 0 || header.size > HttpPutPushRequestParser::MAX_PAYLOAD) return false;
  // Held whole before it is applied, so that a frame cut short changes nothing.
  payload.setCount(Integer(header.size));
  if (reader.readItems(payload.getBegin(), Integer(header.size)) != STATUS_SUCCESS) return false;
  Reader values(payload.getBegin(), Integer(header.size));
  TScopedLock<Mutex> hold(HttpPutPushRequestParser::mutex);
  // Also -1 for a payload the connection cannot read whole: a push that makes no progress.
  return manager->applyPayload(header.pushId, &values) == STATUS_SUCCESS;
}
}  // namespace

Status SharedMemoryPushRequestParser::execute(const Vexa::SharedPtr<SharedMemoryServer>& server, PacketFlags::Type,
                                              BinaryReader* reader, Writer*) {
  Byte argc = 0;
  if (reader->readItem(argc) != STATUS_SUCCESS) return STATUS_FAILURE;
  // The connection binds its reader to its request ring.
  auto* stream = static_cast<SharedMemoryStream*>(reader->getStreamSource());
  List<char> payload;
  while (stream->isOpen()) {
    if (!stream->waitData(-1)) break;
    while (stream->isOpen() && stream->waitData(0) && server->isRunning()) {
      if (!applyFrame(*server, *reader, payload)) {
        stream->close();
        break;
      }
      reader->releaseConsumedPage();
      // A large payload's buffer is not kept for the frames after it.
      if (payload.getCount() > 65536) payload = List<char>();
    }
    if (!server->isRunning()) break;
    Thread::yield();
  }
  return STATUS_SUCCESS;
}
