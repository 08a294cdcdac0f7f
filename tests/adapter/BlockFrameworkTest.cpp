// Block glue: the Simulink interface over a SimStruct, blocks written as objects, the hook's
// first factory, log lines routed to a block, block identifiers and aliases.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "TrackedAllocations.h"
#include "adapter/Alias.h"
#include "adapter/AsyncBlock.h"
#include "adapter/BlockId.h"
#include "adapter/LogSimulink.h"
#include "adapter/ParametersClient.h"
#include "adapter/SimulinkBlock.h"
#include "adapter/SimulinkCode.h"
#include "framework/reflection/Descriptor.h"
#include "framework/serialization/Serializer.h"
#include "simulink/RtMx.h"
#include "system/core/Memory.h"
#include "simulink/SimStruct.h"

namespace {

// One S-function's SimStruct with three ports each way, two sample times and two parameters.
struct SFunction {
  SimStruct s{};
  SimStruct root{};
  _ssPortInputs inputs[3]{};
  _ssPortOutputs outputs[3]{};
  time_T sampleTimes[2]{}, offsetTimes[2]{};
  const mxArray* params[2]{};
  const char* errorStatus = "before";
  RTWSfcnInfo info{};
  _ssBlkInfo2 blk{};
  SFunction() {
    root.modelName = "karvel";
    s.root = &root;
    s.path = "karvel/Gain";
    s.portInfo.inputs = inputs;
    s.portInfo.outputs = outputs;
    s.stInfo.sampleTimes = sampleTimes;
    s.stInfo.offsetTimes = offsetTimes;
    s.sfcnParams.dlgNum = 2;
    s.sfcnParams.dlgParams = params;
    info.errorStatusPtr = &errorStatus;
    blk.rtwSfcnInfo = &info;
    s.blkInfo.blkInfo2 = &blk;
    s.sizes.numPWork = 9;
  }
};

TEST(SimulinkCode, ReadsAndSetsTheSFunctionThroughItsInterface) {
  SFunction f;
  SimulinkCode code(&f.s);
  EXPECT_EQ(f.s.sizes.numPWork, 0);
  EXPECT_EQ(f.s.sizes.numSampleTimes, 1);
  EXPECT_EQ(f.s.sizes.options, 2u);
  Simulink& s = code;
  EXPECT_STREQ(s.getPath().get(), "karvel/Gain");
  EXPECT_STREQ(s.getModelName().get(), "karvel");

  s.setErrorStatus(String());
  EXPECT_STREQ(s.getErrorStatus(), "before");  // an empty text changes nothing
  {
    String text("gain out of range");
    s.setErrorStatus(text);
  }
  EXPECT_STREQ(f.errorStatus, "gain out of range");  // the interface keeps its own copy

  s.setInputPortCount(0);
  EXPECT_EQ(f.inputs[0].directFeedThrough, 0);
  s.setInputPortCount(3);
  for (const auto& in : f.inputs) {
    EXPECT_EQ(in.directFeedThrough, 1);
    EXPECT_EQ(in.attributes.contiguity, 1);
  }
  s.setInputPortWidth(1);
  s.setOutputPortWidth(2, 5);
  EXPECT_EQ(s.getInputPortWidth(1), -1);
  EXPECT_EQ(s.getOutputPortWidth(2), 5);
  s.setSampleTime(1, 0.001, 0.0005);
  EXPECT_EQ(f.sampleTimes[1], 0.001);
  EXPECT_EQ(f.offsetTimes[1], 0.0005);
  s.setInheritedSampleTime();
  EXPECT_EQ(f.sampleTimes[0], -1.0);
  EXPECT_EQ(f.offsetTimes[0], 1.0);

  void* gain = rt_mxCreateDoubleMatrix(1, 1, 0);
  static_cast<double*>(gain)[2] = 2.5;
  void* name = rt_mxCreateString("speed");
  f.params[0] = static_cast<const mxArray*>(gain);
  f.params[1] = static_cast<const mxArray*>(name);
  double value = 0;
  EXPECT_EQ(s.getParameter(0), 2.5);
  EXPECT_EQ(s.getParameter(0, value), STATUS_SUCCESS);
  EXPECT_EQ(value, 2.5);
  EXPECT_STREQ(s.getStringParameter(1).get(), "speed");
  f.params[0] = nullptr;
  value = 7;
  EXPECT_EQ(s.getParameter(0), 0.0);
  EXPECT_EQ(s.getParameter(0, value), STATUS_FAILURE);
  EXPECT_EQ(value, 7.0);
  // An empty dialog field has no first element: the answer of a parameter without value, and
  // nothing read past the array.
  for (const auto& shape : {std::pair<int, int>{0, 0}, {0, 3}, {3, 0}}) {
    SCOPED_TRACE(std::to_string(shape.first) + "x" + std::to_string(shape.second));
    void* empty = rt_mxCreateDoubleMatrix(shape.first, shape.second, 0);
    ASSERT_NE(empty, nullptr);
    f.params[0] = static_cast<const mxArray*>(empty);
    value = 7;
    EXPECT_EQ(s.getParameter(0), 0.0);
    EXPECT_EQ(s.getParameter(0, value), STATUS_FAILURE);
    EXPECT_EQ(value, 7.0);
    f.params[0] = nullptr;
    std::free(empty);
  }
  std::free(gain);
  std::free(name);
}

struct Gain : Simulink::Function {};
struct Maker {
  Simulink::Function* make() { return new Gain(); }
};
Simulink* firstFactory(void* s) { return s ? reinterpret_cast<Simulink*>(0x10) : nullptr; }
Simulink* secondFactory(void*) { return reinterpret_cast<Simulink*>(0x20); }

TEST(BlockFramework, BlockTypesAndTheHooksFirstFactory) {
  Maker maker;
  SimulinkBlock block("Gain", SimulinkBlock::Creator(&maker, &Maker::make));
  EXPECT_STREQ(block.getFullName(), "MEX level2 S-function \"Gain\"");
  Simulink::Function* made = block.createBlock();
  ASSERT_NE(made, nullptr);
  SimulinkBlock::setCurrent(&block);
  EXPECT_EQ(SimulinkBlock::getCurrent(), &block);
  SimulinkBlock::setCurrent(nullptr);

  int simStruct = 0;
  made->initializeSimulink(&simStruct);
  EXPECT_EQ(made->simulink, nullptr);  // no factory yet
  SimulinkHook::get()->initialize(&firstFactory);
  SimulinkHook::get()->initialize(&secondFactory);
  made->initializeSimulink(&simStruct);
  EXPECT_EQ(made->simulink, reinterpret_cast<Simulink*>(0x10));
  delete made;
}

// The name the hook's current library gives itself; "" for one without the function, null
// when none is loaded.
const char* loadedBlock(const SimulinkHook& hook) {
  if (!hook.library.isLoaded()) return nullptr;
  auto name = reinterpret_cast<const char* (*)()>(hook.library.getProc("vxTestBlockLibrary"));
  return name ? name() : "";
}

// Each block library loaded by name becomes the hook's library; one that cannot be loaded
// (absent, not a library) changes nothing and is not reported, and nothing is unloaded.
TEST(BlockFramework, HookLoadsBlockLibrariesByNameFromItsFolder) {
  struct JunkFolder {
    std::string path;
    JunkFolder() {
      char pattern[] = "/tmp/vx_blocklibXXXXXX";
      path = mkdtemp(pattern);
      std::ofstream(path + "/Simulink-broken.dll") << "not a library\n";
    }
    ~JunkFolder() { (void)std::system(("rm -rf '" + path + "'").c_str()); }
  } junk;
  SimulinkHook hook;  // one of its own: the process's hook keeps its empty folder
  struct Case {
    const char* folder;
    const char* name;
    const char* loaded;
  } cases[] = {
      {VX_SIMULINK_BLOCKS_DIR, "absent", nullptr},   {VX_SIMULINK_BLOCKS_DIR, "first", "first"},
      {VX_SIMULINK_BLOCKS_DIR, "absent", "first"},   {junk.path.c_str(), "broken", "first"},
      {VX_SIMULINK_BLOCKS_DIR, "plain", ""},         {VX_SIMULINK_BLOCKS_DIR, "second", "second"},
      {VX_SIMULINK_BLOCKS_DIR, "first", "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hook.folder = Path(c.folder);
    hook.loadLibrary(c.name);
    const char* loaded = loadedBlock(hook);
    if (!c.loaded) {
      EXPECT_EQ(loaded, nullptr);
    } else {
      ASSERT_NE(loaded, nullptr);
      EXPECT_STREQ(loaded, c.loaded);
    }
  }
  for (const char* block : {"first", "second", "plain"}) {
    SCOPED_TRACE(block);
    const std::string path = std::string(VX_SIMULINK_BLOCKS_DIR) + "/Simulink-" + block + ".dll";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(handle, nullptr);
    if (handle) dlclose(handle);
  }
}

// A Simulink interface that records what blocks print.
struct Recorder : SimulinkCode {
  SFunction f;
  std::string printed;
  Recorder() : SimulinkCode(&f.s) {}
  void printMessage(const char* text) override { printed += text; }
};

TEST(BlockFramework, LogLinesReachTheBlockWithTheirKind) {
  Recorder block;
  const Integer before = logSimulinkDelegates().get()->getCount();
  EXPECT_EQ(LogSimulink::registerHandle(String(), &block), STATUS_FAILURE);
  EXPECT_EQ(LogSimulink::registerHandle("block-log", nullptr), STATUS_FAILURE);
  EXPECT_EQ(logSimulinkDelegates().get()->getCount(), before);
  ASSERT_EQ(LogSimulink::registerHandle("block-log", &block), STATUS_SUCCESS);
  EXPECT_EQ(logSimulinkDelegates().get()->getCount(), before + 1);
  struct Case {
    int level;
    const char* text;
    const char* printed;
  } cases[] = {
      {Log::WARNING, "first\r\nsecond", "Warning: first\nsecond\n"},
      {Log::ERROR, "broken", "Error: broken\n"},
      {Log::INFO, "note", "note\n"},
      {Log::DEV, "developer only", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    block.printed.clear();
    Log::logFormat(c.level, c.text);
    EXPECT_EQ(block.printed, c.printed);
  }
  Log::delegateUnregister("block-log");
}

TEST(BlockIds, ResultsCarryTheIdentifierOfTheirBlock) {
  // Each identifier comes from the tracked allocation, named "BlockId Data" in its dump.
  const auto madeUnderLabel = [] { return vxtest::blocksUnder("BlockId Data"); };
  const unsigned long long before = madeUnderLabel();
  double value = 0;
  auto result = BlockId::getDataPoint(Instance(&value, DescriptorHelper<double>::getDescriptor()), "Gain1");
  EXPECT_EQ(result.count, 1);
  auto* id = static_cast<BlockId*>(result.extraData.get());
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(id->dataPointId.get(), "Gain1");
  String text;
  ASSERT_EQ(instanceToString(Instance(id, BlockId::getClassDescriptor()), text), STATUS_SUCCESS);
  EXPECT_NE(std::string(text.get()).find("\"dataPointId\":\"Gain1\""), std::string::npos) << text.get();
  EXPECT_STREQ(BlockId::getClassDescriptor()->getClassName().get(), "BlockId");

  result.count = 4;
  BlockId::setDataPointBlockId(result, "Gain2");
  EXPECT_EQ(result.count, 4);
  EXPECT_STREQ(static_cast<BlockId*>(result.extraData.get())->dataPointId.get(), "Gain2");
  EXPECT_TRUE(AsyncBlock::registrator);
  EXPECT_TRUE(BlockId::registrator);
  EXPECT_STREQ(AsyncBlock::getClassDescriptor()->getClassName().get(), "AsyncBlock");
  EXPECT_EQ(madeUnderLabel(), before + 2);
}

// Extra data that counts its deletions.
struct CountedData : Vexa::DataPoint::ExtraData {
  explicit CountedData(int& deletions) : deletions(deletions) {}
  ~CountedData() override { ++deletions; }
  int& deletions;
};

// The old extra data goes with its last reference: never while a copy still holds it (ASan
// would see a use after free), never twice, and a replaced block identifier is not leaked.
TEST(BlockIds, ReplacedExtraDataIsDeletedWithItsLastReference) {
  int deletions = 0;
  Vexa::DataPoint::QueryResult result;
  result.extraData = new CountedData(deletions);
  Vexa::DataPoint::QueryResult copy = result;
  BlockId::setDataPointBlockId(result, "Gain1");
  EXPECT_EQ(deletions, 0);
  EXPECT_EQ(static_cast<CountedData*>(copy.extraData.get())->deletions, 0);
  BlockId::setDataPointBlockId(copy, "Gain2");
  EXPECT_EQ(deletions, 1);

  Vexa::DataPoint::QueryResult shared = result;  // both hold the block identifier Gain1
  BlockId::setDataPointBlockId(result, "Gain3");
  ASSERT_NE(shared.extraData.get(), nullptr);
  EXPECT_STREQ(static_cast<BlockId*>(shared.extraData.get())->dataPointId.get(), "Gain1");
  BlockId::setDataPointBlockId(shared, "Gain4");
  EXPECT_STREQ(static_cast<BlockId*>(shared.extraData.get())->dataPointId.get(), "Gain4");
  EXPECT_STREQ(static_cast<BlockId*>(result.extraData.get())->dataPointId.get(), "Gain3");
  EXPECT_EQ(deletions, 1);
}

TEST(Aliases, KindComesFromTheAliasTypeEntryExactly) {
  Vexa::Alias a, b;
  EXPECT_FALSE(a.isUserDefined() || a.isZqInput() || a.isZqOutput());
  struct Case {
    const char* type;
    bool user, in, out;
  } cases[] = {{"UserDefined", true, false, false}, {"ZqInput", false, true, false},
               {"ZqOutput", false, false, true},   {"zqinput", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Vexa::Alias::MementoData m;
    m.insertItem("aliasType", c.type);
    a.setMemento(m);
    bool in = !c.in;
    ASSERT_EQ(a.getFieldInstance("isZqInput", Instance(&in, DescriptorHelper<bool>::getDescriptor())), STATUS_SUCCESS);
    EXPECT_EQ(in, c.in);
    EXPECT_EQ(a.isUserDefined(), c.user);
    EXPECT_EQ(a.isZqOutput(), c.out);
  }
  Vexa::Alias::MementoData m;
  m.insertItem("block", "In1");
  m.insertItem("other", "x");
  a.setMemento(m);
  a.setMemento(a.getMemento());
  EXPECT_EQ(a.getMemento().getCount(), 2);
  Vexa::Alias::MementoData n;
  n.insertItem("block", "In1");
  b.setMemento(n);
  EXPECT_TRUE(a.isEqualBasedOnTAG(b, "block"));
  EXPECT_FALSE(a.isEqualBasedOnTAG(b, "other"));
  EXPECT_STREQ(Vexa::Alias::getClassDescriptor()->getClassName().get(), "Vexa::Alias");
}

// The four classes made, copied and disposed of through their descriptors, as decoders and
// object-tree commands do.
TEST(AdapterDescriptors, CreateCopyAndDeleteThroughTheDescriptor) {
  const Descriptor* aliasType = Vexa::Alias::getClassDescriptor();
  auto* alias = static_cast<Vexa::Alias*>(aliasType->createInstance());
  ASSERT_NE(alias, nullptr);
  EXPECT_TRUE(alias->getAliasName().isEmpty());
  EXPECT_EQ(alias->getMemento().getCount(), 0);
  Vexa::Alias source;
  source.setAliasName("in1");
  source.getMemento().insertItem("aliasType", "ZqInput");
  source.setConnected(true);
  ASSERT_EQ(aliasType->set(Instance(alias, aliasType), Instance(&source, aliasType)), STATUS_SUCCESS);
  EXPECT_STREQ(alias->getAliasName().get(), "in1");
  EXPECT_TRUE(alias->isZqInput());
  EXPECT_TRUE(alias->getConnected());
  ASSERT_EQ(aliasType->set(Instance(alias, aliasType), Instance(alias, aliasType)), STATUS_SUCCESS);
  EXPECT_EQ(alias->getMemento().getCount(), 1);
  aliasType->deleteInstance(alias);

  const Descriptor* idType = BlockId::getClassDescriptor();
  auto* id = static_cast<BlockId*>(idType->createInstance());
  ASSERT_NE(id, nullptr);
  EXPECT_TRUE(id->dataPointId.isEmpty());
  BlockId other("Gain3");
  ASSERT_EQ(idType->set(Instance(id, idType), Instance(&other, idType)), STATUS_SUCCESS);
  EXPECT_STREQ(id->dataPointId.get(), "Gain3");
  idType->deleteInstance(id);

  const Descriptor* callbackType = RTParametersUpdateCallbackObject::getClassDescriptor();
  auto* callback = static_cast<RTParametersUpdateCallbackObject*>(callbackType->createInstance());
  ASSERT_NE(callback, nullptr);
  EXPECT_EQ(callback->mCallback, nullptr);
  EXPECT_EQ(callback->callCallback("p", 1.0), STATUS_SUCCESS);
  callbackType->deleteInstance(callback);

  const Descriptor* blockType = AsyncBlock::getClassDescriptor();
  void* block = blockType->createInstance();
  ASSERT_NE(block, nullptr);
  blockType->deleteInstance(block);
}

}  // namespace
