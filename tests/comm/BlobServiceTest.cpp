// The blobs service and the information register against a host on the data connection:
// the callback registry, deliver and fetch handled at their step with the replies the host
// decodes, the id count and list answered at once, refused requests, and the register read
// and replaced as a blob.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "comm/TargetComm.h"
#include "comm/TargetRequest.h"
#include "comm/VexaBlobs.h"
#include "comm/VexaInfoRegister.h"
#include "hostpeer/HostServices.h"
#include "rtbase/HostPrintPath.h"
#include "rtbase/RunState.h"

using namespace hostpeer;
using namespace linktest;

namespace {

// What the test callback saw and hands out.
struct Component {
  std::vector<uint8_t> received;
  int calls = 0;
  std::vector<uint8_t> offered;
  bool offerNothing = false;
  unsigned statedSize = 0;  // a size to report instead of the offered bytes' (0: theirs)
};

int componentCallback(ZQ_BLOB_CB_TYPE type, void** data, unsigned* size, void* user) {
  auto* c = static_cast<Component*>(user);
  ++c->calls;
  if (type == kVexaBlobReceived) {
    const auto* b = static_cast<const uint8_t*>(*data);
    c->received.assign(b, b + *size);
  } else {
    *data = c->offerNothing ? nullptr : c->offered.data();
    *size = c->statedSize ? c->statedSize : static_cast<unsigned>(c->offered.size());
  }
  return 0;
}

// One subsystem with the blobs service and its target requests, and a host reading them.
struct BlobTarget {
  SysMem mem{"blobs", 2005};
  TempDir dir;
  DataHost host;
  ChunkAssembler assembler;

  explicit BlobTarget(bool master = true) {
    VexaHostPrint_SetEcho(false);
    VexaHostLink_SetAllowedHost(0);
    VexaMaster = master ? 1 : 0;
    VexaLogicalNode = 7;
    blobsCommand = statusBlobs = 0;
    if (!startTargetRequests(mem, host)) ADD_FAILURE() << "target requests not set up";
    if (VexaBlobs_Initialize() != 0) ADD_FAILURE() << "blobs not set up";
  }
  ~BlobTarget() {
    VexaBlobs_Close();
    VexaFreeInfoRegister();
    VexaTargetRequest_Close();
    blobsCommand = statusBlobs = 0;
  }

  int request(const Bytes& payload) {
    return VexaBlobs_Recv(pVexaRecvBlobsData, payload.data(), static_cast<int32_t>(payload.size()));
  }
  // A deliver or fetch taken through its phases: announced, handled at its step, ended.
  int handled(const Bytes& payload) {
    EXPECT_EQ(request(payload), 0);
    EXPECT_EQ(blobsCommand, 1);
    blobsCommand = 0;
    statusBlobs = 2;
    const int r = VexaBlobs_Hanlde();
    EXPECT_EQ(statusBlobs, 3);
    statusBlobs = 0;
    return r;
  }

  BlobReply reply() {
    BlobReply r;
    auto m = sentMessages(host, assembler, 5, 1);
    std::string e;
    if (m.size() != 1 || !decodeBlobReply(m[0], r, e)) ADD_FAILURE() << "no blob reply: " << e;
    host.clear();
    return r;
  }
  // Nothing was sent to the host on client 5.
  bool silent() {
    for (int i = 0; i < 3; ++i) VexaTargetRequest_Handle(-1, nullptr);
    return host.ofClient(5).empty();
  }
};

Bytes bytes(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// ---- registry ----

// One callback per id, in registration order; ids that cannot be fetched by the host (empty,
// 256 characters and more) and missing callbacks are refused; a short list copies nothing.
TEST(BlobRegistry, RegistersOncePerIdAndListsInOrder) {
  BlobTarget t;
  Component c;
  struct Case {
    std::string id;
    bool withCallback;
    int result;
  };
  const Case cases[] = {
      {"STATIC_ACQ_INFO", true, 0}, {"STATIC_ACQ_INFO", true, 22},   {std::string(255, 'a'), true, 0},
      {"", true, 22},               {std::string(256, 'b'), true, 22}, {"no function", false, 22},
      {"third", true, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(VexaBlobs_RegisterCallback(k.id.c_str(), k.withCallback ? componentCallback : nullptr, &c), k.result)
        << k.id.size() << " " << k.id.substr(0, 16);
  EXPECT_EQ(VexaBlobs_GetRegisteredIdCount(), 3u);
  EXPECT_TRUE(VexaBlobs_IdHasCallbackRegistered("third"));
  EXPECT_FALSE(VexaBlobs_IdHasCallbackRegistered("thir"));
  EXPECT_EQ(VexaBlobs_IsCallbackRegistered(componentCallback), 1);

  VexaBlobCallback cb = nullptr;
  void* user = &t;
  VexaBlobs_GetCallbackFromId("unknown", &cb, &user);
  EXPECT_EQ(cb, nullptr);
  EXPECT_EQ(user, &t);
  VexaBlobs_GetCallbackFromId("third", &cb, &user);
  EXPECT_EQ(cb, componentCallback);
  EXPECT_EQ(user, &c);

  std::vector<char> list(3 * 256, 'x');
  VexaBlobIdList r = VexaBlobs_GetRegisteredIdList(list.data(), 2);
  EXPECT_EQ(r.copied, 0u);
  EXPECT_EQ(r.total, 3u);
  EXPECT_EQ(list[0], 'x');
  r = VexaBlobs_GetRegisteredIdList(nullptr, 3);
  EXPECT_EQ(r.copied, 0u);
  r = VexaBlobs_GetRegisteredIdList(list.data(), 3);
  EXPECT_EQ(r.copied, 3u);
  EXPECT_STREQ(&list[0], "STATIC_ACQ_INFO");
  EXPECT_EQ(std::string(&list[256]), std::string(255, 'a'));
  EXPECT_STREQ(&list[512], "third");

  VexaBlobs_Reset();
  EXPECT_EQ(VexaBlobs_GetRegisteredIdCount(), 0u);
  EXPECT_EQ(VexaBlobs_RegisterCallback("STATIC_ACQ_INFO", componentCallback, &c), 0);
}

// ---- fetch and deliver ----

// A fetch answers with the blob in one frame up to 65536 bytes; beyond, or with nothing
// offered, or without a callback, a feedback with the status and text the host decodes.
TEST(BlobService, FetchRepliesByBlobSize) {
  BlobTarget t;
  Component c;
  ASSERT_EQ(VexaBlobs_RegisterCallback("data", componentCallback, &c), 0);
  ASSERT_EQ(VexaBlobs_MemInit(), 0);
  struct Case {
    const char* id;
    size_t offered;
    bool nothing;
    int result;
    uint16_t status;
    const char* text;
  };
  const Case cases[] = {
      {"data", 65536, false, 0, 0, ""},
      {"data", 1, false, 0, 0, ""},
      {"data", 70000, false, 7, 7, "Requested blob is too big (70000 bytes). Maximum size is 65536"},
      {"data", 65537, false, 7, 7, "Requested blob is too big (65537 bytes). Maximum size is 65536"},
      {"data", 0, false, 2, 2, "The registered callback function did not return any blob."},
      {"data", 16, true, 2, 2, "The registered callback function did not return any blob."},
      {"unknown", 16, false, 2, 2, "No function registered for this blob id."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.id) + " " + std::to_string(k.offered));
    c.offered = bytes(k.offered, 3);
    c.offerNothing = k.nothing;
    EXPECT_EQ(t.handled(buildBlobRequest(59, 4, k.id)), k.result);
    BlobReply r = t.reply();
    EXPECT_EQ(r.code, 59);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.echo, 4);
    EXPECT_EQ(r.text, k.text);
    if (k.result == 0) {
      EXPECT_FALSE(r.feedback);
      EXPECT_EQ(r.frameLength, k.offered + 43);
      EXPECT_EQ(r.node, 7);
      EXPECT_EQ(r.blob, c.offered);
    } else {
      EXPECT_EQ(r.frameLength, std::strlen(k.text) + 1 + 40);
    }
  }
}

// A deliver hands the bytes to the callback and is confirmed without text; an id without a
// callback is answered with status 2.
TEST(BlobService, DeliverHandsTheBytesToTheCallback) {
  BlobTarget t;
  Component c;
  ASSERT_EQ(VexaBlobs_RegisterCallback("in", componentCallback, &c), 0);
  for (size_t n : {size_t{65536}, size_t{0}, size_t{300}}) {
    const Bytes data = bytes(n, 11);
    EXPECT_EQ(t.handled(buildBlobRequest(58, 2, "in", data)), 0);
    EXPECT_EQ(Bytes(c.received.begin(), c.received.end()), data) << n;
    BlobReply r = t.reply();
    EXPECT_TRUE(r.feedback);
    EXPECT_EQ(r.code, 58);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.echo, 2);
    EXPECT_EQ(r.frameLength, 40u);
  }
  const int calls = c.calls;
  EXPECT_EQ(t.handled(buildBlobRequest(58, 1, "out", bytes(8, 1))), 2);
  EXPECT_EQ(c.calls, calls);
  BlobReply r = t.reply();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.text, "No function registered for this blob id.");
}

// Deliver requests whose data does not fit the receive buffer or the request, and requests
// cut before their id, are refused on reception: feedback where the host waits for one,
// nothing announced, and the deliver already waiting for its step keeps its bytes.
TEST(BlobService, MalformedRequestsAreRefusedOnReception) {
  BlobTarget t;
  Component c;
  ASSERT_EQ(VexaBlobs_RegisterCallback("in", componentCallback, &c), 0);
  auto withLength = [](int32_t stated, size_t carried) {
    Bytes p = buildBlobRequest(58, 1, "in", bytes(carried, 5));
    putU32(p, 263, static_cast<uint32_t>(stated));
    return p;
  };
  Bytes cut = buildBlobRequest(59, 1, "in");
  cut.resize(262);
  Bytes deliverHeaderCut = buildBlobRequest(58, 1, "in");
  deliverHeaderCut.resize(266);
  struct Case {
    const char* what;
    Bytes request;
    int status;  // feedback status, -1 none
  };
  const Case cases[] = {
      {"length above 65536", withLength(65537, 65537), 7},
      {"length negative", withLength(-1, 0), 7},
      {"data beyond the request", withLength(100, 50), 2},
      {"fetch cut inside its id", cut, -1},
      {"deliver cut before its length", deliverHeaderCut, -1},
      {"one byte", Bytes{58}, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(t.request(k.request), -1);
    EXPECT_EQ(blobsCommand, 0);
    EXPECT_EQ(statusBlobs, 0);
    if (k.status >= 0) {
      BlobReply r = t.reply();
      EXPECT_EQ(r.code, 58);
      EXPECT_EQ(r.status, k.status);
      EXPECT_FALSE(r.text.empty());
    } else {
      EXPECT_TRUE(t.silent());
    }
  }

  // A deliver waits for its step; a second one, and a count request, leave it untouched.
  const Bytes first = bytes(40, 9);
  ASSERT_EQ(t.request(buildBlobRequest(58, 1, "in", first)), 0);
  EXPECT_EQ(t.request(buildBlobRequest(58, 1, "in", bytes(40, 77))), -1);
  EXPECT_EQ(t.request(buildBlobRequest(60, 1, "")), 0);
  EXPECT_EQ(t.reply().code, 60);
  // The step published the command and cleared it; the phase is not 1 yet.
  blobsCommand = 0;
  EXPECT_EQ(t.request(buildBlobRequest(58, 1, "in", bytes(40, 78))), -1);
  statusBlobs = 2;
  EXPECT_EQ(VexaBlobs_Hanlde(), 0);
  EXPECT_EQ(Bytes(c.received.begin(), c.received.end()), first);
}

// Client 5 holds one frame: a reply made while the previous one is still unsent waits and
// goes out, after it, at the first step with room; nothing is built over the waiting reply.
TEST(BlobService, ReplyWaitsForTheOnePlaceInsteadOfBeingDropped) {
  BlobTarget t;
  Component c;
  c.offered = bytes(300, 4);
  ASSERT_EQ(VexaBlobs_RegisterCallback("data", componentCallback, &c), 0);
  ASSERT_EQ(VexaBlobs_MemInit(), 0);

  EXPECT_EQ(t.handled(buildBlobRequest(59, 2, "data")), 0);  // queued, not sent yet
  EXPECT_EQ(t.handled(buildBlobRequest(58, 2, "data", bytes(8, 1))), 0);
  EXPECT_EQ(Bytes(c.received.begin(), c.received.end()), bytes(8, 1));
  EXPECT_EQ(VexaBlobs_SendWaiting(), 1);
  EXPECT_EQ(t.request(buildBlobRequest(60, 1, "")), -1);
  EXPECT_EQ(t.request(buildBlobRequest(59, 2, "data")), -1);
  EXPECT_EQ(blobsCommand, 0);

  BlobReply r = t.reply();
  EXPECT_EQ(r.code, 59);
  EXPECT_EQ(r.blob, c.offered);
  EXPECT_EQ(VexaBlobs_SendWaiting(), 0);
  r = t.reply();
  EXPECT_TRUE(r.feedback);
  EXPECT_EQ(r.code, 58);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(VexaBlobs_SendWaiting(), 0);
  EXPECT_TRUE(t.silent());
  EXPECT_EQ(t.request(buildBlobRequest(60, 1, "")), 0);
  EXPECT_EQ(t.reply().count, 1u);
}

// Count and list answer at once with the ids counted when the client was set up.
TEST(BlobService, CountAndListAnswerAtOnce) {
  BlobTarget t;
  Component c;
  for (const char* id : {"STATIC_ACQ_INFO", "ZQ_INFO_REGISTER_GET_INFO_7", "ZQ_INFO_REGISTER_SET_INFO_7"})
    ASSERT_EQ(VexaBlobs_RegisterCallback(id, componentCallback, &c), 0);
  ASSERT_EQ(VexaBlobs_MemInit(), 0);
  ASSERT_EQ(VexaBlobs_RegisterCallback("late", componentCallback, &c), 0);

  EXPECT_EQ(t.request(buildBlobRequest(61, 1, "")), 0);
  EXPECT_EQ(blobsCommand, 0);
  BlobReply r = t.reply();
  EXPECT_EQ(r.code, 61);
  EXPECT_EQ(r.frameLength, 811u);
  EXPECT_EQ(r.ids, (std::vector<std::string>{"STATIC_ACQ_INFO", "ZQ_INFO_REGISTER_GET_INFO_7", "ZQ_INFO_REGISTER_SET_INFO_7"}));

  EXPECT_EQ(t.request(Bytes{60, 0}), 0);
  r = t.reply();
  EXPECT_EQ(r.code, 60);
  EXPECT_EQ(r.count, 3u);
  EXPECT_EQ(r.frameLength, 299u);
  EXPECT_EQ(r.echo, 1);
}

// The master that only synchronises sends nothing and does not count itself; an unknown
// command is announced like a blob command and then ended, so no subsystem waits for ever.
TEST(BlobService, MasterSyncOnlyAndUnknownCommandsEndSilently) {
  struct Case {
    const char* what;
    Bytes request;
    int takesNoPart;
  };
  const Case cases[] = {
      {"master sync only", buildBlobRequest(58, 3, "unregistered", bytes(4, 1), true), 1},
      {"unknown command", buildBlobRequest(62, 3, "x"), 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BlobTarget t(true);
    EXPECT_EQ(t.handled(k.request), 0);
    EXPECT_EQ(blobNbSubsysToWait, 3);
    EXPECT_EQ(blobTakesNoPart, k.takesNoPart);
    EXPECT_TRUE(t.silent());
  }
  blobTakesNoPart = 0;
  blobNbSubsysToWait = 1;
}

// ---- information register ----

ZQ_INFO_REGISTER record(const std::string& name, const std::string& product = "product") {
  ZQ_INFO_REGISTER r{};
  std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name));
  std::memcpy(r.product, product.data(), std::min(product.size(), sizeof r.product));
  std::strcpy(r.version, "1.2");
  std::strcpy(r.build, "b7");
  r.extra[38] = 0xAB;
  return r;
}

uint16_t registerCount() {
  uint16_t n;
  std::memcpy(&n, pInfoRegisterBlobStruct, 2);
  return n;
}

// Names up to 31 characters, each once, up to 256 records; the record lands in its place.
TEST(InfoRegister, RegistersValidRecordsOnce) {
  BlobTarget t;
  ASSERT_EQ(VexaInitInfoRegister(7), 0);
  struct Case {
    const char* what;
    ZQ_INFO_REGISTER r;
    int result;
  };
  const Case cases[] = {
      {"31 characters", record(std::string(31, 'n')), 0},
      {"32 characters", record(std::string(32, 'm')), 22},
      {"empty name", record(""), 22},
      {"product of 32", record("p", std::string(32, 'p')), 22},
      {"duplicate", record(std::string(31, 'n')), 11},
  };
  for (const Case& k : cases) EXPECT_EQ(VexaInfoRegister(k.r, nullptr), k.result) << k.what;
  EXPECT_EQ(registerCount(), 1);

  ZQ_INFO_REGISTER* placed = nullptr;
  ASSERT_EQ(VexaInfoRegister(record("second"), &placed), 0);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(placed), pInfoRegisterBlobStruct + 2 + 171);
  EXPECT_EQ(placed->extra[38], 0xAB);
  for (int i = 2; i < 256; ++i) ASSERT_EQ(VexaInfoRegister(record("c" + std::to_string(i)), nullptr), 0) << i;
  EXPECT_EQ(VexaInfoRegister(record("c256"), nullptr), 13);
  EXPECT_EQ(registerCount(), 256);
  EXPECT_EQ(VexaPrintInfoRegister(nullptr), 0);
}

// The host reads the register as one blob of 2 + 171 per record and replaces it only with a
// blob that is exactly its count's records; anything else is refused and said so.
TEST(InfoRegister, ReadAndReplacedAsABlob) {
  BlobTarget t;
  ASSERT_EQ(VexaInitInfoRegister(7), 0);
  ASSERT_EQ(VexaBlobs_MemInit(), 0);
  const std::string get = "ZQ_INFO_REGISTER_GET_INFO_7", set = "ZQ_INFO_REGISTER_SET_INFO_7";

  EXPECT_EQ(t.handled(buildBlobRequest(59, 1, get)), 0);
  BlobReply r = t.reply();
  EXPECT_EQ(r.blob, (Bytes{0, 0}));

  ASSERT_EQ(VexaInfoRegister(record("one"), nullptr), 0);
  ASSERT_EQ(VexaInfoRegister(record("two"), nullptr), 0);
  EXPECT_EQ(t.handled(buildBlobRequest(59, 1, get)), 0);
  const Bytes two = t.reply().blob;
  ASSERT_EQ(two.size(), 2u + 2 * 171);
  EXPECT_EQ(two[0], 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(&two[2 + 171]), "two");

  Bytes one(two.begin(), two.begin() + 2 + 171);
  one[0] = 1;
  Bytes tooLong(43779, 0);
  tooLong[0] = 1;
  Bytes countAbove(2 + 171 * 257, 0);
  countAbove[0] = 1;  // 257
  countAbove[1] = 1;
  Bytes shortByOne(one.begin(), one.end() - 1);
  Bytes longByOne = one;
  longByOne.push_back(0x5A);  // a byte after the last record
  Bytes countOnly{3, 0};
  const Bytes before(pInfoRegisterBlobStruct, pInfoRegisterBlobStruct + kVexaInfoRegisterBytes);
  for (const Bytes& refused : {tooLong, countAbove, shortByOne, longByOne, countOnly, Bytes{}}) {
    EXPECT_EQ(t.handled(buildBlobRequest(58, 1, set, refused)), 2) << refused.size();
    r = t.reply();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(registerCount(), 2);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), pInfoRegisterBlobStruct)) << refused.size();
  }
  EXPECT_EQ(t.handled(buildBlobRequest(58, 1, set, one)), 0);
  EXPECT_EQ(t.reply().status, 0);
  EXPECT_EQ(t.handled(buildBlobRequest(59, 1, get)), 0);
  EXPECT_EQ(t.reply().blob, one);
  // The records of this process still name their places; a new one goes after the count.
  ZQ_INFO_REGISTER* placed = nullptr;
  ASSERT_EQ(VexaInfoRegister(record("three"), &placed), 0);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(placed), pInfoRegisterBlobStruct + 2 + 171);
}

}  // namespace
