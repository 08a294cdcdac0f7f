#pragma once
// The pointer to an object of another process, reached over HTTP: every operation is one
// synchronous request to that process's server on its "resources" folder, and nothing of the
// object is cached. All pointers to one host:port share its RemoteCommunication.
//
// No lock: operations run on the calling thread, which must not hold a Lock (the client
// refuses); a thread that must stay exclusive around remote calls uses a CommLock.
#include "framework/object/ObjectPtr.h"
#include "network/RemoteCommunication.h"
#include "system/containers/List.h"
#include "system/containers/SharedPtr.h"

class ObjectPtrRemote : public ObjectPtr::Interface {
 public:
  // path: the object path of the name looked up (after host:port, with its leading '/');
  // fullName: the object's name as its server gives it.
  ObjectPtrRemote(const Vexa::SharedPtr<RemoteCommunication>& communication, String objectPath, const Name& fullName);
  ~ObjectPtrRemote() override;

  const Name& getName() const override { return mFullName; }
  // A new object decoded from the server's JSON of the whole object, in no tree: the caller
  // places or deletes it. -1 with copy unchanged when the request fails or the reply is no
  // object.
  Status getCopyFromRemote(ObjectPtr* copy) override;
  Status getValue(const String& field, const Instance& value) override;
  Status setValue(const String& field, const Instance& value) override;
  Status insertItem(const String& field, const Instance& value) override;
  Status removeItem(const String& field) override;
  PushConnection* openPushConnection(const String& field, const Descriptor* type) override;
  PushConnection* openPushConnection(ObjectPtr connection, unsigned int pushId, const Descriptor* type) override;
  void selectInterface(ObjectPtr::SelectorInterface* selector) override;
  // The method's status from the reply's first line, its outputs from the lines after it;
  // -1 when the request fails or a line names no argument.
  Status callMethod(const String& method, const List<const Argument*>& arguments) override;
  // Sends the same request and drops the reply: 0 whatever happened.
  Status callMethodAsync(const String& method, const List<const Argument*>& arguments) override;
  void setAskForRemoteToClose() override;
  void askRemoteToClose() override;

  Status getRemoteValue(const String& field, const Instance& value);
  Status setRemoteValue(const String& field, const Instance& value);
  Status insertRemoteItem(const String& field, const Instance& value);
  Status removeRemoteItem(const String& field);
  Status doRemoteCall(const String& method, const List<String>& argumentTexts, String& reply, bool);
  void prepareArguments(const List<const Argument*>& arguments, List<String>& texts);
  void serializeArgument(const Argument* argument, List<String>& texts);

  const String& getObjectPath() const { return mObjectPath; }
  const Vexa::SharedPtr<RemoteCommunication>& getCommunication() const { return mRemoteComm; }

 private:
  // One request of the communication's client; -1 at once when it is not connected (logged
  // when logNotConnected).
  Status send(const char* method, const String& path, SerializerLinkedObjects::Type mode, const String* body,
              String& reply, bool logNotConnected);
  // The value as the body of a set or an insert: JSON of version 0 for a server of version 1.
  Status valueText(const Instance& value, String& text);

  String mObjectPath;
  Name mFullName;
  Vexa::SharedPtr<RemoteCommunication> mRemoteComm;
};
