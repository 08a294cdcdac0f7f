#include "network/RemotePushCommunication.h"

#include "framework/object/PeerWait.h"
#include "system/core/Log.h"

RemotePushCommunication::RemotePushCommunication() : mComm(HttpProtocol::V3) { setWaits(REPLY_WAIT_MS, SEND_WAIT_MS); }

void RemotePushCommunication::setWaits(int replyMs, int sendMs) {
  mComm.setConnectTimeOut(replyMs);
  mComm.setReplyTimeOut(replyMs);
  mComm.getStream().setSendTimeOut(sendMs);
}

Status RemotePushCommunication::connect(const String& server, int port) {
  if (connected) return STATUS_SUCCESS;
  // Not reached since a failed switch closes its connection; kept for a caller that switches
  // the same channel from two threads at once.
  if (mComm.isConnected()) return STATUS_FAILURE;
  // The server may take the whole reply wait to answer the switch, or never answer: a root's
  // command thread that makes the call hands its queue to a stand-by thread meanwhile.
  QueueHandOff handOff;
  if (mComm.connect(server, port) != STATUS_SUCCESS) return STATUS_FAILURE;
  if (requestPushMode() != STATUS_SUCCESS) {
    mComm.disconnect();
    return STATUS_FAILURE;
  }
  mDataWriter.setStreamSource(&mComm.getStream());
  connected = true;
  return STATUS_SUCCESS;
}

Status RemotePushCommunication::requestPushMode() {
  if (mComm.sendCommand("PUT", "/push/", 0, HttpClientCommunication::HeadValues(),
                        SerializerLinkedObjects::DONT_EXPORT) != STATUS_SUCCESS)
    return STATUS_FAILURE;
  int resultCode = -1;
  String body;
  // A server that never answers fails the switch after the reply wait.
  if (mComm.getContent(resultCode, body) != STATUS_SUCCESS) return STATUS_FAILURE;
  return resultCode == 200 ? STATUS_SUCCESS : STATUS_FAILURE;
}

void RemotePushCommunication::beginSend(PushHeader::Message::Type messageType, unsigned int pushId, unsigned int size,
                                        Writer*& writer) {
  // A message starts on a fresh write.
  mDataWriter.flushBuffer();
  failuresBefore = mComm.getStream().getSendFailures();
  PushHeader header;
  header.messageType = messageType;
  header.pushId = pushId;
  header.size = size;
  header.write(mDataWriter);
  writer = &mDataWriter;
}

Status RemotePushCommunication::endSend() {
  Status status = mDataWriter.flushBuffer();
  // The server never answers on this connection: anything to read is its end.
  if (connected && (status == STATUS_FAILURE || mComm.getStream().getSendFailures() != failuresBefore ||
                    mComm.getStream().hasPeerEnded())) {
    drop();
    return STATUS_FAILURE;
  }
  return connected ? STATUS_SUCCESS : STATUS_FAILURE;
}

void RemotePushCommunication::drop() {
  mDataWriter.setStreamSource(nullptr);
  mComm.disconnect();
  connected = false;
}

void RemotePushCommunication::disconnect() {
  if (!connected) return;
  Writer* writer = nullptr;
  beginSend(PushHeader::Message::CLOSE_PUSH_MODE, 0, 0, writer);
  endSend();
  mDataWriter.setStreamSource(nullptr);
  mComm.disconnect();
  connected = false;
}
