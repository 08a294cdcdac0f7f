#pragma once
// The pointer to an object of another process on this machine, reached over shared memory:
// every operation is one object-tree command ("get", "set", "run") sent through the peer's
// SharedMemoryCommunication, and nothing of the object is cached. All pointers and push
// connections to one peer share that communication; the last one to let go disconnects it.
//
// No lock: any thread may use a pointer; the communication's client runs one command at a
// time and each caller waits for its own.
#include "framework/object/ObjectPtr.h"
#include "network/shm/SharedMemoryCommunication.h"
#include "system/containers/List.h"
#include "system/containers/SharedPtr.h"
#include "system/text/Name.h"
#include "system/text/String.h"

class ObjectPtrSharedMemory : public ObjectPtr::Interface {
 public:
  // fullName: the object's name as the peer gives it; every command names the object so.
  ObjectPtrSharedMemory(const Vexa::SharedPtr<SharedMemoryCommunication>& communication, const Name& fullName);
  ~ObjectPtrSharedMemory() override;

  const Name& getName() const override { return mFullName; }
  Status getValue(const String& field, const Instance& value) override;
  // 0 once the value is sent: the peer's own outcome never comes back.
  Status setValue(const String& field, const Instance& value) override;
  Status insertItem(const String&, const Instance&) override { return STATUS_FAILURE; }
  Status removeItem(const String&) override { return STATUS_FAILURE; }
  // Negotiated through an ALL pointer to the peer's push-connections manager; the frames then
  // go over the communication's push client.
  PushConnection* openPushConnection(const String& field, const Descriptor* type) override;
  PushConnection* openPushConnection(ObjectPtr connection, unsigned int pushId, const Descriptor* type) override;
  void selectInterface(ObjectPtr::SelectorInterface* selector) override;
  // The method's status from the reply's first line, its outputs from the lines after it;
  // -1 when the command fails or a line names no argument.
  Status callMethod(const String& method, const List<const Argument*>& arguments) override;
  // Sends the command without awaiting a reply: 0 whatever happened.
  Status callMethodAsync(const String& method, const List<const Argument*>& arguments) override;

  Status getRemoteValue(const String& field, const Instance& value);
  Status setRemoteValue(const String& field, const Instance& value);
  Status doRemoteCall(const String& method, const List<String>& argumentTexts, String& reply, bool asynchronous);
  void prepareArguments(const List<const Argument*>& arguments, List<String>& texts);
  void serializeArgument(const Argument* argument, List<String>& texts);

  const Vexa::SharedPtr<SharedMemoryCommunication>& getCommunication() const { return mRemoteComm; }

 private:
  Name mFullName;
  Vexa::SharedPtr<SharedMemoryCommunication> mRemoteComm;
};
