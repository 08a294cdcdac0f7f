#pragma once
// What one process holds to talk to the object server of another, named by host and port:
// the command client and the push channel to the same server. Shared by the remote object
// pointers and push connections of that host; it goes, with both connections, with the last
// share.
#include "network/HttpClient.h"
#include "network/RemotePushCommunication.h"
#include "system/containers/SharedPtr.h"

class RemoteCommunication : public Vexa::RefCounted {
 public:
  // The command client states the process-wide client version as it is now.
  RemoteCommunication();
  // Sends the close request when asked to, leaves push mode, closes the command connection.
  ~RemoteCommunication() override;

  // Connects and negotiates the command client; -1 after the log line "Failed to connect".
  Status connect(const String& server, int port);
  // Switches the push channel into push mode unless it is already; 0 or -1.
  Status connectPushCommunication();
  // Makes destruction ask the server to close the command connection first; never undone.
  void setAskForRemoteToClose() { mAskForRemoteClose = true; }
  // Sends the close request now; its result is ignored.
  void askRemoteToClose();

  HttpClient& getHttpClient() { return mHttpClient; }
  RemotePushCommunication& getPushClient() { return mPushClient; }
  // Set by whoever connects the command client itself instead of through connect.
  void setServer(const String& server, int port) {
    mServer = server;
    mPort = port;
  }

 private:
  String mServer;
  Integer mPort = 0;
  HttpClient mHttpClient;
  RemotePushCommunication mPushClient;
  bool mAskForRemoteClose = false;
};
