// An object holding a list of 10,000 structures of 5 fields, saved as a MAT file through the
// serializer and loaded back through the "mat" decoder into a counting translator; the peers
// write the same variables with matio's own calls and read the file with Mat_VarReadNext.
#include <benchmark/benchmark.h>
#include <matio.h>
#include <stdlib.h>
#include "CountingTranslator.h"
#include "PeerRatio.h"

#include <filesystem>
#include <string>
#include <vector>

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "framework/serialization/Decoder.h"
#include "framework/serialization/Serializer.h"

namespace {

constexpr int kRows = 10000;

struct Row {
  F64 flow = 0;
  F64 head = 0;
  F64 power = 0;
  I32 index = 0;
  String tag;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Row>::build("BenchMat::Row", [](auto& b) {
      b.field("flow", &Row::flow);
      b.field("head", &Row::head);
      b.field("power", &Row::power);
      b.field("index", &Row::index);
      b.field("tag", &Row::tag);
    });
  }
};

struct Plant {
  List<Row> rows;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Plant>::build("BenchMat::Plant", [](auto& b) { b.field("rows", &Plant::rows); });
  }
};

Plant& plant() {
  static Plant p = [] {
    Plant made;
    for (int r = 0; r < kRows; ++r) {
      Row& row = made.rows.pushBackItem();
      row.flow = r * 0.5;
      row.head = 10 + r;
      row.power = r * 1.25;
      row.index = r;
      row.tag = String(("row" + std::to_string(r)).c_str());
    }
    return made;
  }();
  return p;
}

// A scratch folder removed when the program ends.
struct Scratch {
  std::string dir;
  Scratch() {
    char name[] = "/tmp/vx_bench_mat_XXXXXX";
    dir = mkdtemp(name);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};
std::string path(const char* name) {
  static Scratch scratch;
  return scratch.dir + "/" + name;
}
const std::string& ourFile() {
  static const std::string p = path("ours.mat");
  return p;
}
const std::string& peerFile() {
  static const std::string p = path("peer.mat");
  return p;
}

Status save() {
  Serializer serializer;
  serializer.setFormat(Serializer::Format::MATLAB);
  return serializer.save(Instance(&plant(), Plant::getClassDescriptor()), Path(ourFile().c_str()), nullptr);
}

void MatSave(benchmark::State& state) {
  for (auto _ : state)
    if (save() == STATUS_FAILURE) state.SkipWithError("save failed");
}
BENCHMARK(MatSave)->Unit(benchmark::kMillisecond);

matvar_t* scalar(const char* name, double v) {
  size_t dims[2] = {1, 1};
  return Mat_VarCreate(name, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &v, 0);
}
matvar_t* text(const char* name, const String& v) {
  size_t dims[2] = {1, size_t(v.getCount())};
  return Mat_VarCreate(name, MAT_C_CHAR, MAT_T_INT8, 2, dims, const_cast<char*>(v.get()), 0);
}

// The same variables: the top structure with its class text and a 1xN structure array.
void MatioWrite(benchmark::State& state) {
  for (auto _ : state) {
    std::filesystem::remove(peerFile());
    mat_t* mat = Mat_CreateVer(peerFile().c_str(), nullptr, MAT_FT_MAT5);
    std::vector<matvar_t*> fields;
    fields.reserve(size_t(kRows) * 5 + 1);
    for (const Row& row : plant().rows) {
      fields.push_back(scalar("flow", row.flow));
      fields.push_back(scalar("head", row.head));
      fields.push_back(scalar("index", row.index));
      fields.push_back(scalar("power", row.power));
      fields.push_back(text("tag", row.tag));
    }
    fields.push_back(nullptr);
    size_t dims[2] = {1, size_t(kRows)};
    matvar_t* top[3] = {text("type__class", "BenchMat::Plant"),
                        Mat_VarCreate("rows", MAT_C_STRUCT, MAT_T_STRUCT, 2, dims, fields.data(), 0), nullptr};
    size_t one[2] = {1, 1};
    matvar_t* plantVar = Mat_VarCreate("BenchMat__Plant", MAT_C_STRUCT, MAT_T_STRUCT, 2, one, top, 0);
    if (Mat_VarWrite(mat, plantVar, MAT_COMPRESSION_NONE) != 0) state.SkipWithError("write failed");
    Mat_VarFree(plantVar);
    Mat_Close(mat);
  }
}
BENCHMARK(MatioWrite)->Unit(benchmark::kMillisecond);

void MatLoad(benchmark::State& state) {
  if (save() == STATUS_FAILURE) state.SkipWithError("save failed");
  long events = 0;
  for (auto _ : state) {
    CountingTranslator counting(true);
    if (Decoder::parse<Path>(Path(ourFile().c_str()), &counting, "mat") == STATUS_FAILURE)
      state.SkipWithError("load failed");
    events = counting.events;
  }
  state.counters["events"] = double(events);
}
BENCHMARK(MatLoad)->Unit(benchmark::kMillisecond);

// Every variable read in full, as a loop of Mat_VarReadNext.
void MatioRead(benchmark::State& state) {
  if (save() == STATUS_FAILURE) state.SkipWithError("save failed");
  for (auto _ : state) {
    mat_t* mat = Mat_Open(ourFile().c_str(), MAT_ACC_RDONLY);
    if (!mat) state.SkipWithError("open failed");
    while (matvar_t* v = Mat_VarReadNext(mat)) {
      benchmark::DoNotOptimize(v->data);
      Mat_VarFree(v);
    }
    Mat_Close(mat);
  }
}
BENCHMARK(MatioRead)->Unit(benchmark::kMillisecond);

VX_PEER("MatSave", "MatioWrite");
VX_PEER("MatLoad", "MatioRead");

}  // namespace
