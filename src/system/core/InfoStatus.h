#pragma once
// A status together with the messages that explain it (validators, command replies).
#include "system/containers/List.h"
#include "system/text/String.h"

class InfoStatus {
 public:
  InfoStatus(Status status = STATUS_SUCCESS) : status(status) {}
  operator Status() const { return status; }
  Status getStatus() const { return status; }
  void setStatus(Status s) { status = s; }
  void addMessage(const String& message) { messages.pushBackItem(message); }
  const List<String>& getMessages() const { return messages; }
  List<String>& editMessages() { return messages; }

 private:
  Status status;
  List<String> messages;
};
