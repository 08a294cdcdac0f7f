#pragma once
// The calling end of the same-machine object transport. The client asks the "shared_memory"
// object of a process on this machine for a connection, opens the two rings made for it and
// then sends object-tree command words as requests, reading the replies.
//
// One request and its reply occupy the rings at a time: every call, synchronous or not, goes
// through one command queue served by one processing thread. An asynchronous command does
// its transfer on that thread; a synchronous one holds that thread while its own caller
// transfers, so neither the writer nor the reader needs a lock.
//
// Threads: any number of callers; the processing thread (from connect to disconnect); the
// rings' watchdogs. connect, disconnect and destruction belong to the owner's thread and
// never run beside each other. openPushMode, closePushMode, sendCommand and writeString
// bypass the queue: only for a client on which no queued command runs (the push side).
#include <atomic>
#include <memory>

#include "framework/object/CircularProcessing.h"
#include "framework/object/DeferredDelegates.h"
#include "framework/object/ObjectPtr.h"
#include "network/shm/PacketFlags.h"
#include "network/shm/SharedMemoryStream.h"
#include "system/containers/Delegate.h"
#include "system/containers/List.h"
#include "system/core/Types.h"
#include "system/io/BinaryReader.h"
#include "system/io/Writer.h"
#include "system/text/String.h"
#include "system/threads/Event.h"

class SharedMemoryClient {
 public:
  enum { CURRENT_PROTOCOL = 1 };
  // A reply announcing more, or a negative length, comes from a broken or hostile peer.
  static constexpr I32 MAX_REPLY_BYTES = 64 * 1024 * 1024;
  // How long a synchronous caller waits for its turn, and for a reply, between checks.
  static constexpr int TURN_SLICE_MS = 1000;
  static constexpr int REPLY_SLICE_MS = 50;
  // How long a call waits in all for the reply of a server that is alive but does not answer;
  // longer than the bound a served call puts on its own waits for other peers.
  static constexpr int REPLY_TIMEOUT_MS = 60000;
  static constexpr Integer QUEUE_SLOTS = 1024;
  // The request format carries a one-byte word count and 16-bit word lengths.
  static constexpr Integer MAX_WORDS = 255;
  static constexpr Integer MAX_WORD_BYTES = 65535;

  class Command;
  using CommandCompletedCallback = Delegate<void(const Command*)>;

  // One queued request. The processing thread disposes of every command it takes, whether
  // it ran it or not (isAutoDelete); whoever queues it creates it with new.
  class Command {
   public:
    Command(SharedMemoryClient* parent, String* output) : _parent(parent), _output(output) {}
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    virtual ~Command() = default;
    // Processing thread, while the client is connected.
    virtual void exec() = 0;
    // Processing or owner thread, for a command that will never run.
    virtual void cancel() {}
    bool isAutoDelete() const { return true; }
    // The processing side lets go of the command: deletes it unless a caller still uses it.
    virtual void dispose() { delete this; }

    SharedMemoryClient* getParent() const { return _parent; }
    Status getStatus() const { return _status; }
    String* getOutput() const { return _output; }

   protected:
    SharedMemoryClient* _parent;
    Status _status = STATUS_FAILURE;
    String* _output;
  };

  // Holds the processing thread while its caller transfers on its own thread. Shared by the
  // caller and the queue: the last of the two to let go deletes it, so a caller that gives up
  // while its command is still queued never touches a deleted command.
  class SyncCommand : public Command {
   public:
    explicit SyncCommand(SharedMemoryClient* parent) : Command(parent, nullptr) {}
    ~SyncCommand() override = default;
    // The caller's turn: signals _begin, then waits for the caller's _done.
    void exec() override;
    // No turn will come: the caller wakes and gives up.
    void cancel() override;
    void dispose() override { release(); }

    // Caller: waits up to ms for the turn; 0 when it came (or was cancelled).
    Status waitBegin(int ms) { return _begin.waitForSignal(ms); }
    bool isCancelled() const { return _cancelled.load(); }
    // Caller: ends its use of the command with result, which it returns.
    Status finish(Status result);

   private:
    void release() {
      if (_holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    Event _begin;
    Event _done;
    std::atomic<bool> _cancelled{false};
    std::atomic<int> _holders{2};
  };

  // A request transferred on the processing thread; the callback, when valid, runs there
  // afterwards with the command (its status and the reply string).
  class AsyncCommand : public Command {
   public:
    AsyncCommand(SharedMemoryClient* parent, const List<String>& items, String* output,
                 CommandCompletedCallback callback)
        : Command(parent, output), _items(items), _callback(callback) {}
    ~AsyncCommand() override = default;
    void exec() override;

   private:
    List<String> _items;
    CommandCompletedCallback _callback;
  };

  class CommandsProcessor : public AutoProcessedCircularProcessing<Command> {
   public:
    CommandsProcessor() : AutoProcessedCircularProcessing<Command>(QUEUE_SLOTS) {}
    ~CommandsProcessor() override { stopAutoProcessing(); }
    // Records the client and starts the processing thread.
    Status initialize(SharedMemoryClient* client);
    void processItem(Command* command) override;
    // processItem disposes of the command itself.
    bool isDeletedAfterProcessing(Command*) override { return false; }
    bool isProcessingThread() { return Thread::getCurrentThread() == &getProcessor(); }

   protected:
    // Left commands never run: synchronous callers are woken to give up, the rest deleted.
    void completeLeftItems() override;

   private:
    SharedMemoryClient* _sharedMemoryClient = nullptr;
  };

  SharedMemoryClient(DeferredDelegates& delegates, int protocolVersion);
  ~SharedMemoryClient();
  SharedMemoryClient(const SharedMemoryClient&) = delete;
  SharedMemoryClient& operator=(const SharedMemoryClient&) = delete;

  // Joins the server of the process whose root listens on port; starts the processing thread.
  Status connect(int port);
  // Opens rings already made for this client (connect's last step) and starts processing.
  Status attach(const Guid& requestRing, const Guid& replyRing);
  // Ends the connection; commands still queued never run. Harmless when disconnected.
  void disconnect();
  Status getSupportedProtocol(int port, int& minimum, int& maximum);
  // The server's manager object; may be empty.
  ObjectPtr getRemoteMananager(int port);

  // Synchronous requests: without reply (0 once flushed), and with the reply text in reply.
  Status callCommand(const List<String>& words);
  Status callCommand(const List<String>& words, String& reply);
  // Queued requests; -1 and nothing queued on a disconnected client.
  Status callCommandAsync(const List<String>& words, CommandCompletedCallback callback);
  Status callCommandAsync(const List<String>& words, String& reply, CommandCompletedCallback callback);
  // The synchronous transfer: command is queued to take the turn, then the calling thread
  // writes the request and reads the reply. The client takes over command.
  Status sendSyncCommand(SyncCommand* command, const List<String>& words, PacketFlags::Type flags, String& reply);

  // Switches the request ring to push frames; nothing comes back.
  Status openPushMode();
  // Ends push mode with a close header; the server stays in push mode.
  void closePushMode();
  // One request with the given flags, flushed; reads nothing.
  Status sendCommand(const List<String>& words, PacketFlags::Type flags);
  // One word (length, bytes), not flushed.
  void writeString(const String& word);

  bool isConnected() const { return mConnected.load(); }
  // From the start of a disconnect until it ends: queued commands are no longer run.
  bool isDisconnecting() const { return mDisconnecting.load(); }
  Natural getConnectionId() const { return mConnectionId; }
  SharedMemoryStream* getStreamTx() { return &mChannel->streamTx; }
  SharedMemoryStream* getStreamRx() { return &mChannel->streamRx; }

  // Shorter waits between the checks of the turn and reply waits (tests).
  void setWaitSlices(int turnMs, int replyMs) {
    mTurnSliceMs = turnMs;
    mReplySliceMs = replyMs;
  }
  // The whole wait for one reply (-1: until the server closes its ring). A call whose reply
  // does not come within it fails and closes the rings, so that a late reply is never taken
  // for the next call's. Set before the calls it applies to.
  void setReplyTimeOut(int ms) { mReplyTimeoutMs = ms; }

 private:
  // The two rings of one connection and the writer and reader bound to them. Made afresh
  // for every connection, since a ring serves one open.
  struct Channel {
    SharedMemoryStream streamTx;
    SharedMemoryStream streamRx;
    Writer requestWriter;
    BinaryReader responseReader{nullptr};
  };

  // Writes one request and flushes it; -1 and nothing written when it does not fit the format.
  Status writeRequest(PacketFlags::Type flags, const List<String>& words);
  // The request, then (unless NO_RESULT) the reply: its status, the text into reply if any.
  Status transfer(const List<String>& words, PacketFlags::Type flags, String* reply);
  // Waits for the first reply byte to the request words in slices, running deferred delegates
  // on their own thread; within the reply bound, cut to what the calling thread's call may
  // still wait on peers.
  bool waitReply(const List<String>& words);
  Status readReply(String* reply);
  // Closes both rings: a broken reply stream cannot be resynchronised.
  void closeRings();
  static bool fitsRequest(const List<String>& words);

  int mProtocolVersion;
  std::atomic<bool> mConnected{false};
  std::atomic<bool> mDisconnecting{false};
  Natural mConnectionId = 0;
  std::unique_ptr<Channel> mChannel;
  DeferredDelegates& mDelegates;
  int mTurnSliceMs = TURN_SLICE_MS;
  int mReplySliceMs = REPLY_SLICE_MS;
  int mReplyTimeoutMs = REPLY_TIMEOUT_MS;
  CommandsProcessor _processor;
};
