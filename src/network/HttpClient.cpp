#include "network/HttpClient.h"

#include "framework/object/DeferredDelegates.h"
#include "network/HttpRequestParser.h"
#include "system/core/Log.h"
#include "system/threads/Lock.h"

namespace {
constexpr int CLOSE_TRIES = 50;
// Sends of one command when the connection keeps breaking.
constexpr int MAX_RESENDS = 2;

BaseCircularProcessor* currentProcessor() { return Thread::getCurrentThread()->getAsCircularProcessor(); }

thread_local String lastRefused;

// The body a command sends, read once so that a resend sends the same bytes (a stream is
// consumed by reading it). -1 when the stream holds fewer than count bytes.
Status readBody(StreamProvider* stream, int count, List<char>& body) {
  body.clear();
  while (body.getCount() < count) {
    Byte *page, *begin, *end;
    if (stream->requestPage(0, page, begin, end, true) != 0) return STATUS_FAILURE;
    Integer n = std::min<Integer>(Integer(end - begin), count - body.getCount());
    body.pushBackRange(reinterpret_cast<const char*>(begin), n);
    // A page read only in part is still consumed: what follows the body is not ours.
    stream->returnPage(page, false);
  }
  return STATUS_SUCCESS;
}
}  // namespace

void HttpClient::SyncCommand::exec(HttpClientCommunication&) {
  _begin.setSignal();
  _done.waitForSignal(-1);
}

HttpClient::HttpClient(HttpProtocol::Version protocolVersion) : _comm(protocolVersion) { _comm.setClient(this); }

HttpClient::~HttpClient() { _comm.disconnect(); }

// ---------------------------------------------------------------- connection and negotiation

int HttpClient::connectWithResult(const String& server, int port) {
  _comm.setClient(this);
  _connectedWithWrongProtocol = false;
  if (_comm.isConnected()) return ConnectionResult::NO_HOST;
  if (_comm.connect(server, port) != STATUS_SUCCESS) return ConnectionResult::NO_HOST;
  int result = ConnectionResult::UNABLE_TO_COMMUNICATE;
  if (tryConnection() == STATUS_SUCCESS)
    result = ConnectionResult::CONNECTED;
  else if (_connectedWithWrongProtocol)
    result = tryOlderProtocol() ? ConnectionResult::CONNECTED : ConnectionResult::WRONG_PROTOCOL_VERSION;
  if (result == ConnectionResult::CONNECTED) {
    _server = server;
    _port = port;
  } else {
    _comm.disconnect();
  }
  return result;
}

Status HttpClient::connect(const String& server, int port) {
  int result = connectWithResult(server, port);
  if (result == ConnectionResult::CONNECTED) return STATUS_SUCCESS;
  Log::logFormat(Log::DEBUG, "Failed to connect to %0:%1 (status = %2)", server, port, result);
  return STATUS_FAILURE;
}

Status HttpClient::exchange(const String& command, const String& url,
                            const HttpClientCommunication::HeadValues& headers, int& resultCode, String& body) {
  if (_comm.sendCommand(command, url, 0, headers, SerializerLinkedObjects::DONT_EXPORT) != STATUS_SUCCESS)
    return STATUS_FAILURE;
  return _comm.getContent(resultCode, body);
}

Status HttpClient::tryConnection() {
  HttpClientCommunication::HeadValues headers;
  headers.insertItem(String("RodiZO-TryConnecting"), String());
  int resultCode = -1;
  String body;
  if (exchange("GET", "/", headers, resultCode, body) != STATUS_SUCCESS) return STATUS_FAILURE;
  if (resultCode == INVALID_PROTOCOL) {
    _connectedWithWrongProtocol = true;
    return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

bool HttpClient::tryOlderProtocol() {
  int resultCode = -1;
  String body;
  if (exchange("GET", "/protocol", HttpClientCommunication::HeadValues(), resultCode, body) != STATUS_SUCCESS)
    return false;
  if (resultCode != VALID_RESULT_CODE) return false;
  List<String> lines;
  body.splitString('\n', lines);
  if (lines.getCount() != 3) return false;
  int minimum = getVersionNumber(lines[1]);
  int maximum = getVersionNumber(lines[2]);
  if (minimum >= 1 && maximum < 2 && tryProtocoleV1()) return true;
  Log::logFormat(Log::DEBUG, "HTTP server doesn't recognize your protocol version ! Supported version: %0 to %1",
                 minimum, maximum);
  return false;
}

bool HttpClient::tryProtocoleV1() {
  _comm.setProtocolVersion(HttpProtocol::V1);
  int resultCode = -1;
  String body;
  if (exchange("GET", "/resources/root&name", HttpClientCommunication::HeadValues(), resultCode, body) !=
      STATUS_SUCCESS)
    return false;
  return resultCode == VALID_RESULT_CODE;
}

Status HttpClient::reconnect() {
  if (_comm.isConnected()) _comm.disconnect();
  return _comm.connect(_server, _port);
}

void HttpClient::disconnect() { _comm.disconnect(); }

// ---------------------------------------------------------------- commands

namespace {
// Synchronous commands under way on this thread: only their waits may hand the thread's queue
// off, since only they take it back when they end.
thread_local int syncCommandDepth = 0;
}  // namespace

bool HttpClient::isInSyncCommand() { return syncCommandDepth > 0; }

bool HttpClient::claimConnection(int tries) {
  for (int attempt = 1;; ++attempt) {
    if (_busy.exchange(1) == 0) return true;
    if (attempt >= tries) return false;
    Thread::sleep(1);
  }
}

Status HttpClient::sendSyncCommand(SyncCommand& cmd, const String& command, const String& url,
                                   SerializerLinkedObjects::Type linkedObjectsMode, StreamProvider* stream,
                                   int contentSize, String& output) {
  if (Lock::ThreadHasLock()) {
    Thread* thread = Thread::getCurrentThread();
    long long id = thread ? thread->getId() : -1;
    Log::logFormat(Log::ERROR, "Error during sending command (%0) from thread (%1) to (%2)", command, id, url);
    Log::error(
        "Use of HttpClient is forbidden when a Lock is owned by the current thread. Consider using a CommLock "
        "instead (this will allow parallel execution of code)");
    return VX_REPORT(STATUS_FAILURE, "Status::getFAILURE()");
  }
  if (_busy.exchange(1) == 1)
    return sendOverTemporaryConnection(cmd, command, url, linkedObjectsMode, stream, contentSize, output);
  BaseCircularProcessor* processor = currentProcessor();
  // Lets our own waiting caller hand off in turn before we block on the remote reply.
  if (processor) processor->sendAcceptedReply();
  ++syncCommandDepth;
  Status result = _sendSyncCommandToComm(cmd, command, url, linkedObjectsMode, stream, contentSize, output, _comm);
  --syncCommandDepth;
  if (processor) reclaimProcessing();
  _busy.exchange(0);
  return result;
}

Status HttpClient::sendOverTemporaryConnection(SyncCommand& cmd, const String& command, const String& url,
                                               SerializerLinkedObjects::Type linkedObjectsMode,
                                               StreamProvider* stream, int contentSize, String& output) {
  // Always the current version: the server negotiates a new connection from scratch.
  HttpClient temporary(HttpProtocol::V3);
  temporary.setCommandTimeOut(commandTimeOut);
  temporary.setLimits(_comm.getLimits());
  int result = temporary.connectWithResult(_server, _port);
  if (result != ConnectionResult::CONNECTED) {
    Log::logFormat(Log::DEBUG, "Failed to connect to %0:%1 (status = %2)", _server, _port, result);
    return VX_REPORT(STATUS_FAILURE, "temporary_client.connect( _server, _port )");
  }
  return temporary.sendSyncCommand(cmd, command, url, linkedObjectsMode, stream, contentSize, output);
}

Status HttpClient::_sendSyncCommandToComm(SyncCommand& cmd, const String& command, const String& url,
                                          SerializerLinkedObjects::Type linkedObjectsMode, StreamProvider* stream,
                                          int contentSize, String& output, HttpClientCommunication& comm) {
  if (!comm.isConnected()) {
    Log::error("_sendSyncCommandToComm: not connected");
    return STATUS_FAILURE;
  }
  List<char> body;
  if (stream && contentSize > 0 && readBody(stream, contentSize, body) != STATUS_SUCCESS) {
    Log::error("_sendSyncCommandToComm: the body holds fewer than %0 bytes, url=%1", contentSize, url);
    cmd.getDoneEvent().setSignal();
    return STATUS_FAILURE;
  }
  int failures = 0;
  bool reopenFirst = false;
  bool reopenFailed = false;
  // Whether the last attempt's reply broke: a code read before the break is no result.
  bool broken = false;
  int resultCode = -1;
  for (;;) {
    if (reopenFirst) {
      resultCode = 0;
      if (tryConnection() != STATUS_SUCCESS && reconnect() != STATUS_SUCCESS) {
        reopenFailed = true;
        break;
      }
      reopenFirst = false;
    }
    resultCode = -1;
    broken = comm.sendCommand(command, url, contentSize, HttpClientCommunication::HeadValues(),
                                   linkedObjectsMode) != STATUS_SUCCESS;
    if (!broken && stream && contentSize > 0) {
      comm.getWriter().writeItems(body.getBegin(), body.getCount());
      comm.getWriter().flushBuffer();
    }
    // Replies until the final one; a 202 only says that the server's thread handed off.
    while (!broken) {
      int length = 0;
      if (comm.getResponse(resultCode, length) != STATUS_SUCCESS) {
        Log::dev("getContent: getResponse failed");
        broken = true;
      } else if (comm.getContentString(length, output) != STATUS_SUCCESS) {
        broken = true;
      }
      if (broken) {
        // A reply that did not come whole leaves the connection out of step: the rest of it,
        // or a reply that comes after the time-out, would be read as the next one.
        comm.disconnect();
      } else if (resultCode == ACCEPTED) {
        --failures;
        handOffProcessing();
      } else {
        break;
      }
    }
    if (broken && ++failures <= MAX_RESENDS) {
      reopenFirst = true;
      continue;
    }
    break;
  }
  cmd.getDoneEvent().setSignal();
  if (reopenFailed && comm.isConnected()) comm.disconnect();
  if (!broken && resultCode == VALID_RESULT_CODE) return STATUS_SUCCESS;
  if (broken) {
    Log::dev("_sendSyncCommandToComm: the last reply did not come whole");
  } else if (resultCode == INVALID_PROTOCOL) {
    _connectedWithWrongProtocol = true;
    Log::error("_sendSyncCommandToComm: Invalid protocol");
  } else if (resultCode == ACCEPTED) {
    Log::dev("_sendSyncCommandToComm: Request aborted due to 202!");
  }
  Log::logFormat(Log::ERROR, "_sendSyncCommandToComm: Result code=%0, url=%1 command=%2 output=%3", resultCode, url,
                 command, output);
  if (!broken) {
    lastRefused = String::format("%0 %1", resultCode, output);
    lastRefused.strip();
  }
  return STATUS_FAILURE;
}

String HttpClient::lastRefusal() { return lastRefused; }

void HttpClient::clearLastRefusal() { lastRefused.setEmpty(); }

Status HttpClient::sendCommand(const String& command, const String& url,
                               SerializerLinkedObjects::Type linkedObjectsMode, String& output) {
  if (!_comm.isConnected()) return STATUS_FAILURE;
  SyncCommand cmd(this);
  return sendSyncCommand(cmd, command, url, linkedObjectsMode, nullptr, 0, output);
}

Status HttpClient::sendCommand(const String& command, const String& url, String& output) {
  return sendCommand(command, url, SerializerLinkedObjects::DONT_EXPORT, output);
}

Status HttpClient::sendCommand(const String& command, const String& url, const String& content, String& output) {
  if (!_comm.isConnected()) {
    Log::error("sendCommand: not connected to destination");
    return STATUS_FAILURE;
  }
  String copy(content);
  StringStream stream(&copy, 1024);
  SyncCommand cmd(this);
  return sendSyncCommand(cmd, command, url, SerializerLinkedObjects::DONT_EXPORT, &stream, content.getCount(),
                         output);
}

Status HttpClient::sendCommand(const String& command, const String& url, StreamProvider* stream, int contentSize,
                               String& output) {
  if (!_comm.isConnected()) return STATUS_FAILURE;
  SyncCommand cmd(this);
  return sendSyncCommand(cmd, command, url, SerializerLinkedObjects::DONT_EXPORT, stream, contentSize, output);
}

Status HttpClient::sendCloseCommand() {
  if (!claimConnection(CLOSE_TRIES)) return STATUS_FAILURE;
  Status result = STATUS_SUCCESS;
  if (_comm.sendCommand("GET", "/closeConnection", 0, HttpClientCommunication::HeadValues(),
                        SerializerLinkedObjects::DONT_EXPORT) == STATUS_SUCCESS) {
    int resultCode = -1, length = 0;
    // The server closes without a reply; a reply means it did not take the request.
    if (_comm.getResponse(resultCode, length) == STATUS_SUCCESS) result = STATUS_FAILURE;
  }
  releaseConnection();
  return result;
}

// ---------------------------------------------------------------- the 202 hand-off

void HttpClient::handOffProcessing() {
  BaseCircularProcessor* processor = currentProcessor();
  if (!processor) return;
  ChildMgr manager = processor->getChildManager();
  if (!manager || !manager->handOff()) return;
  // The stand-by thread keeps the queue while this thread waits for the final reply.
  _childProcessorMgr.getValue() = manager;
}

void HttpClient::reclaimProcessing() {
  if (!currentProcessor()) return;
  ChildMgr& slot = _childProcessorMgr.getValue();
  if (slot)
    slot = ChildMgr();
  else
    DeferredDelegates::hasSentAcceptedReply.store(false);
}

Status HttpClient::sendAcceptedReply() {
  BaseCircularProcessor* processor = currentProcessor();
  return processor ? processor->sendAcceptedReply() : STATUS_SUCCESS;
}
