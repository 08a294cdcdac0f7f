// The host's data services against a host on the data connection. Parameters: pages of the
// test model's parameters (padded to T elements), set requests stored and applied, refused
// requests, feedback only from the master and the change notification. Signals: control
// values set and read, acquired signals, signals by address and refused requests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "ServiceTarget.h"
#include "comm/HostSend.h"
#include "comm/SystemNotify.h"
#include "comm/TargetRequest.h"
#include "comm/VexaParameter.h"
#include "comm/VexaSignals.h"
#include "hostpeer/HostServices.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"

using namespace hostpeer;
using namespace linktest;
using servicetest::ServiceTarget;

namespace {

constexpr uint64_t kNotEightBytes = 0x7FFFFFFFFFFFFFFFULL;

double asDouble(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// Pages of 4060 values: one page for small models (whatever page is asked), the last page
// for any page beyond, and records that continue where the previous page stopped. The
// model's six own elements come first; padding element e holds 1000 + e.
TEST(ParameterService, PagesCoverEveryElementOnce) {
  struct Case {
    long total;
    int32_t page;
    uint16_t n, pages;
    double firstValue;  // value of the page's first padding record
  };
  const Case cases[] = {
      {100, 5, 100, 1, 1000},       {8120, 0, 4060, 2, 1000},     {8120, 1, 4060, 2, 1000 + 4054},
      {8120, 9, 4060, 2, 1000 + 4054}, {8121, 2, 1, 3, 1000 + 8114}, {8121, 1, 4060, 3, 1000 + 4054},
      {10000, 2, 1880, 3, 1000 + 8114},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("T " + std::to_string(c.total) + " page " + std::to_string(c.page));
    ServiceTarget t(c.total);
    ParameterPage p = t.page(c.page, 3);
    ASSERT_EQ(p.records.size(), c.n);
    EXPECT_EQ(p.pages, c.pages);
    EXPECT_EQ(p.total, static_cast<uint32_t>(c.total));
    EXPECT_EQ(p.echo, 3);
    EXPECT_EQ(p.node, 7);
    const size_t firstPadding = c.page == 0 || c.pages == 1 ? 6 : 0;
    EXPECT_EQ(p.records[firstPadding].id, 4u);
    EXPECT_EQ(asDouble(p.records[firstPadding].bits), c.firstValue);
    // Inside the page the padding records run without a gap.
    EXPECT_EQ(asDouble(p.records.back().bits), c.firstValue + (c.n - 1 - firstPadding));
  }
}

// The model's own elements on the first page: the 4-byte one reads back as the NaN pattern.
TEST(ParameterService, ElementNotEightBytesWideReadsAsNaNPattern) {
  ServiceTarget t(100);
  ParameterPage p = t.page(0);
  ASSERT_GE(p.records.size(), 6u);
  const uint32_t ids[] = {0, 1, 2, 3, 3, 3}, elements[] = {0, 0, 0, 0, 1, 2};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(p.records[i].id, ids[i]) << i;
    EXPECT_EQ(p.records[i].element, elements[i]) << i;
  }
  EXPECT_EQ(p.records[2].bits, kNotEightBytes);
  EXPECT_NE(p.records[3].bits, kNotEightBytes);
}

// A stored set is announced, applied once at the step boundary and reported by the master
// with the set's code, even when a page read came in between; a second set before the
// apply replaces the first.
TEST(ParameterService, SetIsStoredThenAppliedWithMasterFeedback) {
  ServiceTarget t(100);
  const double before = t.value(3, 1);
  ASSERT_EQ(t.request(buildParameterSet(2, {{3, 0, 9.0}, {3, 1, 9.5}})), 0);
  EXPECT_EQ(parameterCommand, 1);
  ASSERT_EQ(t.request(buildParameterSet(2, {{3, 0, 2.5}})), 0);
  EXPECT_EQ(VexaParameter_SubsystemsToWait(), 2);
  EXPECT_NE(t.value(3, 0), 2.5);  // unchanged until applied

  EXPECT_EQ(VexaParameter_Update(nullptr), 3);
  EXPECT_EQ(statusParam, 3);
  EXPECT_EQ(t.value(3, 0), 2.5);
  EXPECT_EQ(t.value(3, 1), before);  // the replaced set's second entry never lands

  VexaParameter_Completed();
  EXPECT_EQ(VexaParameter_SubsystemsToWait(), 0);
  ServiceFeedback f = t.feedback();
  EXPECT_EQ(f.code, 49);
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.text, "Successfully updated model parameters");
}

// A set naming parameters of one, three and many elements, out of their order and with two
// elements of one parameter apart: each value lands on its own parameter and element, and
// nothing else changes.
TEST(ParameterService, EachValueOfASetLandsOnItsOwnParameterAndElement) {
  ServiceTarget t(100);
  const std::vector<ParameterValue> set = {{4, 50, 1.5}, {3, 2, -2.0}, {0, 0, 7.25},
                                           {3, 0, 8.0},  {4, 3, 9.5},  {1, 0, -0.5}};
  const std::pair<uint32_t, uint32_t> untouched[] = {{3, 1}, {4, 0}, {4, 4}, {4, 49}, {4, 51}};
  std::vector<double> before;
  for (const auto& [id, element] : untouched) before.push_back(t.value(id, element));
  ASSERT_EQ(t.request(buildParameterSet(2, set)), 0);
  EXPECT_EQ(VexaParameter_Update(nullptr), 3);
  for (const ParameterValue& e : set) EXPECT_EQ(t.value(e.id, e.element), e.value) << e.id << "[" << e.element << "]";
  for (size_t i = 0; i < std::size(untouched); ++i)
    EXPECT_EQ(t.value(untouched[i].first, untouched[i].second), before[i])
        << untouched[i].first << "[" << untouched[i].second << "]";
  VexaParameter_Completed();
}

// A set that arrives after the previous one was applied, but before that change completed,
// waits for a change of its own: completing the first leaves it whole.
TEST(ParameterService, SetArrivingDuringAChangeWaitsForTheNext) {
  ServiceTarget t(100);
  ASSERT_EQ(t.request(buildParameterSet(2, {{3, 0, 4.0}})), 0);
  EXPECT_EQ(VexaParameter_SubsystemsToWait(), 2);
  EXPECT_EQ(VexaParameter_Update(nullptr), 3);
  parameterCommand = 0;  // announced by the status update
  ASSERT_EQ(t.request(buildParameterSet(3, {{3, 1, 5.0}})), 0);
  EXPECT_EQ(VexaParameter_SubsystemsToWait(), 2);  // the change in flight counts its own
  VexaParameter_Completed();
  EXPECT_EQ(t.feedback().text, "Successfully updated model parameters");
  t.host.clear();
  EXPECT_EQ(parameterCommand, 1);
  EXPECT_EQ(VexaParameter_SubsystemsToWait(), 3);
  EXPECT_EQ(VexaParameter_Update(nullptr), 3);
  EXPECT_EQ(t.value(3, 0), 4.0);
  EXPECT_EQ(t.value(3, 1), 5.0);
}

// A slave stores and applies like the master but never sends feedback; a set without entries
// still counts its subsystems but announces nothing.
TEST(ParameterService, SlaveSendsNoFeedbackAndEmptySetAnnouncesNothing) {
  ServiceTarget t(100, false);
  ASSERT_EQ(t.request(buildParameterSet(3, {})), 0);
  EXPECT_EQ(parameterCommand, 0);
  EXPECT_EQ(VexaParameter_SubsystemsToWait(), 3);
  ASSERT_EQ(t.request(buildParameterSet(2, {{1, 0, 4.0}})), 0);
  EXPECT_EQ(VexaParameter_Update(nullptr), 3);
  VexaParameter_Completed();
  EXPECT_EQ(VexaParameter_Feedback(49, 1, "x"), 0);
  EXPECT_EQ(t.value(1, 0), 4.0);  // the only client-2 message is this page
}

// Requests from the host are refused, state unchanged, when their counts do not fit the
// receive buffer or their length; the master says so with error flag 1.
TEST(ParameterService, MalformedRequestsAreRefused) {
  ServiceTarget t(100);  // V = 100
  auto set = [](int32_t n, int32_t m, size_t bytes) {
    Bytes p = buildParameterSet(2, {});
    putU32(p, 6, static_cast<uint32_t>(n));
    putU32(p, 10, static_cast<uint32_t>(m));
    p.resize(bytes, 0);
    return p;
  };
  struct Case {
    const char* what;
    Bytes payload;
    bool feedback;
  };
  const Case cases[] = {
      {"N negative", set(-1, 0, 30), true},
      {"N above V", set(101, 101, 30 + 16 * 101), true},
      {"M below N", set(2, 1, 30 + 24), true},
      {"M above V", set(1, 101, 30 + 8 + 808), true},
      {"one byte short", set(2, 2, 30 + 32 - 1), true},
      {"header cut", Bytes{49, 0, 2, 0, 0, 0}, false},
      {"read header cut", Bytes{50, 0, 1, 0, 0, 0, 0, 0, 0, 0}, false},
      {"unknown code", Bytes(30, 0), false},
      {"one byte", Bytes{49}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(t.request(c.payload), -1);
    EXPECT_EQ(parameterCommand, 0);
    EXPECT_EQ(VexaParameter_SubsystemsToWait(), 0);
    if (c.feedback) {
      ServiceFeedback f = t.feedback();
      EXPECT_EQ(f.code, 49);
      EXPECT_EQ(f.status, 1);
      t.host.clear();
    }
  }
  EXPECT_EQ(t.host.ofClient(2).size(), 0u);
}

// A change reported by the platform's parameters service becomes notification 68 with the
// value's bits in hexadecimal and the name.
TEST(ParameterService, ChangeCallbackNotifiesTheHost) {
  ServiceTarget t(100);
  parametersRTCallback("gain", 2.5);
  std::vector<Bytes> n;
  waitFor(
      [&] {
        VexaTargetRequest_Handle(-1, nullptr);
        n = t.host.ofCommand(68);
        return !n.empty();
      },
      5000);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(recordText(n[0]), "4004000000000000|gain");
}

// ---- signals ----

// A receive-parameter block with `count` control values, and send blocks by group.
struct SignalModel {
  VexaRecvSimulinkStruct data{};
  std::vector<double> control;
  double inputs[4] = {10, 20, 30, 40};
  double* inputPointers[4] = {&inputs[0], &inputs[1], &inputs[2], &inputs[3]};
  explicit SignalModel(int count) : control(static_cast<size_t>(count), -1.0) {
    data.controlRegistered = 1;
    data.controlCount = count;
    data.controlValues = control.data();
  }
  // The send block with group number `number` (1 to 25) and an input of `width` signals.
  void sendBlock(int number, int width) {
    VexaAcqEntry& e = data.acq[data.filledCount++];
    e = {1, width, inputPointers, number - 1};
  }
};

int signalRequest(SignalModel& m, const Bytes& p) {
  return VexaReturnSignals_Recv(&m.data, p.data(), static_cast<int32_t>(p.size()));
}

SignalValues signalReply(ServiceTarget& t) {
  SignalValues v;
  auto m = t.replies(1, 4);
  std::string e;
  if (m.size() != 1 || !decodeSignalValues(m[0], v, e)) ADD_FAILURE() << "no signal reply: " << e;
  t.host.clear();
  return v;
}

// Control values set by position with the byte count checked, then read back (54) and
// counted (55) in frames of the stated sizes.
TEST(SignalsService, ControlValuesSetAndReadBack) {
  ServiceTarget t;
  struct Case {
    const char* what;
    Bytes request;
    int result;
    std::vector<double> after;
  };
  const Case cases[] = {
      {"positions 0, 7 and -1 of 5: the first stored", buildSignalSet({{0, 1.5}, {7, 2.5}, {-1, 3.5}}), 0,
       {1.5, -1, -1, -1, -1}},
      {"byte count 16n + 4 - 1 refused", buildSignalSet({{1, 4.5}, {2, 5.5}, {3, 6.5}}, 51), -1, {1.5, -1, -1, -1, -1}},
      {"byte count 16n + 4 applied", buildSignalSet({{1, 4.5}, {2, 5.5}, {4, 6.5}}, 52), 0, {1.5, 4.5, 5.5, -1, 6.5}},
      {"entries beyond the request refused", [] {
         Bytes p = buildSignalSet({{3, 9.0}, {3, 9.0}});
         p.resize(p.size() - 1);
         return p;
       }(), -1, {1.5, 4.5, 5.5, -1, 6.5}},
  };
  SignalModel m(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(signalRequest(m, c.request), c.result);
    EXPECT_EQ(m.control, c.after);
  }
  ASSERT_EQ(signalRequest(m, buildSignalRead(54)), 0);
  SignalValues v = signalReply(t);
  EXPECT_EQ(v.code, 54);
  EXPECT_EQ(v.count, 5);
  EXPECT_EQ(v.frameLength, 8u * 5 + 41);
  EXPECT_EQ(v.values, m.control);

  SignalModel twelve(12);
  ASSERT_EQ(signalRequest(twelve, buildSignalRead(55)), 0);
  v = signalReply(t);
  EXPECT_EQ(v.count, 12);
  EXPECT_EQ(v.frameLength, 49u);
}

// Before the receive-parameter block registered: a set is refused, reads say 0 values.
TEST(SignalsService, UnregisteredControlValues) {
  ServiceTarget t;
  SignalModel m(0);
  m.data.controlRegistered = 0;
  EXPECT_EQ(signalRequest(m, buildSignalSet({{0, 1.0}})), -1);
  for (uint16_t code : {54, 55}) {
    ASSERT_EQ(signalRequest(m, buildSignalRead(code)), 0);
    SignalValues v = signalReply(t);
    EXPECT_EQ(v.count, 0) << code;
    EXPECT_EQ(v.frameLength, 49u) << code;
  }
}

// Acquired signals by (index from 1, group from 0): the block of group number 3 answers for
// group 2; an index beyond its width, or a group without a block, gives 0.0.
TEST(SignalsService, AcquiredSignalsByGroupAndIndex) {
  ServiceTarget t;
  SignalModel m(1);
  m.sendBlock(1, 1);
  m.sendBlock(3, 4);
  ASSERT_EQ(signalRequest(m, buildSignalPairs(56, {{2, 2}, {5, 2}, {1, 0}, {1, 9}, {0, 2}})), 0);
  SignalValues v = signalReply(t);
  EXPECT_EQ(v.count, 5);
  EXPECT_EQ(v.values, (std::vector<double>{20, 0, 10, 0, 0}));

  SignalModel none(1);
  ASSERT_EQ(signalRequest(none, buildSignalPairs(56, {{1, 0}, {2, 0}})), 0);
  v = signalReply(t);
  EXPECT_EQ(v.count, 0);
}

// Signals by address map place: a known one is read, an unknown id or element gives a quiet
// NaN instead of a read through no address.
TEST(SignalsService, SignalsByAddress) {
  ServiceTarget t;
  SignalModel m(1);
  ASSERT_EQ(signalRequest(m, buildSignalPairs(57, {{0, 0}, {9, 0}, {0, 1}})), 0);
  SignalValues v = signalReply(t);
  ASSERT_EQ(v.count, 3);
  double expected;
  std::memcpy(&expected, VexaGetSignalAdress(0, 0), 8);
  EXPECT_EQ(v.values[0], expected);
  EXPECT_TRUE(std::isnan(v.values[1]));
  EXPECT_TRUE(std::isnan(v.values[2]));
}

// The frame a reply put on the wire, step number aside (it moves with the run).
Bytes wireBytes(const ClientMessage& m) {
  Bytes b = m.header;
  if (b.size() >= 35) std::fill(b.begin() + 31, b.begin() + 35, 0);
  b.insert(b.end(), m.data.begin(), m.data.end());
  return b;
}

// Each reply has a unit of its own that queues exactly the frame the handler sends for the
// request; the read units take the request from its entry count on.
TEST(SignalsService, EachReplyUnitQueuesTheHandlersFrame) {
  ServiceTarget t;
  SignalModel m(5);
  m.control = {1.5, 2.5, 3.5, 4.5, 5.5};
  m.sendBlock(3, 4);
  double known;
  std::memcpy(&known, VexaGetSignalAdress(0, 0), 8);
  const Bytes acquired = buildSignalPairs(56, {{2, 2}, {5, 2}, {1, 0}});
  const Bytes byAddress = buildSignalPairs(57, {{0, 0}, {9, 0}});
  auto tail = [](const Bytes& p) { return std::make_pair(p.data() + 4, static_cast<int32_t>(p.size() - 4)); };
  struct Case {
    const char* what;
    Bytes request;
    std::function<int()> unit;
    uint16_t count;
    uint32_t frameLength;
    std::vector<double> values;  // NaN where no address answers
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"54 control values", buildSignalRead(54), [&] { return VexaSignals_ReqControlValues(&m.data); }, 5, 8 * 5 + 41,
       m.control},
      {"55 their number", buildSignalRead(55), [&] { return VexaSignals_ReqNumControlSignals(&m.data); }, 5, 49, {0}},
      {"56 acquired", acquired,
       [&] {
         auto [e, n] = tail(acquired);
         return VexaSignals_ReqAcqValues(&m.data, e, n);
       },
       3, 8 * 3 + 41, {20, 0, 0}},
      {"57 by address", byAddress,
       [&] {
         auto [e, n] = tail(byAddress);
         return VexaSignals_ReqDynValues(e, n);
       },
       2, 8 * 2 + 41, {known, nan}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(signalRequest(m, c.request), 0);
    auto handled = t.replies(1, 4);
    t.host.clear();
    ASSERT_EQ(c.unit(), 0);
    auto own = t.replies(1, 4);
    t.host.clear();
    ASSERT_EQ(handled.size(), 1u);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(wireBytes(own[0]), wireBytes(handled[0]));
    SignalValues v;
    std::string e;
    ASSERT_TRUE(decodeSignalValues(own[0], v, e)) << e;
    EXPECT_EQ(v.code, getU16(&c.request[0]));
    EXPECT_EQ(v.count, c.count);
    EXPECT_EQ(v.frameLength, c.frameLength);
    ASSERT_EQ(v.values.size(), c.values.size());
    for (size_t i = 0; i < v.values.size(); ++i) {
      if (std::isnan(c.values[i])) {
        EXPECT_TRUE(std::isnan(v.values[i])) << i;
      } else if (c.frameLength > 49) {
        EXPECT_EQ(v.values[i], c.values[i]) << i;
      }
    }
  }
  // Entries the bytes do not hold are refused by the units themselves, without a reply.
  auto [e, n] = tail(byAddress);
  EXPECT_EQ(VexaSignals_ReqDynValues(e, n - 1), -1);
  EXPECT_EQ(VexaSignals_ReqAcqValues(&m.data, e, 3), -1);
  EXPECT_EQ(VexaSignals_ReqDynValues(nullptr, 0), -1);
  VexaTargetRequest_Handle(-1, nullptr);
  EXPECT_TRUE(t.host.ofClient(4).empty());
}

// Requests whose entries are not all there, or more than a reply can carry, or an unknown
// code, are refused without a reply.
TEST(SignalsService, MalformedRequestsAreRefused) {
  ServiceTarget t;
  SignalModel m(3);
  m.sendBlock(1, 1);
  auto cut = [](Bytes p) {
    p.pop_back();
    return p;
  };
  Bytes tooMany = buildSignalPairs(57, {});
  putU16(tooMany, 4, 8122);
  tooMany.resize(8 + 8 * 8122, 0);
  struct Case {
    const char* what;
    Bytes request;
  };
  const Case cases[] = {
      {"56 cut", cut(buildSignalPairs(56, {{1, 0}, {1, 0}}))},
      {"57 cut", cut(buildSignalPairs(57, {{0, 0}}))},
      {"57 for 8122 signals", tooMany},
      {"56 header only", Bytes{56, 0, 1, 0}},
      {"unknown code", buildSignalRead(58)},
      {"one byte", Bytes{53}},
  };
  for (const Case& c : cases) EXPECT_EQ(signalRequest(m, c.request), -1) << c.what;
  VexaTargetRequest_Handle(-1, nullptr);
  EXPECT_TRUE(t.host.ofClient(4).empty());
}

}  // namespace
