// Blobs through the host-controller stand-in's script commands, with the two subsystems of
// the test model running: ids counted and listed per node, the slave's information register
// fetched, replaced and fetched again, and a blob too big for one request refused by both.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "TwoNodeRun.h"
#include "hostpeer/HostScript.h"

// The file's own names, kept apart from those of the sources it is compiled with.
namespace blobs_test {

using namespace e2e;

namespace {

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void writeFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes fileBytes(const std::string& path) {
  const std::string s = readFile(path);
  return Bytes(s.begin(), s.end());
}

// The lines of a console that speak of blobs, for a failure's message.
std::string blobLines(const std::string& console) {
  std::string out;
  std::size_t at = 0;
  while (at < console.size()) {
    std::size_t end = console.find('\n', at);
    if (end == std::string::npos) end = console.size();
    const std::string line = console.substr(at, end - at);
    if (line.find("blob") != std::string::npos || line.find("Client 5") != std::string::npos) out += line + "\n";
    at = end + 1;
  }
  const std::size_t tail = console.size() > 3000 ? console.rfind('\n', console.size() - 3000) : std::string::npos;
  return out + "... last lines:\n" + console.substr(tail == std::string::npos ? 0 : tail + 1);
}

// The step at which a console says it handled the blob command, or -1.
long handledAt(const std::string& console, const std::string& command) {
  const std::string key = "handling blob cmd " + command + " at cycle ";
  const auto at = console.find(key);
  return at == std::string::npos ? -1 : std::strtol(console.c_str() + at + key.size(), nullptr, 10);
}

TEST(Blobs, HostReadsAndReplacesTheRegisterOfOneNode) {
  TwoNodeRun run(Env{{"PRINT_LOG_LEVEL", "DEBUG_INIT"}});
  ASSERT_TRUE(run.connect());
  ASSERT_TRUE(run.peer->waitForSystem(kLoopStarted, -1, 0, kWait));

  Bytes record(2 + 171, 0);
  record[0] = 1;
  std::memcpy(&record[2], "vx_component", 12);
  std::memcpy(&record[2 + 34], "tools", 5);
  const std::string in = run.dir + "/in.bin", out = run.dir + "/out.bin", empty = run.dir + "/empty.bin",
                    big = run.dir + "/big.bin", acq = run.dir + "/acq.bin";
  writeFile(in, record);
  writeFile(big, Bytes(70000, 1));
  const std::string script = "execute 0 1000\nblob count\nblob list\n"
                             "blob fetch ZQ_INFO_REGISTER_GET_INFO_2 " + empty + "\n"
                             "blob deliver ZQ_INFO_REGISTER_SET_INFO_2 " + in + "\n"
                             "blob fetch ZQ_INFO_REGISTER_GET_INFO_2 " + out + "\n"
                             "blob deliver ZQ_INFO_REGISTER_SET_INFO_2 " + big + "\n"
                             "blob fetch STATIC_ACQ_INFO " + acq + "\n"
                             "pause\nwaitfor notification 7\nreset\n";
  std::vector<ScriptStep> steps;
  std::string error;
  ASSERT_TRUE(parseScript(script, steps, error)) << error;
  const bool ran = runScript(*run.peer, steps, error);
  auto [a, b] = run.exits();
  EXPECT_TRUE(ran) << error << "\nmaster:\n" << blobLines(run.console(true)) << "slave:\n" << blobLines(run.console(false));
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);

  std::fflush(run.peer->config().out);
  const std::string host = readFile(run.dir + "/host.txt");
  for (const char* node : {"1", "2"})
    for (const char* kind : {"GET", "SET"})
      EXPECT_EQ(countOf(host, std::string("blob id ZQ_INFO_REGISTER_") + kind + "_INFO_" + node + "\n"), 1u) << host;
  // Every node also has the acquisition's trigger table: 25 records of 12 bytes.
  EXPECT_EQ(countOf(host, "blob id STATIC_ACQ_INFO\n"), 2u) << host;
  EXPECT_EQ(countOf(host, "blob count 3\n"), 2u) << host;
  EXPECT_EQ(countOf(host, "blob ids 3\n"), 2u) << host;
  for (const char* node : {"1", "2"})
    EXPECT_EQ(countOf(host, std::string("blob 59 node ") + node + ": 300 bytes"), 1u) << host;
  // Each deliver and fetch is answered by both nodes: the one without the id says so.
  EXPECT_EQ(countOf(host, "feedback 59 status 2 \"No function registered for this blob id.\""), 2u) << host;
  EXPECT_EQ(countOf(host, "feedback 58 status 2 \"No function registered for this blob id.\""), 1u) << host;
  EXPECT_EQ(countOf(host, "feedback 58 status 0 \"\""), 1u) << host;
  EXPECT_EQ(countOf(host, "blob 59 node 2: 2 bytes"), 1u) << host;
  EXPECT_EQ(countOf(host, "blob 59 node 2: 173 bytes"), 1u) << host;
  EXPECT_EQ(countOf(host, "feedback 58 status 7 \"Delivered blob has an invalid size (70000 bytes). Maximum size is 65536\""),
            2u)
      << host;
  EXPECT_EQ(fileBytes(empty), (Bytes{0, 0}));
  EXPECT_EQ(fileBytes(out), record);
  // No group has a trigger on a signal here; each record names its group and node.
  const Bytes table = fileBytes(acq);
  ASSERT_EQ(table.size(), 300u);
  for (size_t g = 0; g < 25; ++g) {
    EXPECT_EQ(table[12 * g], 0) << g;
    EXPECT_TRUE(table[12 * g + 4] == 1 || table[12 * g + 4] == 2) << g;
    EXPECT_EQ(table[12 * g + 8] | table[12 * g + 9] << 8, static_cast<int>(g));
  }

  // Both subsystems handled the first deliver at the same step.
  const long master = handledAt(run.console(true), "58"), slave = handledAt(run.console(false), "58");
  EXPECT_GT(master, 0);
  EXPECT_EQ(master, slave);
}

}  // namespace

}  // namespace blobs_test
