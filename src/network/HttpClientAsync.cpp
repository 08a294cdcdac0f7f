#include "network/HttpClientAsync.h"

#include "system/core/Log.h"

namespace HttpClientAsync {

AsyncCommand::AsyncCommand(HttpClient* parent, const String& command, const String& url, StreamProvider* stream,
                           int contentSize, bool retreiveOutputBuffer, CommandCompletedCallback cb)
    : HttpClient::Command(parent),
      _command(command),
      _url(url),
      _stream(stream),
      _contentSize(contentSize),
      _callback(cb) {
  _output = retreiveOutputBuffer ? &_outputData : nullptr;
}

void AsyncCommand::exec(HttpClientCommunication& comm) {
  // Taken once: a second attempt sends the same bytes again.
  MemoryStream taken;
  List<char> body;
  bool complete = true;
  if (_stream && _contentSize > 0) {
    StreamProvider::copy(_stream, &taken);
    const List<char>& held = taken.getData();
    // A head stating more bytes than follow would leave the server reading our next request.
    complete = held.getCount() >= _contentSize;
    if (complete)
      body.pushBackRange(held.getBegin(), _contentSize);
    else
      Log::error("AsyncCommand: the body holds fewer than %0 bytes, url=%1", _contentSize, _url);
  }
  _resultCode = -1;
  if (complete && !attempt(comm, body) && _parent->reconnect() == STATUS_SUCCESS && !attempt(comm, body))
    // What is left of a broken reply, or one that comes late, would be read as the reply of
    // the next queued command.
    comm.disconnect();

  if (_resultCode == HttpClient::INVALID_PROTOCOL) _parent->invalidProtocol();
  _status = _resultCode == HttpClient::VALID_RESULT_CODE ? STATUS_SUCCESS : STATUS_FAILURE;
  if (_callback.isValid() && comm.isConnected()) _callback(this);
}

bool AsyncCommand::attempt(HttpClientCommunication& comm, const List<char>& body) {
  _resultCode = -1;
  // A failed send shows as a failed reply below.
  (void)comm.sendCommand(_command, _url, _contentSize, HttpClientCommunication::HeadValues(),
                         SerializerLinkedObjects::DONT_EXPORT);
  if (body.getCount() > 0) comm.getWriter().writeItems(body.getBegin(), body.getCount());
  int resultCode = -1, length = 0;
  Status head = comm.getResponse(resultCode, length);
  _resultCode = resultCode;
  if (_output) {
    if (head != STATUS_SUCCESS) {
      Log::dev("getContent: getResponse failed");
      _resultCode = 0;
      return false;
    }
    if (comm.getContentString(length, *_output) != STATUS_SUCCESS) {
      _resultCode = 0;
      return false;
    }
    return true;
  }
  if (head != STATUS_SUCCESS) return false;
  // Skipped whole, so that the next command's reply starts where it should.
  for (int i = 0; i < length; ++i) {
    char c = 0;
    if (comm.getReader().readItem(c) != STATUS_SUCCESS) return false;
  }
  return true;
}

AsyncCommandString::AsyncCommandString(HttpClient* parent, const String& command, const String& url,
                                       const String& content, bool retreiveOutputBuffer, CommandCompletedCallback cb)
    : AsyncCommand(parent, command, url, nullptr, content.getCount(), retreiveOutputBuffer, cb),
      _data(content),
      _dataStream(&_data, 1024) {
  _stream = &_dataStream;
}

CommandsProcessor::~CommandsProcessor() {
  _stopping.store(true);
  stopAutoProcessing();
}

Status CommandsProcessor::initialize(HttpClient* httpClient) {
  _httpClient = httpClient;
  return startAutoProcessing();
}

void CommandsProcessor::processItem(HttpClient::Command* item) {
  if (!_httpClient) return;
  // Claimed as the close request claims it: a synchronous command sent meanwhile takes a
  // temporary connection instead of mixing its bytes into ours. Given up only on the way out.
  while (!_httpClient->claimConnection(CLAIM_TRIES))
    if (_stopping.load()) return;
  if (_httpClient->isConnected()) item->exec(_httpClient->getCommunication());
  _httpClient->releaseConnection();
}

void CommandsProcessor::completeLeftItems() {
  while (HttpClient::Command* item = takeLeftItem()) {
    item->cancel();
    delete item;
  }
}

}  // namespace HttpClientAsync
