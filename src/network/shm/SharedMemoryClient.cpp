#include "network/shm/SharedMemoryClient.h"

#include <algorithm>
#include <chrono>

#include "framework/object/PeerWait.h"
#include "framework/object/PushConnection.h"
#include "system/core/Log.h"
#include "system/text/Guid.h"
#include "system/threads/Thread.h"

// ---------------------------------------------------------------- commands

void SharedMemoryClient::SyncCommand::exec() {
  _begin.setSignal();
  _done.waitForSignal(-1);
}

void SharedMemoryClient::SyncCommand::cancel() {
  _cancelled.store(true);
  _begin.setSignal();
}

Status SharedMemoryClient::SyncCommand::finish(Status result) {
  _done.setSignal();
  release();
  return result;
}

void SharedMemoryClient::AsyncCommand::exec() {
  _status = STATUS_SUCCESS;
  if (!_parent->isConnected())
    _status = STATUS_FAILURE;
  else
    _status = _parent->transfer(_items, _output ? PacketFlags::NONE : PacketFlags::NO_RESULT, _output);
  if (_callback.isValid() && _parent->isConnected()) _callback(this);
}

Status SharedMemoryClient::CommandsProcessor::initialize(SharedMemoryClient* client) {
  _sharedMemoryClient = client;
  return startAutoProcessing();
}

void SharedMemoryClient::CommandsProcessor::processItem(Command* command) {
  // Once a disconnect has begun, queued commands no longer run.
  if (_sharedMemoryClient && _sharedMemoryClient->isConnected() && !_sharedMemoryClient->isDisconnecting())
    command->exec();
  else
    command->cancel();
  command->dispose();
}

void SharedMemoryClient::CommandsProcessor::completeLeftItems() {
  while (Command* command = takeLeftItem()) {
    command->cancel();
    command->dispose();
  }
}

// ---------------------------------------------------------------- connection

SharedMemoryClient::SharedMemoryClient(DeferredDelegates& delegates, int protocolVersion)
    : mProtocolVersion(protocolVersion), mChannel(std::make_unique<Channel>()), mDelegates(delegates) {}

SharedMemoryClient::~SharedMemoryClient() { disconnect(); }

ObjectPtr SharedMemoryClient::getRemoteMananager(int port) {
  const String name = String::format("127.0.0.1:%0/resources/root/shared_memory", port);
  return ObjectPtrsManager::getPointer(
      Name(name), ObjectPtrsManager::Protocol::Type(ObjectPtrsManager::Protocol::LOCAL | ObjectPtrsManager::Protocol::REMOTE));
}

Status SharedMemoryClient::getSupportedProtocol(int port, int& minimum, int& maximum) {
  ObjectRef manager(getRemoteMananager(port));
  if (!manager) return STATUS_FAILURE;
  if (manager.call("getSupportedProtocol", &minimum, &maximum) == STATUS_FAILURE) return STATUS_FAILURE;
  return STATUS_SUCCESS;
}

Status SharedMemoryClient::connect(int port) {
  // A connected client would take a second connection it can never open.
  if (mConnected.load()) return STATUS_FAILURE;
  ObjectRef manager(getRemoteMananager(port));
  if (!manager) return STATUS_FAILURE;
  Guid requestRing(String("00000000-0000-0000-0000-000000000000"));
  Guid replyRing(String("00000000-0000-0000-0000-000000000000"));
  String error;
  Natural id = 0;
  if (manager.call("connect", mProtocolVersion, &id, &requestRing, &replyRing, &error) == STATUS_FAILURE) {
    if (!error.isEmpty() && error == "InvalidProtocol")
      Log::debug("Shared memory server doesn't recognize your protocol version !");
    return STATUS_FAILURE;
  }
  mConnectionId = id;
  return attach(requestRing, replyRing);
}

Status SharedMemoryClient::attach(const Guid& requestRing, const Guid& replyRing) {
  if (mConnected.load()) return STATUS_FAILURE;
  // Rings of an earlier connection, closed by now, cannot be opened again.
  mChannel = std::make_unique<Channel>();
  if (mChannel->streamTx.open(requestRing) == STATUS_FAILURE) {
    mChannel->streamTx.close();
    return STATUS_FAILURE;
  }
  if (mChannel->streamRx.open(replyRing) == STATUS_FAILURE) {
    mChannel->streamRx.close();
    mChannel->streamTx.close();
    return STATUS_FAILURE;
  }
  mChannel->requestWriter.setStreamSource(&mChannel->streamTx);
  mChannel->responseReader.setStreamSource(&mChannel->streamRx);
  mConnected.store(true);
  (void)_processor.initialize(this);
  return STATUS_SUCCESS;
}

void SharedMemoryClient::disconnect() {
  // A command on the processing thread completes first (with its synchronous caller's
  // transfer); queued ones never run.
  mDisconnecting.store(true);
  _processor.stopAutoProcessing();
  if (!mConnected.load()) {
    mDisconnecting.store(false);
    return;
  }
  (void)writeRequest(PacketFlags::DISCONNECT_REQUEST, List<String>());
  mChannel->requestWriter.setStreamSource(nullptr);
  mChannel->responseReader.releaseConsumedPage();
  mChannel->responseReader.setStreamSource(nullptr);
  closeRings();
  mConnected.store(false);
  mDisconnecting.store(false);
}

void SharedMemoryClient::closeRings() {
  mChannel->streamTx.close();
  mChannel->streamRx.close();
}

// ---------------------------------------------------------------- calls

Status SharedMemoryClient::callCommand(const List<String>& words) {
  String ignored;
  return sendSyncCommand(new SyncCommand(this), words, PacketFlags::NO_RESULT, ignored);
}

Status SharedMemoryClient::callCommand(const List<String>& words, String& reply) {
  return sendSyncCommand(new SyncCommand(this), words, PacketFlags::NONE, reply);
}

Status SharedMemoryClient::callCommandAsync(const List<String>& words, CommandCompletedCallback callback) {
  if (!mConnected.load() || !fitsRequest(words)) return STATUS_FAILURE;
  _processor.addItem(new AsyncCommand(this, words, nullptr, callback));
  return STATUS_SUCCESS;
}

Status SharedMemoryClient::callCommandAsync(const List<String>& words, String& reply, CommandCompletedCallback callback) {
  if (!mConnected.load() || !fitsRequest(words)) return STATUS_FAILURE;
  _processor.addItem(new AsyncCommand(this, words, &reply, callback));
  return STATUS_SUCCESS;
}

Status SharedMemoryClient::sendSyncCommand(SyncCommand* command, const List<String>& words, PacketFlags::Type flags,
                                           String& reply) {
  if (!command) return STATUS_FAILURE;
  // Nothing queued for a call that cannot run: a disconnected client has no thread to take
  // it, and on the processing thread itself the turn would never come.
  if (!mConnected.load() || !fitsRequest(words) || _processor.isProcessingThread()) {
    delete command;
    return STATUS_FAILURE;
  }
  _processor.addItem(command);
  while (command->waitBegin(mTurnSliceMs) == STATUS_FAILURE)
    if (!mConnected.load()) return command->finish(STATUS_FAILURE);
  if (command->isCancelled()) return command->finish(STATUS_FAILURE);
  // The processing thread waits inside exec: the rings are this caller's until finish.
  return command->finish(transfer(words, flags, &reply));
}

Status SharedMemoryClient::transfer(const List<String>& words, PacketFlags::Type flags, String* reply) {
  if (writeRequest(flags, words) == STATUS_FAILURE) return STATUS_FAILURE;
  if (flags & PacketFlags::NO_RESULT) return STATUS_SUCCESS;
  if (!waitReply(words)) return STATUS_FAILURE;
  return readReply(reply);
}

bool SharedMemoryClient::waitReply(const List<String>& words) {
  SharedMemoryStream& rx = mChannel->streamRx;
  const int boundMs = PeerWaitBound::limit(mReplyTimeoutMs);
  const auto start = std::chrono::steady_clock::now();
  auto leftMs = [&] {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return std::max<long long>(0, boundMs - spent.count());
  };
  for (;;) {
    const int slice = boundMs < 0 ? mReplySliceMs : int(std::min<long long>(mReplySliceMs, leftMs()));
    if (rx.waitData(slice)) return true;
    if (!rx.isOpen()) return false;
    if (boundMs >= 0 && leftMs() == 0) break;
    // A server of this process runs the request on this very thread's queue: run it here.
    if (Thread::getCurrentThread() == &mDelegates.getProcessor()) mDelegates.processOne();
  }
  // The server lives but has not answered: its reply may still come, and would then be read as
  // the next call's. The connection cannot be resynchronised.
  String what = words.isEmpty() ? String() : words[0];
  if (words.getCount() > 1) what = String::format("%0 %1", what, words[1]);
  Log::logFormat(Log::ERROR,
                 "shared-memory client: no reply to \"%0\" from the server (connection %1) within %2 ms; "
                 "the connection is closed",
                 what, mConnectionId, boundMs);
  closeRings();
  return false;
}

Status SharedMemoryClient::readReply(String* reply) {
  BinaryReader& reader = mChannel->responseReader;
  Byte status = 0;
  I32 length = 0;
  if (reader.readItem(status) == STATUS_FAILURE || reader.readItem(length) == STATUS_FAILURE) return STATUS_FAILURE;
  if (length < 0 || length > MAX_REPLY_BYTES) {
    closeRings();
    return STATUS_FAILURE;
  }
  // Read in pieces: the announced length is only believed as far as bytes really come.
  String text;
  char piece[4096];
  for (I32 left = length; left > 0;) {
    const I32 n = left < I32(sizeof piece) ? left : I32(sizeof piece);
    if (reader.readItems(piece, n) == STATUS_FAILURE) return STATUS_FAILURE;
    text.append(piece, n);
    left -= n;
  }
  // Holding the consumed packet would make the next wait answer at once.
  reader.releaseConsumedPage();
  if (reply) *reply = static_cast<String&&>(text);
  return Status(static_cast<signed char>(status));
}

// ---------------------------------------------------------------- requests

bool SharedMemoryClient::fitsRequest(const List<String>& words) {
  if (words.getCount() > MAX_WORDS) return false;
  for (Integer i = 0; i < words.getCount(); ++i)
    if (words[i].getCount() > MAX_WORD_BYTES) return false;
  return true;
}

void SharedMemoryClient::writeString(const String& word) {
  Writer& writer = mChannel->requestWriter;
  // Without a ring the writer would keep the bytes in memory, for nobody.
  if (!writer.getStreamSource()) return;
  (void)writer.writeItem(U16(word.getCount()));
  (void)writer.writeItem(word);
}

Status SharedMemoryClient::writeRequest(PacketFlags::Type flags, const List<String>& words) {
  Writer& writer = mChannel->requestWriter;
  if (!fitsRequest(words) || !writer.getStreamSource()) return STATUS_FAILURE;
  (void)writer.writeItem(Byte(flags));
  (void)writer.writeItem(Byte(words.getCount()));
  for (Integer i = 0; i < words.getCount(); ++i) writeString(words[i]);
  // A closed ring drops what it is given: the outcome shows on the reply side.
  (void)writer.flushBuffer();
  return STATUS_SUCCESS;
}

Status SharedMemoryClient::sendCommand(const List<String>& words, PacketFlags::Type flags) {
  return writeRequest(flags, words);
}

Status SharedMemoryClient::openPushMode() {
  (void)writeRequest(PacketFlags::SWITCH_PUSH, List<String>());
  return STATUS_SUCCESS;
}

void SharedMemoryClient::closePushMode() {
  if (!mChannel->requestWriter.getStreamSource()) return;
  PushHeader header;
  header.messageType = PushHeader::Message::CLOSE_PUSH_MODE;
  header.pushId = 0xFFFFFFFFu;
  header.size = 0;
  header.write(mChannel->requestWriter);
  (void)mChannel->requestWriter.flushBuffer();
}
