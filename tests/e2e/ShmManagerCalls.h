#pragma once
// The object server's manager object "shared_memory" called from outside: over HTTP with
// curl, and the rings of a connection it grants opened by the test process itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ObjServerRun.h"
#include "ShmClientRun.h"
#include "network/shm/SharedMemoryStream.h"
#include "system/io/BinaryReader.h"
#include "system/io/Writer.h"
#include "system/text/Guid.h"

namespace e2e {

// The manager's method called over HTTP with a list of strings: the reply's status line and
// its outputs by index.
struct Call {
  std::string text;
  std::string status;
  std::map<int, std::string> outputs;
};

inline Call callManager(const e2e::ObjServerRun& server, const std::string& method, const std::vector<std::string>& args) {
  std::string list;
  for (const std::string& a : args) list += (list.empty() ? "\"" : ",\"") + a + "\"";
  Call call;
  call.text = e2e::commandOutput("curl -s -m 30 -X PATCH --data-binary 'json:{\"List<String>\":[" + list + "]}' 'http://" +
                                 server.name() + "/resources/root/shared_memory!" + method + "'");
  std::istringstream lines(call.text);
  std::getline(lines, call.status);
  for (std::string line; std::getline(lines, line);) {
    const size_t mark = line.find('>');
    if (mark != std::string::npos) call.outputs[std::atoi(line.substr(0, mark).c_str())] = line.substr(mark + 1);
  }
  return call;
}

// A ring's id as the ring names its objects in /dev/shm.
inline std::string ringId(const std::string& text) {
  String id;
  valueToString(Guid(String(text.c_str())), id);
  return id.get();
}

inline Call connect(const e2e::ObjServerRun& server, const std::string& protocol) {
  return callManager(server, "connect", {protocol, "__output__", "__output__", "__output__", "__output__"});
}

// The two rings of a connection, opened by this process as a client would, without the
// client's protocol on top: a test writes the request bytes itself.
struct RawConnection {
  SharedMemoryStream requests, replies;
  Call granted;

  ~RawConnection() {
    requests.close();
    replies.close();
  }

  // "connect" over HTTP, then both rings opened; the rings are noted for the leftovers check.
  ::testing::AssertionResult open(const e2e::ObjServerRun& server, ShmLeftovers& shm) {
    Call& call = granted = connect(server, "1");
    if (call.status != "0") return ::testing::AssertionFailure() << "connect: " << call.text;
    shm.note(ringId(call.outputs[2]));
    shm.note(ringId(call.outputs[3]));
    if (requests.open(Guid(String(call.outputs[2].c_str()))) != STATUS_SUCCESS ||
        replies.open(Guid(String(call.outputs[3].c_str()))) != STATUS_SUCCESS)
      return ::testing::AssertionFailure() << "the rings of " << call.text << " do not open";
    return ::testing::AssertionSuccess();
  }

  void send(const std::string& bytes) {
    Writer writer(&requests);
    writer.writeItems(bytes.data(), Integer(bytes.size()));
    writer.flushBuffer();
  }

  // A reply's status byte and text; false when none came within ms.
  bool receive(int ms, int& status, std::string& text) {
    if (!replies.waitData(ms)) return false;
    BinaryReader reader(&replies);
    U8 code = 0;
    I32 length = -1;
    if (reader.readItem(code) != STATUS_SUCCESS || reader.readItem(length) != STATUS_SUCCESS || length < 0 ||
        length > (1 << 20))
      return false;
    text.assign(size_t(length), '\0');
    if (reader.readItems(text.data(), length) != STATUS_SUCCESS) return false;
    status = code;
    return true;
  }
};

}  // namespace e2e
