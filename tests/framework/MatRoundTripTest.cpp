// A MAT file saved by the serializer loads back, through the "mat" decoder and the instance
// translators, as an object whose JSON equals the original's.
#include <gtest/gtest.h>

#include "MatFixtures.h"
#include "MatPump.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/Serializer.h"

namespace {

TEST(MatRoundTrip, LoadedObjectHasTheOriginalsJson) {
  ScratchDir dir;
  const std::string path = dir / "pump.mat";
  String original;
  {
    Object valve("r/valve");
    MatPump pump("r/pump");
    pump.fill(&valve);
    Serializer serializer;
    serializer.setFormat(Serializer::Format::MATLAB);
    Instance instance(&pump, pump.getDescriptor());
    ASSERT_EQ(serializer.save(instance, Path(path.c_str()), nullptr), STATUS_SUCCESS);
    ASSERT_EQ(instanceToString(instance, original), STATUS_SUCCESS);
  }
  const Object* loaded = InstanceLoader<Object>::loadFromFile(Path(path.c_str()), "mat");
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->getDescriptor(), MatPump::getClassDescriptor());
  String json;
  EXPECT_EQ(instanceToString(Instance(const_cast<Object*>(loaded), loaded->getDescriptor()), json), STATUS_SUCCESS);
  EXPECT_EQ(std::string(json.get()), std::string(original.get()));
  // The loaded pump and the valve made in place for its link belong to the caller.
  for (const Object* made : {static_cast<const Object*>(static_cast<const MatPump*>(loaded)->peer.get()), loaded})
    if (made) made->getDescriptor()->deleteInstance(const_cast<Object*>(made));
}

}  // namespace

namespace {

void release(Object* made) {
  if (made) made->getDescriptor()->deleteInstance(made);
}

std::string bytesOf(const String& text) { return std::string(text.get(), size_t(text.getCount())); }

// Texts keep their bytes through repeated saves and loads, in a field and in a list of texts:
// UTF-8 of every length, and bytes that are no UTF-8 at all.
TEST(MatRoundTrip, TextsKeepTheirBytesThroughSavesAndLoads) {
  std::string high;
  for (int c = 0x80; c <= 0xff; ++c) high += char(c);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"ASCII", "plain ASCII ~"},
      {"Latin", "caf\xc3\xa9"},
      {"CJK", "\xe4\xb8\xad\xe6\x96\x87"},
      {"emoji", "a\xf0\x9f\x98\x80z"},
      {"bytes 0x80-0xff", high},
      {"cut sequence", "caf\xc3"},
  };
  ScratchDir dir;
  const std::string path = dir / "texts.mat";
  for (const auto& c : cases) {
    String text(c.text.data(), int(c.text.size()));
    MatPump* pump = new MatPump("r/pump");
    pump->label = text;
    pump->tags.pushBackItem(text);
    for (int cycle = 0; cycle < 3 && pump; ++cycle) {
      Serializer serializer;
      serializer.setFormat(Serializer::Format::MATLAB);
      ASSERT_EQ(serializer.save(Instance(pump, pump->getDescriptor()), Path(path.c_str()), nullptr), STATUS_SUCCESS);
      release(pump);
      const Object* loaded = InstanceLoader<Object>::loadFromFile(Path(path.c_str()), "mat");
      ASSERT_TRUE(loaded) << c.what;
      ASSERT_EQ(loaded->getDescriptor(), MatPump::getClassDescriptor());
      pump = static_cast<MatPump*>(const_cast<Object*>(loaded));
      EXPECT_EQ(bytesOf(pump->label), c.text) << c.what << ", cycle " << cycle;
      ASSERT_EQ(pump->tags.getCount(), 1) << c.what;
      EXPECT_EQ(bytesOf(pump->tags[0]), c.text) << c.what << ", cycle " << cycle;
    }
    release(pump);
  }
}

}  // namespace

namespace {

// Lists of structures (and of maps' pairs) and lists of lists, whose element count a MAT file
// keeps only in the dimensions of a structure array.
class MatRows : public Object {
 public:
  explicit MatRows(const String& name = String()) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  List<MatPump::Stage> stages;
  ListMap<String, String, LessThan<String>> labels;
  List<List<F64>> rows;
  List<List<String>> words;
  F64 after = 0;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<MatRows, Object>::build("MatTest::Rows", [](auto& b) {
      b.field("stages", &MatRows::stages);
      b.field("labels", &MatRows::labels);
      b.field("rows", &MatRows::rows);
      b.field("words", &MatRows::words);
      b.field("after", &MatRows::after);
    });
  }
};

// A save of any number of elements (one among them: a 1x1 structure array reads as a single
// structure) reads back equal.
TEST(MatRoundTrip, ListsOfStructuresAndOfListsOfEveryLengthReadBackEqual) {
  ScratchDir dir;
  const std::string path = dir / "rows.mat";
  (void)MatRows::getClassDescriptor();
  for (int count = 0; count <= 3; ++count) {
    SCOPED_TRACE(std::to_string(count) + " elements");
    MatRows rows("r/rows");
    rows.after = 4;
    for (int i = 0; i < count; ++i) {
      MatPump::Stage stage;
      stage.id = String(("s" + std::to_string(i)).c_str());
      stage.flow = 0.5 + i;
      rows.stages.pushBackItem(stage);
      rows.labels[String(("k" + std::to_string(i)).c_str())] = String(("v" + std::to_string(i)).c_str());
      // Rows of 0 to 2 items.
      List<F64> row;
      List<String> line;
      for (int j = 0; j < i; ++j) {
        row.pushBackItem(10 * i + j);
        line.pushBackItem(String(("w" + std::to_string(j)).c_str()));
      }
      rows.rows.pushBackItem(row);
      rows.words.pushBackItem(line);
    }
    Serializer serializer;
    serializer.setFormat(Serializer::Format::MATLAB);
    Instance instance(&rows, rows.getDescriptor());
    ASSERT_EQ(serializer.save(instance, Path(path.c_str()), nullptr), STATUS_SUCCESS);
    String original;
    ASSERT_EQ(instanceToString(instance, original), STATUS_SUCCESS);
    Object* loaded = const_cast<Object*>(InstanceLoader<Object>::loadFromFile(Path(path.c_str()), "mat"));
    ASSERT_TRUE(loaded);
    String json;
    EXPECT_EQ(instanceToString(Instance(loaded, loaded->getDescriptor()), json), STATUS_SUCCESS);
    EXPECT_EQ(bytesOf(json), bytesOf(original));
    release(loaded);
  }
}

}  // namespace
