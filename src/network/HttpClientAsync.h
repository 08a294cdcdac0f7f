#pragma once
// Requests of an HttpClient that run later, one after the other, on a thread of their own:
// an AsyncCommand carries the request and a completion delegate, a CommandsProcessor bound to
// one client takes them from its queue and runs them over the client's command connection.
// Fire-and-forget requests for code that does not wait for the reply.
#include <atomic>

#include "framework/object/CircularProcessing.h"
#include "network/HttpClient.h"
#include "system/containers/Delegate.h"

namespace HttpClientAsync {

// Called on the processor's thread once a command is done while its connection is still
// open; it must not keep the command, which is deleted right after.
using CommandCompletedCallback = Delegate<void(const HttpClient::Command*)>;

class AsyncCommand : public HttpClient::Command {
 public:
  // stream (not owned, may be null) gives the contentSize body bytes; with
  // retreiveOutputBuffer the reply's body is kept (getOutputData), else skipped unread.
  AsyncCommand(HttpClient* parent, const String& command, const String& url, StreamProvider* stream, int contentSize,
               bool retreiveOutputBuffer, CommandCompletedCallback cb);
  ~AsyncCommand() override = default;

  // At most two attempts, the second over the client's re-opened command connection; then
  // the status (0 for a 200 reply) and the delegate. When the second breaks too, the
  // connection is closed: no delegate, and later commands are dropped until the owner
  // connects again.
  void exec(HttpClientCommunication& comm) override;

  const String& getOutputData() const { return _outputData; }

 protected:
  String _command;
  String _url;
  StreamProvider* _stream;
  Integer _contentSize;
  CommandCompletedCallback _callback;
  String _outputData;

 private:
  // One request and its reply; false when the exchange broke.
  bool attempt(HttpClientCommunication& comm, const List<char>& body);
};

// The body is a copy of a text.
class AsyncCommandString : public AsyncCommand {
 public:
  AsyncCommandString(HttpClient* parent, const String& command, const String& url, const String& content,
                     bool retreiveOutputBuffer, CommandCompletedCallback cb);
  ~AsyncCommandString() override = default;

 private:
  String _data;
  StringStream _dataStream;
};

// The queue is filled with addItem from any thread; every command added belongs to the
// processor and is deleted once it ran, or unrun when the processor goes first.
class CommandsProcessor : public AutoProcessedCircularProcessing<HttpClient::Command> {
 public:
  static constexpr Integer CAPACITY = 1024;

  CommandsProcessor() : AutoProcessedCircularProcessing<HttpClient::Command>(CAPACITY) {}
  // Stops and joins the thread after the command it runs; queued commands are neither run nor
  // called back.
  ~CommandsProcessor() override;

  // Binds the client (which must outlive the processor) and starts the thread.
  Status initialize(HttpClient* httpClient);
  // Runs the command over the client's command connection when that is open; otherwise the
  // command is dropped without its delegate.
  void processItem(HttpClient::Command* item) override;

 protected:
  void completeLeftItems() override;

 private:
  // How long one claim of the connection tries before the stop flag is looked at again.
  static constexpr int CLAIM_TRIES = 50;

  HttpClient* _httpClient = nullptr;
  std::atomic<bool> _stopping{false};
};

}  // namespace HttpClientAsync
