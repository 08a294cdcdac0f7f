#pragma once
// The receiving side of push streams: "push_connections_manager" under a process's root,
// with one child object per receiving connection. Other processes open connections by
// calling its reflected methods; the push streams find a connection by its id and hand it
// the values of each frame. Values come from peers: every read is bounded by the frame.
#include <atomic>

#include "framework/object/PushConnection.h"
#include "system/containers/ListMap.h"
#include "system/threads/Lock.h"

class Objects;

class PushConnectionsManager : public Object {
 public:
  // One receiving connection: the type of the values it takes and where they go.
  class Connection : public Object {
   public:
    // Closed, id 0, no target: the state the reflection creates.
    Connection() = default;
    // Opened, receiving values of type under id.
    Connection(unsigned int id, const Descriptor* type);
    Connection(const Connection& other);
    Connection& operator=(const Connection& other);
    ~Connection() override = default;

    const Descriptor* getDescriptor() const override;
    static const Descriptor* getClassDescriptor();

    // Reflected as "close": the connection stays until the manager's next opening.
    Status close();
    // Stream thread: whether values may still be delivered.
    bool isOpened() const { return opened.load(std::memory_order_acquire); }
    unsigned int getId() const { return mId; }
    const Descriptor* getTargetDescriptor() const { return mTargetDescriptor; }

    // Reads one value from reader into the target (pushData).
    Status push(Reader* reader) { return pushData(reader); }
    // Every value of a frame's payload, in order. -1 when the connection is closed, a value
    // cannot be read or delivered, or a push consumes nothing (which would never end).
    virtual Status pushPayload(Reader* reader);

    virtual Status pushData(Reader*) { return STATUS_FAILURE; }

   protected:
    // The target's object is gone: the connection closes and the value is refused.
    bool targetGone();

    std::atomic<bool> opened{false};
    unsigned int mId = 0;
    const Descriptor* mTargetDescriptor = nullptr;
    // The object that holds the target: values are never written after it is deleted.
    Link<Object> mTargetObject;
  };

  // Decodes each value straight into the field.
  class ConnectionDirect : public Connection {
   public:
    ConnectionDirect() = default;
    ConnectionDirect(unsigned int id, const FieldInstance& field);
    const Descriptor* getDescriptor() const override;
    static const Descriptor* getClassDescriptor();
    // -1, the target unchanged, when the value cannot be read from what is left.
    Status pushData(Reader* reader) override;
    // The whole run decoded into the field by its type in one pass.
    Status pushPayload(Reader* reader) override;

    Instance mTarget;
  };

  // Decodes each value into a scratch value, then hands it to the field's set callback.
  class ConnectionSet : public Connection {
   public:
    ConnectionSet() = default;
    ConnectionSet(unsigned int id, const FieldInstance& field);
    ConnectionSet(const ConnectionSet& other);
    // Takes the target and setter; the scratch value stays this connection's own, made anew
    // when the value type changes.
    ConnectionSet& operator=(const ConnectionSet& other);
    ~ConnectionSet() override;
    const Descriptor* getDescriptor() const override;
    static const Descriptor* getClassDescriptor();
    // -1 without calling the setter when the value cannot be read; else the setter's result.
    Status pushData(Reader* reader) override;
    // False when the type makes no instance and does not fit the inline buffer: such a
    // connection is never opened.
    bool hasScratch() const { return mDummyInstance.instance != nullptr; }

    Instance mTarget;
    const Setter* mSetter = nullptr;
    Instance mDummyInstance;
    alignas(8) unsigned char mNativeBuffer[8] = {};

   private:
    void makeScratch();
    void releaseScratch();
  };

  PushConnectionsManager() = default;
  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();

  // The manager named "push_connections_manager" under the root of objects; null without a
  // root. The process root is to call it once at start-up; until the roots exist, whoever
  // builds a tree (tests, demos) calls it.
  static PushConnectionsManager* create(Objects* objects);
  Status initialize() { return STATUS_SUCCESS; }
  void uninitialize() {}

  // Reflected as "openConnection": a receiving connection into the field at fieldPath of
  // the object targetName, for values of type. -1 and an empty handle when the object or
  // field is not found, the type differs, it has no binary form, or a setter's scratch
  // value cannot be made.
  Status openConnection(const Name& targetName, const String& fieldPath, Link<Descriptor> type, ObjectPtr* connection,
                        unsigned int* id);
  // Reflected as "openAllConnections": one connection per entry of the three lists,
  // appended to names and ids; an empty type name gives an empty name and id 0.
  Status openAllConnections(const List<Name>& targetNames, const List<String>& fieldNames, List<String> descriptors,
                            List<Name>* names, List<unsigned int>* ids);

  // The connection of id when it is in the map, else null.
  Connection* findConnection(Natural id);
  // Delivers one push frame: the payload of a RAW_DATA frame to the connection of its id.
  // -1 when the stream must end: unknown id, closed connection, a payload that does not
  // decode, or the end of push mode.
  Status receiveFrame(const PushHeader& header, Reader* payload);
  // Applies one message's payload, held whole in payload, to the connection of id as the
  // HTTP push streams do: each value in turn, a value its target refuses skipped. -1 when the
  // connection is unknown or closed, or the values do not end exactly at the payload's end.
  Status applyPayload(Natural id, Reader* payload);

  // Who is told of the messages without values (DELTAT_UPDATE) that arrive for a connection:
  // one listener per process, called on the stream's thread; null stops telling.
  using MessageListener = void (*)(void* context, Natural pushId, Natural messageType);
  static void setMessageListener(MessageListener listener, void* context);
  static void notifyMessage(const PushHeader& header);

  Natural getNextId() const { return mNextId; }
  Integer getConnectionCount() const { return mConnections.getCount(); }

 private:
  // Deletes the closed connections and forgets them. mLock held.
  void sweepClosed();

  Lock mLock;
  Natural mNextId = 0;
  ListMap<Natural, Link<Connection>, LessThan<unsigned int>> mConnections;
};
