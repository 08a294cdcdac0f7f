#pragma once
// The client side of the object protocol for one remote object server (host:port): opens
// its command connection and negotiates the protocol version (falling back to version 1),
// sends synchronous commands with resends over a re-opened connection, gives callers that
// find the connection busy a temporary connection of their own, takes part in the
// "202 Accepted" hand-off of the object tree's processing threads, and sends the close request.
//
// Any thread may send commands at any time, except one holding a System Lock (refused: a
// remote reply may take long, and the other process may need that lock's owner to answer).
// connect, reconnect and disconnect are the owner's, called while no command runs.
#include <atomic>

#include "framework/object/CircularProcessing.h"
#include "network/HttpClientCommunication.h"
#include "system/containers/SharedPtr.h"
#include "system/core/Global.h"
#include "system/threads/Atomic.h"
#include "system/threads/Event.h"

class HttpClient : public Vexa::RefCounted {
 public:
  enum { VALID_RESULT_CODE = 200, ACCEPTED = 202, INVALID_PROTOCOL = 426 };

  struct ConnectionResult {
    enum Type { CONNECTED = 0, NO_HOST = -1, UNABLE_TO_COMMUNICATE = -2, WRONG_PROTOCOL_VERSION = -3 };
  };
  struct OutputBuffer {
    enum Type { SKIP = 0, RETREIVE = 1 };
  };

  // A share of the processing a thread handed off while it waits for a reply.
  using ChildMgr = Vexa::SharedPtr<HofProcessorManager>;

  // A command run over a connection of this client.
  class Command {
   public:
    explicit Command(HttpClient* parent) : _parent(parent) {}
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    virtual void exec(HttpClientCommunication& comm) = 0;
    virtual void cancel() {}
    bool isAutoDelete() const { return true; }

    HttpClient* getParent() const { return _parent; }
    Status getStatus() const { return _status; }
    void setStatus(Status s) { _status = s; }
    Integer getResultCode() const { return _resultCode; }
    void setResultCode(Integer code) { _resultCode = code; }
    String* getOutput() const { return _output; }
    void setOutput(String* output) { _output = output; }

   protected:
    HttpClient* _parent;
    Status _status = STATUS_FAILURE;
    Integer _resultCode = 0;
    String* _output = nullptr;
  };

  // Made by its caller on the stack for one sendSyncCommand; the client signals _done once
  // the exchange is over.
  class SyncCommand : public Command {
   public:
    explicit SyncCommand(HttpClient* parent) : Command(parent), _begin(false, false), _done(false, false) {}
    void exec(HttpClientCommunication& comm) override;
    void cancel() override { _begin.setSignal(); }
    Event& getBeginEvent() { return _begin; }
    Event& getDoneEvent() { return _done; }

   private:
    Event _begin;
    Event _done;
  };

  explicit HttpClient(HttpProtocol::Version protocolVersion);
  // Closes the connection without a close request and releases every thread's hand-off share.
  ~HttpClient() override;

  // ---- connection and negotiation
  // 0 when connected, else -1 after the log line "Failed to connect to ...".
  Status connect(const String& server, int port);
  // A ConnectionResult::Type, without log.
  int connectWithResult(const String& server, int port);
  Status tryConnection();
  bool tryOlderProtocol();
  bool tryProtocoleV1();
  Status reconnect();
  void disconnect();
  void invalidProtocol() { _connectedWithWrongProtocol = true; }
  bool isConnectedWithWrongProtocol() const { return _connectedWithWrongProtocol; }
  bool isConnected() const { return _comm.isConnected(); }
  // Bounds how long connecting waits for the server to accept; -1 leaves it to the system.
  void setConnectTimeOut(int ms) { _comm.setConnectTimeOut(ms); }
  int getCommandTimeOut() const { return commandTimeOut; }
  void setCommandTimeOut(int newTimeOut) { commandTimeOut = newTimeOut; }
  HttpProtocol::Version getPrototolVersion() const { return _comm.getProtocolVersion(); }
  const String& getServer() const { return _server; }
  Integer getPort() const { return _port; }

  // The status code and text of the last reply that refused a command sent from the calling
  // thread ("404 invalid value for gain (F64): ..."), empty when none did since the last clear:
  // what a tool tells its user as the reason of a failed call.
  static String lastRefusal();
  static void clearLastRefusal();

  // ---- commands: 0 when the final reply's status code is 200, else -1
  Status sendSyncCommand(SyncCommand& cmd, const String& command, const String& url,
                         SerializerLinkedObjects::Type linkedObjectsMode, StreamProvider* stream, int contentSize,
                         String& output);
  // The exchange over one connection, with its resends.
  Status _sendSyncCommandToComm(SyncCommand& cmd, const String& command, const String& url,
                                SerializerLinkedObjects::Type linkedObjectsMode, StreamProvider* stream,
                                int contentSize, String& output, HttpClientCommunication& comm);
  Status sendCommand(const String& command, const String& url, SerializerLinkedObjects::Type linkedObjectsMode,
                     String& output);
  Status sendCommand(const String& command, const String& url, String& output);
  Status sendCommand(const String& command, const String& url, const String& content, String& output);
  Status sendCommand(const String& command, const String& url, StreamProvider* stream, int contentSize,
                     String& output);
  // Asks the server to close the command connection: 0 when it closed without a reply.
  Status sendCloseCommand();

  // ---- the 202 hand-off (for processing threads of the object tree)
  void handOffProcessing();
  void reclaimProcessing();
  // Whether the calling thread is inside sendSyncCommand, whose end reclaims a hand-off.
  static bool isInSyncCommand();
  static Status sendAcceptedReply();

  // ---- the command connection, for code that runs its own exchanges on it (asynchronous
  // commands): claim it first, as the close request does.
  HttpClientCommunication& getCommunication() { return _comm; }
  // Takes the connection; up to tries attempts 1 ms apart. False when it stayed busy.
  bool claimConnection(int tries);
  void releaseConnection() { _busy.exchange(0); }

  // Limits of the reply reader of the command connection (and of temporary connections).
  void setLimits(const HttpClientCommunication::Limits& limits) { _comm.setLimits(limits); }

 private:
  Status sendOverTemporaryConnection(SyncCommand& cmd, const String& command, const String& url,
                                     SerializerLinkedObjects::Type linkedObjectsMode, StreamProvider* stream,
                                     int contentSize, String& output);
  // Sends a request without body and reads its reply; the probe's read failures logged.
  Status exchange(const String& command, const String& url, const HttpClientCommunication::HeadValues& headers,
                  int& resultCode, String& body);

  Atomic _busy;
  ThreadLocalValue<ChildMgr, false> _childProcessorMgr;
  Integer commandTimeOut = -1;
  String _server;
  Integer _port = 0;
  HttpClientCommunication _comm;
  std::atomic<bool> _connectedWithWrongProtocol{false};
};
