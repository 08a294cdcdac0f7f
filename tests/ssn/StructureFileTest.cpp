#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "SsnTestSupport.h"
#include "ssn/StructureReaders.h"

using namespace ssntest;
using ssntool::DoubleTable;
using ssntool::ElementMark;
using ssntool::Kind;

namespace {
const char* const kPath = "model/net/State-Space";
const char* const kFile = "model_net_State-Space.ssn";

// Three groups on two nodal nodes: a switching group with a current port, an ordinary group
// with a voltage port and a varistor group; one external group; every optional table used.
ssntool::Network richNetwork() {
  ssntool::Network net;
  net.header = "test network";
  net.disc = 1;
  net.ext = 1;
  net.numberOfExternalGroup = 1;
  net.externalBlockNumNode = {2};
  net.externalBlockNumIndices = {1};
  net.externalBlockName = {"ext"};
  net.blockNames = {"model/net/State-Space"};
  net.numberOfNodalNodes = 2;
  net.preRT_L = {1, 0, 0, 1};
  net.preRT_Amod = {2, 0, 0, 2};
  net.preRT_bigY = {2, -1, -1, 2};
  net.preRT_D = {2, 2};
  net.rowZero = {0, 0};
  net.colZero = {1, 1};
  net.numberOfIterativeGroup = 1;
  net.movNumberOfNodes = 1;
  // The switching group's node must lie in the rows refactorised at run time.
  net.noSwitchNumberOfNodes = 0;
  net.numberOfNonSwitchingGroup = 1;
  net.movRecords = {{}, {}, {{1, 2, 3, 4}, {0, 1, 2}, {1e-6, 1.0, 1e3}, {-1e9, -500, 500, 1e9}}};

  ssntool::Group g1;
  g1.A = DoubleTable{2, 2, {-1, 0.5, 0, -2}};
  g1.B = DoubleTable{2, 3, {1, 0, 0, 1, 0.5, 0.5}};
  g1.C = DoubleTable{3, 2, {1, 0, 0, 0, 1, 1}};
  g1.D = DoubleTable{3, 3, {0.1, 0, 0, 0, 0, 0, 0, 0, 0.2}};
  g1.switches = DoubleTable{1, 4, {1, 1, 1, 0.01}};
  g1.switchTypes = {7};
  g1.portTypes = {1};
  g1.nodeIndex = {1};
  g1.thyIndSrc = {1};
  g1.Ts = 5e-5;
  g1.impulseEvents = 1;
  ssntool::Group g2;
  g2.A = DoubleTable{1, 1, {-3}};
  g2.B = DoubleTable{1, 2, {1, 1}};
  g2.C = DoubleTable{2, 1, {1, 2}};
  g2.D = DoubleTable{2, 2, {0, 0, 0, 0.5}};
  g2.portTypes = {2};
  g2.nodeIndex = {2};
  g2.Ts = 5e-5;
  ssntool::Group g3 = g2;
  g3.inputIndex = {1};
  g3.outputIndex = {1};
  g3.portTypes = {0};  // the varistor is not external
  net.groups = {g1, g2, g3};
  return net;
}

struct Load {
  Capture capture;
  Loaded loaded;
  int rc;
  explicit Load(bool initOnly = false) {
    capture.ctx.path = kPath;
    rc = initOnly ? Zq_LoadDataInitFromFile(&capture.ctx, loaded.ld) : Zq_LoadStructFromFile(&capture.ctx, loaded.ld);
  }
  std::string status() const { return capture.status ? capture.status : ""; }
};

struct Messages {
  const char* shape;
  const char* values;
};

const std::map<Kind, Messages> kMessages = {
    {Kind::I, {"SSN Zq_GetIntFromFile : Error reading Integer from file\n", ""}},
    {Kind::Dbl, {"SSN Zq_GetIntFromFile : Error reading double from file\n", ""}},
    {Kind::IM,
     {"SSN Zq_GetIntMatFromFile : Error reading Integer from file\n",
      "SSN Zq_GetIntMatFromFile : Error reading Integer Matrix from file\n"}},
    {Kind::DM,
     {"SSN Zq_GetDoubleMatFromFile : Error reading Integer from file\n",
      "SSN Zq_GetDoubleMatFromFile : Error reading double Matrix from file\n"}},
    {Kind::IC,
     {"SSN Zq_GetIntMatCellFromFile : Error reading Integer from file\n",
      "SSN Zq_GetIntMatCellFromFile : Error reading Integer Matrix from file\n"}},
    {Kind::DC,
     {"SSN Zq_GetDoubleMatCellFromFile : Error reading integer from file\n",
      "SSN Zq_GetDoubleMatCellFromFile : Error reading Double Matrix from file\n"}},
    {Kind::CC,
     {"SSN Zq_GetCharMatCellFromFile : Error reading Integer from file\n",
      "SSN Zq_GetCharMatCellFromFile : Error reading Char Matrix from file\n"}},
    {Kind::PP, {"SSN Zq_GetDoubleMatCellCellFromFile : Error reading integer from file\n", ""}},
};

void patchInt(std::vector<uint8_t>& bytes, size_t at, int v) {
  const uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(u >> (8 * i));
}

class StructureFile : public ScratchDir {};
}  // namespace

TEST_F(StructureFile, RoundTripKeepsEveryField) {
  writeBytes(kFile, ssntool::writeStructure(richNetwork()), ssntool::writeStructure(richNetwork()).size());
  Load load;
  ASSERT_EQ(load.rc, 0) << load.status();
  const LocalData& ld = *load.loaded.ld;
  const VEXAssnStruct& v = ld.SPS.VEXAssn;
  const VEXAssnSizeStruct& s = ld.SPSVEXAssnSize;
  EXPECT_EQ(v.number_of_groups, 3);
  EXPECT_EQ(v.Params.ext, 1);
  EXPECT_EQ(v.NumberOfExternalGroup, 1);
  EXPECT_EQ(ld.SPSSize.DSizeCol, 5);  // port 0: groups 1 and 2 numbered in turn, group 3 reuses 1
  EXPECT_EQ(ld.SPSSize.switchesSizeRow, 1);
  EXPECT_EQ(s.AMatSizeRow[0], 2);
  EXPECT_EQ(v.A[0][1], 0.5);
  EXPECT_EQ(v.D[1][3], 0.5);
  EXPECT_EQ(v.switches[0][3], 0.01);
  EXPECT_EQ(v.dims[0][5], 5e-5);
  EXPECT_EQ(s.ApermCellSizeCol[0], 2);  // 2^1 combinations
  EXPECT_EQ(s.ApermCellSizeCol[1], 1);
  EXPECT_EQ(s.Dinj_permMatSizeCol[0][1], 2);
  EXPECT_EQ(v.NumberOfNodalNodes, 2);
  EXPECT_EQ(s.preRT_bigYCount, 4);
  EXPECT_EQ(v.preRT_bigY[1], -1);
  EXPECT_EQ(s.IterativeBlockParamsSizeCol, 3);
  EXPECT_EQ(v.IterativeBlockParams[2].YmovSize, 3);
  EXPECT_EQ(v.IterativeBlockParams[2].Limits[3], 1e9);
  EXPECT_EQ(std::string(v.ExternalBlockName[0], 3), "ext");
  EXPECT_EQ(v.impulse_events[0], 1);
  ASSERT_FALSE(Capture::lines().empty());
  EXPECT_EQ(Capture::lines()[0], std::string(SSN_PREFIX_INFO) + "||SSN: Structure " + kFile + " loaded\n");
  EXPECT_EQ(Capture::lines()[1], std::string(SSN_PREFIX_INFO) + "||test network\n");

  Load init(true);
  ASSERT_EQ(init.rc, 0) << init.status();
  EXPECT_EQ(init.loaded.ld->SPS.VEXAssn.number_of_groups, 3);
  EXPECT_EQ(init.loaded.ld->SPS.VEXAssn.dims[2][0], 1);
  EXPECT_EQ(init.loaded.ld->SPS.VEXAssn.A, nullptr);  // the structure section is not read
  EXPECT_EQ(Capture::lines().size(), 0u);             // nor is anything printed
}

TEST_F(StructureFile, EveryCutIsRefusedWithItsReadersMessage) {
  std::vector<ElementMark> marks;
  const std::vector<uint8_t> bytes = ssntool::writeStructure(richNetwork(), &marks);
  size_t initEnd = 0;  // first byte after the init section
  for (size_t i = 0; i < marks.size(); ++i)
    if (marks[i].name == "SPS.switches" && marks[i].offset > 600) initEnd = marks[i].offset;
  ASSERT_GT(initEnd, 0u);

  int cuts = 0;
  for (const ElementMark& m : marks) {
    std::vector<std::pair<size_t, std::string>> at;
    if (m.kind == Kind::Header) {
      at = {{0, std::string("SSN: Error reading HEADER file : ") + kFile + " \n"},
            {511, std::string("SSN: Error reading HEADER file : ") + kFile + " \n"}};
    } else {
      const Messages& msg = kMessages.at(m.kind);
      at = {{m.offset, msg.shape}, {m.offset + 3, msg.shape}};
      if (m.valueOffset && *msg.values) at.push_back({m.valueOffset + 1, msg.values});
    }
    for (const auto& [cut, expected] : at) {
      writeBytes(kFile, bytes, cut);
      {
        Load load;
        EXPECT_EQ(load.rc, -1) << m.name << " cut at " << cut;
        EXPECT_EQ(load.status(), expected) << m.name << " cut at " << cut;
        EXPECT_EQ(Capture::lines().back(), std::string("ERROR: |ssn_sfun_v1|") + expected) << m.name;
      }
      Load init(true);
      if (cut < initEnd && m.kind != Kind::Header) {
        EXPECT_EQ(init.rc, -1) << m.name << " cut at " << cut;
        EXPECT_EQ(init.status(), expected) << m.name << " cut at " << cut;
      } else if (cut >= initEnd) {
        EXPECT_EQ(init.rc, 0) << m.name << " cut at " << cut << ": " << init.status();
      }
      ++cuts;
    }
  }
  EXPECT_GT(cuts, 3 * 60);
  writeBytes(kFile, bytes, bytes.size() - 1);
  EXPECT_EQ(Load().rc, -1);
  writeBytes(kFile, bytes, bytes.size());
  EXPECT_EQ(Load().rc, 0);
}

TEST_F(StructureFile, CorruptSizesAndIndicesAreRefused) {
  std::vector<ElementMark> marks;
  ssntool::writeStructure(richNetwork(), &marks);
  auto offsetOf = [&](const std::string& name, int occurrence = 0) {
    for (const ElementMark& m : marks)
      if (m.name == name && occurrence-- == 0) return m.offset;
    ADD_FAILURE() << name;
    return size_t(0);
  };
  using NetEdit = std::function<void(ssntool::Network&)>;
  using ByteEdit = std::function<void(std::vector<uint8_t>&)>;
  struct Case {
    const char* what;
    NetEdit net;     // a network the writer turns into a well-formed but wrong file, or
    ByteEdit bytes;  // bytes patched in the rich network's file
    const char* expected;  // part of the error status
  };
  const Case cases[] = {
      {"negative rows", nullptr, [&](std::vector<uint8_t>& b) { patchInt(b, offsetOf("SPS.D", 1), -1); },
       "Zq_GetDoubleMatFromFile : Invalid matrix size -1 x 5"},
      {"huge cell count", nullptr, [&](std::vector<uint8_t>& b) { patchInt(b, offsetOf("colIN") + 4, 0x7fffffff); },
       "SSN Zq_GetIntMatCellFromFile : "},
      // Sizes whose products pass the integer range, for each size computation of the readers.
      {"double matrix rows x cols past the integer range", nullptr, [&](std::vector<uint8_t>& b) {
         patchInt(b, offsetOf("SPS.D", 1), 0x7fffffff);
         patchInt(b, offsetOf("SPS.D", 1) + 4, 0x7fffffff);
       }, "Zq_GetDoubleMatFromFile : Error reading double Matrix from file"},
      {"integer matrix rows x cols past the integer range", nullptr, [&](std::vector<uint8_t>& b) {
         patchInt(b, offsetOf("AllUniqueNodalNodes"), 0x7fffffff);
         patchInt(b, offsetOf("AllUniqueNodalNodes") + 4, 0x7fffffff);
       }, "Zq_GetIntMatFromFile : Error reading Integer Matrix from file"},
      {"cell rows x cols past the integer range", nullptr, [&](std::vector<uint8_t>& b) {
         patchInt(b, offsetOf("A"), 0x7fffffff);
         patchInt(b, offsetOf("A") + 4, 0x7fffffff);
       }, "SSN Zq_GetDoubleMatCellFromFile : "},
      {"outer cells of cells past the integer range", nullptr, [&](std::vector<uint8_t>& b) {
         patchInt(b, offsetOf("Aperm"), 0x7fffffff);
         patchInt(b, offsetOf("Aperm") + 4, 0x7fffffff);
       }, "Zq_GetDoubleMatCellCellFromFile : Error reading integer from file"},
      {"inner cells of cells past the integer range", nullptr, [&](std::vector<uint8_t>& b) {
         patchInt(b, offsetOf("Aperm") + 8, 0x7fffffff);
         patchInt(b, offsetOf("Aperm") + 12, 0x7fffffff);
       }, "Zq_GetDoubleMatCellCellFromFile : Error reading integer from file"},
      {"huge matrix", nullptr, [&](std::vector<uint8_t>& b) { patchInt(b, offsetOf("A") + 8, 100000); },
       "Zq_GetDoubleMatCellFromFile : Error reading Double Matrix from file"},
      {"combination matrices beyond the budget", nullptr, [&](std::vector<uint8_t>& b) {
         patchInt(b, offsetOf("Aperm") + 16, 100000);
         patchInt(b, offsetOf("Aperm") + 20, 100000);
       }, "exceed"},
      {"negative combination shape", nullptr, [&](std::vector<uint8_t>& b) { patchInt(b, offsetOf("Yperm") + 16, -4); },
       "Invalid matrix size -4 x 1"},
      {"init length too long", nullptr, [&](std::vector<uint8_t>& b) { patchInt(b, offsetOf("init length"), 1 << 30); },
       "differs from its content"},
      {"init length negative", nullptr, [&](std::vector<uint8_t>& b) { patchInt(b, offsetOf("init length"), -4); },
       "Invalid init section length -4"},
      {"init length not its content", nullptr, [&](std::vector<uint8_t>& b) { patchInt(b, offsetOf("init length"), 8); },
       "differs from its content"},
      {"MOV record count beyond the file", nullptr, [&](std::vector<uint8_t>& b) { patchInt(b, offsetOf("MOV record count"), 1 << 30); },
       "Zq_GetDoubleMatFromFile : Error reading Integer from file"},
      {"negative MOV record count", nullptr, [&](std::vector<uint8_t>& b) { patchInt(b, offsetOf("MOV record count"), -2); },
       "Invalid record count -2"},
      {"init and structure disagree", nullptr, [&](std::vector<uint8_t>& b) { patchInt(b, offsetOf("ext", 1) , 0); },
       "differ in ext"},
      {"no group", [](ssntool::Network& n) { n.groups.clear(); }, nullptr, "number of groups 0"},
      {"time steps differ", [](ssntool::Network& n) { n.groups[1].Ts = 1e-4; }, nullptr, "time step"},
      {"zero time step", [](ssntool::Network& n) { n.groups[0].Ts = 0; }, nullptr, "group 1: time step 0"},
      {"too many switches", [](ssntool::Network& n) {
         n.groups[1].switches = DoubleTable{17, 4, std::vector<double>(68, 1.0)};
         n.groups[1].B = DoubleTable{1, 18, std::vector<double>(18, 0.0)};
         n.groups[1].D = DoubleTable{2, 18, std::vector<double>(36, 0.0)};
       }, nullptr, "17 switches, at most 16"},
      {"A shape", [](ssntool::Network& n) { n.groups[0].A = DoubleTable{1, 1, {1}}; }, nullptr, "group 1: B is 2 x 3, expected 1 x 3"},
      {"switch table columns", [](ssntool::Network& n) { n.groups[0].switches = DoubleTable{1, 3, {1, 1, 1}}; }, nullptr,
       "3 columns"},
      {"state index", [](ssntool::Network& n) { n.groups[1].stateIndex = {40}; n.x0 = {1, 2, 3}; }, nullptr, "state index outside"},
      {"input index", [](ssntool::Network& n) { n.groups[2].inputIndex = {0}; }, nullptr, "input index outside"},
      {"output index", [](ssntool::Network& n) { n.groups[2].outputIndex = {0}; }, nullptr, "output index outside"},
      {"node index", [](ssntool::Network& n) { n.groups[0].nodeIndex = {3}; }, nullptr, "node index outside 1..2"},
      {"port types", [](ssntool::Network& n) { n.groups[0].portTypes = {1, 1}; }, nullptr, "node indices"},
      {"external index", [](ssntool::Network& n) { n.externalBlockNumIndices = {2}; }, nullptr, "external block index 2"},
      {"pre-factorised size", [](ssntool::Network& n) { n.preRT_L = {1}; n.preRT_L.resize(9, 0.0); }, nullptr,
       "pre-factorised"},
      {"envelope", [](ssntool::Network& n) { n.colZero = {1, 2}; }, nullptr, "envelope of row 1"},
      {"factorisation option", [](ssntool::Network& n) { n.useStandardLu = 2; }, nullptr, "neither 0 nor 1"},
      {"iteration limit", [](ssntool::Network& n) { n.movMaximumIterations = -1; }, nullptr, "iteration limit -1"},
      {"group kinds", [](ssntool::Network& n) { n.numberOfIterativeSwitchGroup = 3; }, nullptr, "group kind counts"},
      {"group kinds whose sum overflows",
       [](ssntool::Network& n) { n.numberOfIterativeGroup = n.numberOfIterativeSwitchGroup = 0x7fffffff; }, nullptr,
       "group kind counts"},
      {"varistor without record", [](ssntool::Network& n) { n.movRecords.resize(2); }, nullptr, "group 3 has no record"},
      {"varistor table sizes", [](ssntool::Network& n) { n.movRecords[2].limits.pop_back(); }, nullptr, "3 conductances"},
      {"varistor limits order", [](ssntool::Network& n) { n.movRecords[2].limits[2] = -600; }, nullptr, "not increasing"},
      {"varistor limit NaN", [](ssntool::Network& n) { n.movRecords[2].limits[1] = NAN; }, nullptr, "not increasing"},
  };
  for (const Case& c : cases) {
    ssntool::Network net = richNetwork();
    if (c.net) c.net(net);
    std::vector<uint8_t> bytes = ssntool::writeStructure(net);
    if (c.bytes) c.bytes(bytes);
    writeBytes(kFile, bytes, bytes.size());
    Load load;
    EXPECT_EQ(load.rc, -1) << c.what;
    EXPECT_NE(load.status().find(c.expected), std::string::npos) << c.what << ": " << load.status();
    SCOPED_TRACE(c.what);
  }
}

// A matrix whose values need more bytes than are left is refused on its shape alone: nothing
// is allocated and the record still says nothing was read.
TEST(StructureReaders, MatrixBeyondTheBytesLeftIsRefusedBeforeAllocation) {
  struct Case {
    const char* what;
    bool isDouble;
    int rows, cols;
    int valueBytes;  // bytes of values that follow the shape
  } cases[] = {{"double 2 x 3, one value present", true, 2, 3, 8},
               {"double 1 x 2, 15 of 16 bytes", true, 1, 2, 15},
               {"integer 3 x 3, 32 of 36 bytes", false, 3, 3, 32},
               {"integer past the integer range", false, 0x7fffffff, 0x7fffffff, 4}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(8 + size_t(c.valueBytes), 0);
    patchInt(bytes, 0, c.rows);
    patchInt(bytes, 4, c.cols);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::rewind(file);
    Capture capture;
    SsnReader rd;
    rd.file = file;
    rd.ctx = &capture.ctx;
    rd.remaining = (long long)bytes.size();
    int rows = -1, cols = -1, rc;
    double* doubles = nullptr;
    int* ints = nullptr;
    if (c.isDouble) rc = Zq_GetDoubleMatFromFile(&rd, &doubles, &rows, &cols);
    else rc = Zq_GetIntMatFromFile(&rd, &ints, &rows, &cols);
    std::fclose(file);
    EXPECT_EQ(rc, -1) << c.what;
    EXPECT_TRUE(doubles == nullptr && ints == nullptr) << c.what;
    std::free(doubles);
    std::free(ints);
    EXPECT_EQ(rows, 0) << c.what;
    EXPECT_EQ(cols, 0) << c.what;
    EXPECT_EQ(rd.remaining, 0) << c.what;  // the rest of the file is taken as cut
    EXPECT_NE(std::string(capture.status ? capture.status : "").find("Matrix from file"), std::string::npos) << c.what;
  }
}

TEST_F(StructureFile, OpenFailuresAndFileNames) {
  char* name = Zq_StructureFileName("plain");
  EXPECT_STREQ(name, "plain.ssn");
  std::free(name);
  name = Zq_StructureFileName("a/b/c");
  EXPECT_STREQ(name, "a_b_c.ssn");
  std::free(name);

  Load missing;
  EXPECT_EQ(missing.rc, -1);
  EXPECT_EQ(missing.status(), std::string("SSN: Unable to open file ") + kFile + "\n");
  // The loaded line comes before the file is opened.
  EXPECT_EQ(Capture::lines().front(), std::string(SSN_PREFIX_INFO) + "||SSN: Structure " + kFile + " loaded\n");
  Load missingInit(true);
  EXPECT_EQ(missingInit.status(), std::string("SSN: Unable to open file ") + kFile + "\n");

  // A header of 512 bytes and nothing else fails at the init length, in both loaders.
  std::vector<uint8_t> header(512, 'x');
  writeBytes(kFile, header, header.size());
  EXPECT_EQ(Load().status(), "SSN Zq_GetIntFromFile : Error reading Integer from file\n");
  EXPECT_EQ(Load(true).status(), "SSN Zq_GetIntFromFile : Error reading Integer from file\n");
  // An unterminated header is printed cut at 512 bytes.
  const std::string& printed = Capture::lines()[1];
  EXPECT_EQ(printed.size(), std::string(SSN_PREFIX_INFO).size() + 2 + 511);
}

TEST_F(StructureFile, FailedVaristorRecordLeavesTheMarker) {
  // Two records, the second cut short.
  std::vector<uint8_t> bytes;
  auto put = [&](int v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
  };
  for (int m = 0; m < 4; ++m) {
    put(1);
    put(1);
    for (int i = 0; i < 8; ++i) bytes.push_back(0);
  }
  put(1);
  put(5);  // Data announces 5 values; none follow
  writeBytes("mov.bin", bytes, bytes.size());
  Capture capture;
  SsnReader rd;
  rd.file = std::fopen("mov.bin", "rb");
  rd.ctx = &capture.ctx;
  rd.remaining = long(bytes.size());
  IterativeBlockParams_t* records = Zq_GetMOVdataFromFile(&rd, 2);
  std::fclose(rd.file);
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records[0].DataSize, -9999);
  EXPECT_EQ(records[0].Data, nullptr);
  EXPECT_EQ(records[1].DataSize, 0);
  EXPECT_STREQ(capture.status, "SSN Zq_GetDoubleMatFromFile : Error reading double Matrix from file\n");
  std::free(records);
}

TEST(StructureFree, ZeroedRecordIsReleasedTwice) {
  Loaded l;
  EXPECT_EQ(Zq_FreeStruct(l.ld), 0);
  EXPECT_EQ(Zq_FreeStruct(l.ld), 0);
}
