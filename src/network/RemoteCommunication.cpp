#include "network/RemoteCommunication.h"

RemoteCommunication::RemoteCommunication() : mHttpClient(HttpProtocol::getClientVersion()) {}

RemoteCommunication::~RemoteCommunication() {
  if (mAskForRemoteClose) (void)mHttpClient.sendCloseCommand();
  mPushClient.disconnect();
  mHttpClient.disconnect();
}

Status RemoteCommunication::connect(const String& server, int port) {
  mServer = server;
  mPort = port;
  return mHttpClient.connect(server, port);
}

Status RemoteCommunication::connectPushCommunication() {
  if (mPushClient.getIsConnected()) return STATUS_SUCCESS;
  return mPushClient.connect(mServer, mPort);
}

void RemoteCommunication::askRemoteToClose() { (void)mHttpClient.sendCloseCommand(); }
