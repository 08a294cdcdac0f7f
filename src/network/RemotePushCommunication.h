#pragma once
// The push channel to a remote object server: a second connection, switched into push mode
// by a PUT on "/push/", that from then on carries messages of a PushHeader and a payload
// without replies, and ends with a CLOSE_PUSH_MODE message.
// Every wait on the server is bounded: the switch by REPLY_WAIT_MS, each message by
// SEND_WAIT_MS (a message that cannot leave in time drops the channel).
//
// No lock: the push connections sharing a channel write one message at a time between
// beginSend and endSend, which their callers guarantee; connect and disconnect are the
// owning communication's.
#include "framework/object/PushConnection.h"
#include "network/HttpClientCommunication.h"
#include "system/io/Writer.h"

class RemotePushCommunication {
 public:
  // How long the server may take to accept the connection and to answer the switch.
  static constexpr int REPLY_WAIT_MS = 10000;
  // How long a message may take to leave: a display that takes no data for that long loses
  // its channel instead of holding the thread that pushes to every display.
  static constexpr int SEND_WAIT_MS = 2000;

  RemotePushCommunication();
  RemotePushCommunication(const RemotePushCommunication&) = delete;
  RemotePushCommunication& operator=(const RemotePushCommunication&) = delete;

  // Opens a connection to server:port and switches it into push mode; 0 at once when the
  // channel is in push mode already. A failed switch closes its connection, so a later call
  // tries again.
  Status connect(const String& server, int port);
  // Starts a message: flushes what is pending, writes the header and hands out the writer
  // that takes exactly size payload bytes. Only on a channel in push mode.
  void beginSend(PushHeader::Message::Type messageType, unsigned int pushId, unsigned int size, Writer*& writer);
  // Puts the message on the wire. -1 when a send failed or the server has ended the
  // connection: the channel then leaves push mode without a message and closes, so that the
  // next connect switches a new one.
  Status endSend();
  // Leaves push mode with CLOSE_PUSH_MODE and closes the connection; nothing when not in it.
  void disconnect();

  bool getIsConnected() const { return connected; }
  // For tests: shorter waits.
  void setWaits(int replyMs, int sendMs);

 private:
  // Steps of the switch once the connection is open; -1 when the server did not accept it.
  Status requestPushMode();
  // The channel is dead: closes it without writing anything more.
  void drop();

  bool connected = false;
  // The switch states version 3 whatever the process-wide client version.
  HttpClientCommunication mComm;
  Writer mDataWriter;
  // The stream's failed sends when the current message began.
  long long failuresBefore = 0;
};
