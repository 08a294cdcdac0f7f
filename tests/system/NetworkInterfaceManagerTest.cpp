#include "system/ipc/NetworkInterfaceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> texts(const List<String>& list) {
  std::vector<std::string> out;
  for (const String& s : list) out.emplace_back(s.get());
  return out;
}

// Restores VX_PUBLIC_IPS and the enumeration after each case.
class NetworkInterfaceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("VX_PUBLIC_IPS")) saved = v, hadValue = true;
  }
  void TearDown() override {
    NetworkInterfaceManager::edit().simulateInterfaceChange(List<String>());
    if (hadValue)
      setenv("VX_PUBLIC_IPS", saved.c_str(), 1);
    else
      unsetenv("VX_PUBLIC_IPS");
    NetworkInterfaceManager::edit().cleanup();
  }
  std::string saved;
  bool hadValue = false;
};

TEST_F(NetworkInterfaceManagerTest, PublicAddressesComeFromTheOverrideAfterCleanup) {
  struct Case {
    const char* env;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"10.0.0.1,10.0.0.2", {"10.0.0.1", "10.0.0.2"}},
      {",10.0.0.3,,", {"10.0.0.3"}},
      // Nothing named: names still get an owner address.
      {"", {"127.0.0.1"}},
  };
  NetworkInterfaceManager& m = NetworkInterfaceManager::edit();
  for (const Case& c : cases) {
    setenv("VX_PUBLIC_IPS", c.env, 1);
    // The enumeration is kept until cleanup; initialize enumerates again.
    m.cleanup();
    m.initialize();
    EXPECT_EQ(texts(m.getPublicIpList()), c.expected) << c.env;
    EXPECT_EQ(std::string(m.getFirstPublicIp(false).get()), c.expected[0]) << c.env;
  }
}

TEST_F(NetworkInterfaceManagerTest, ASimulatedChangeIsSeenByTheNextQueryAndCounted) {
  setenv("VX_PUBLIC_IPS", "127.0.0.1", 1);
  NetworkInterfaceManager& m = NetworkInterfaceManager::edit();
  m.cleanup();
  EXPECT_STREQ(m.getFirstPublicIp(false).get(), "127.0.0.1");
  int before = m.getChangeCount();
  List<String> moved;
  moved.pushBackItem(String("10.1.2.3"));
  m.simulateInterfaceChange(moved);
  EXPECT_EQ(m.getChangeCount(), before + 1);
  EXPECT_STREQ(m.getFirstPublicIp(false).get(), "10.1.2.3");
  // This machine's addresses keep loop-back and gain the simulated one.
  std::vector<std::string> local = texts(m.getLocalIpList());
  EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
  EXPECT_NE(std::find(local.begin(), local.end(), "10.1.2.3"), local.end());
  // A refresh that finds another list counts as a change too.
  m.simulateInterfaceChange(List<String>());
  int afterEnd = m.getChangeCount();
  EXPECT_STREQ(m.getFirstPublicIp(true).get(), "127.0.0.1");
  setenv("VX_PUBLIC_IPS", "10.4.4.4", 1);
  EXPECT_STREQ(m.getFirstPublicIp(true).get(), "10.4.4.4");
  EXPECT_EQ(m.getChangeCount(), afterEnd + 1);
}

}  // namespace

// A peer is this machine when its address is an interface's, loop-back included, or one of the
// public addresses named for the machine.
TEST_F(NetworkInterfaceManagerTest, ThisMachineIsItsInterfacesAndItsNamedAddresses) {
  setenv("VX_PUBLIC_IPS", "10.7.7.7", 1);
  NetworkInterfaceManager& m = NetworkInterfaceManager::edit();
  m.cleanup();
  struct Case {
    const char* address;
    bool local;
  } cases[] = {
      {"127.0.0.1", true}, {"10.7.7.7", true}, {"192.0.2.7", false}, {"", false}, {"127.0.0.1 ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(m.isThisMachine(String(c.address)), c.local) << "\"" << c.address << "\"";
}
