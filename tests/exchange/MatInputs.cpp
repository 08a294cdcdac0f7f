// The MAT inputs kept in data/mat_inputs (files that once never ended or loaded wrongly, damaged
// field-name tables and sizes, and the files they were made from), in a program of its own: a
// damaged size makes matio ask for more memory than exists, which the allocator refuses (null)
// as it does outside the sanitizers.
//
// Every file goes through each loader that reads MAT files from outside: the document reader,
// the instance loader (and a save of what it loaded, read back), and the connection-file loader.
// Each must end within the guard, with the outcome the folder's "outcomes" list gives it; a
// refusal says why. The sanitizers judge every read and write on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>

#include "PointsExchanger.h"
#include "exchange/SimCoreAdapter.h"
#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerManager.h"
#include "framework/LogCapture.h"
#include "framework/MatPump.h"
#include "framework/ScratchDir.h"
#include "framework/object/Objects.h"
#include "framework/serialization/Decoder.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/Serializer.h"
#include "vx_doc/DocEvents.h"

extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path inputs = fs::path(VX_MAT_INPUTS_DIR);

struct Expected {
  bool read = false;          // the document reader reads it to its end
  bool connections = false;   // the connection-file loader loads it
};

// "<file> read|refused read|refused" per line; '#' starts a comment.
std::map<std::string, Expected> outcomes() {
  std::map<std::string, Expected> all;
  std::ifstream in(inputs / "outcomes");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string file, reader, loader;
    words >> file >> reader >> loader;
    all[file] = Expected{reader == "read", loader == "read"};
  }
  return all;
}

// A board whose points the sample connection files name.
class Board : public ExchangeTest::PointsExchanger {
 public:
  explicit Board(const List<String>& id) : PointsExchanger(id) { add("p", 1, true, true).add("q", 3, true, true); }
  static Vexa::SyncExchanger* make(const List<String>& id) { return new Board(id); }
};

// The class a fuzzed input names ("FzTank"): its limits hold a grid, a list of lists of numbers,
// which a file can fill with rows that have no member (every inner list empty).
class FzTank : public Object {
 public:
  struct Limits {
    F64 a = 0;
    String s;
    F64 x = 0;
    List<List<F64>> grid;
    static const Descriptor* getClassDescriptor() {
      return ClassDescriptorBuilder<Limits>::build("FzTank::Limits", [](auto& b) {
        b.field("a", &Limits::a);
        b.field("s", &Limits::s);
        b.field("x", &Limits::x);
        b.field("grid", &Limits::grid);
      });
    }
  };
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  String label;
  String gauge;
  Limits limits;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<FzTank, Object>::build("FzTank", [](auto& b) {
      b.field("label", &FzTank::label);
      b.field("gauge", &FzTank::gauge);
      b.field("limits", &FzTank::limits);
    });
  }
};

struct MatInputs : ::testing::Test {
  Objects root{"/resources/root"};
  SyncExchangerManager* manager = root.createChildObject<SyncExchangerManager>(Name(SyncExchangerManager::BASE_NAME));
  BaseSimCoreAdapter adapter;
  ScratchDir scratch;
  double modelIn[3] = {};
  double modelOut[3] = {};

  Vexa::DataPoint::QueryResult lookUp(const String& name, Vexa::InOrOut::Type direction) {
    Vexa::DataPoint::QueryResult r;
    const std::string n(name.get());
    if (n == "m/in" && direction == Vexa::InOrOut::INPUT)
      r.value = Instance(modelIn, DescriptorHelper<double>::getDescriptor());
    if (n == "m/out" && direction == Vexa::InOrOut::OUTPUT)
      r.value = Instance(modelOut, DescriptorHelper<double>::getDescriptor());
    if (r.value.getData()) r.count = 3;
    return r;
  }
  static Status toLists(const Vexa::ConnectionPoint&, Vexa::Connection*, Vexa::InOrOut::Type) { return -1; }

  void SetUp() override {
    MatPump::getClassDescriptor();
    FzTank::getClassDescriptor();
    SyncExchangerManager::registerExchangerType("files", &Board::make);
    manager->initialize(SyncExchangerManager::DataPointQuery(this, &MatInputs::lookUp),
                        SyncExchangerManager::ConnectionRegistration(&MatInputs::toLists), ThreadMode(), String());
    adapter.syncExchangerManager = manager;
  }
  void TearDown() override {
    root.deleteAllObjects();
    Vexa::SyncExchangerConfig::getSyncExchangerConfigMode() = 0;
  }

  // What one file gives through every loader; failures are test failures.
  void loadEverywhere(const fs::path& file, const Expected& expected) {
    const Path path(file.c_str());
    {
      LogCapture log(Log::ERROR | Log::WARNING);
      DocEvents events;
      const Status read = Decoder::parse<Path>(path, &events, "mat");
      EXPECT_EQ(read == STATUS_SUCCESS, expected.read) << "document reader\n" << events.lines.substr(0, 2000);
      if (read != STATUS_SUCCESS) {
        EXPECT_FALSE(log.lines.empty()) << "refused without a word";
      }
    }
    {
      LogCapture quiet(0);
      const Object* loaded = InstanceLoader<Object>::loadFromFile(path, "mat");
      if (loaded) {
        // What loaded saves, and the saved file reads back as the same class.
        const std::string saved = scratch / "saved.mat";
        Serializer serializer;
        serializer.setFormat(Serializer::Format::MATLAB);
        EXPECT_EQ(serializer.save(Instance(const_cast<Object*>(loaded), loaded->getDescriptor()), Path(saved.c_str()),
                                  nullptr),
                  STATUS_SUCCESS);
        const Object* again = InstanceLoader<Object>::loadFromFile(Path(saved.c_str()), "mat");
        EXPECT_TRUE(again && again->getDescriptor() == loaded->getDescriptor()) << "the saved file does not read back";
        for (const Object* made : {again, loaded}) {
          if (!made) continue;
          // An object made in place for the pump's link belongs to the caller too.
          if (made->getDescriptor() == MatPump::getClassDescriptor())
            delete static_cast<const MatPump*>(made)->peer.get();
          delete made;
        }
      }
    }
    {
      LogCapture quiet(0);
      const Status loaded = adapter.loadSyncExchangerConnections(path, String("mat"));
      EXPECT_EQ(loaded == STATUS_SUCCESS, expected.connections) << "connection-file loader";
    }
  }
};

TEST_F(MatInputs, EveryInputIsReadOrRefusedCleanlyAsBefore) {
  const std::map<std::string, Expected> expected = outcomes();
  ASSERT_FALSE(expected.empty());
  int files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(inputs)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".mat") continue;
    ++files;
    SCOPED_TRACE(name);
    auto found = expected.find(name);
    if (found == expected.end()) {
      ADD_FAILURE() << "no outcome listed for this input";
      continue;
    }
    // The loads run beside this thread so that one that never ends is reported, not waited for.
    auto done = std::async(std::launch::async, [&] {
      SCOPED_TRACE(name);
      loadEverywhere(entry.path(), found->second);
    });
    if (done.wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the loads did not end within 120 s";
      std::fflush(nullptr);
      std::_Exit(1);
    }
    done.get();
  }
  EXPECT_EQ(files, int(expected.size())) << "an input listed in the outcomes is missing";
}

}  // namespace
