// The MAT format: what the serializer's MATLAB encoder writes, the events the decoder reads back
// from it, and damaged files refused without a crash.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "LogCapture.h"
#include "MatFixtures.h"
#include "MatPump.h"
#include "framework/serialization/Decoder.h"
#include "framework/serialization/MatFileEncoder.h"
#include "framework/serialization/Serializer.h"
#include "system/io/Stream.h"
#include "vx_doc/DocEvents.h"

namespace {

struct Plain {
  F64 gain = 2;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Plain>::build("MatTest::Plain", [](auto& b) { b.field("gain", &Plain::gain); });
  }
};

class Board : public Object {
 public:
  explicit Board(const String& name = String()) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  List<Link<Object> > links;
  List<F64> numbers;
  List<String> texts;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Board, Object>::build("MatTest::Board", [](auto& b) {
      b.field("links", &Board::links);
      b.field("numbers", &Board::numbers);
      b.field("texts", &Board::texts);
    });
  }
};

Status saveMat(const Instance& value, const std::string& path,
               Serializer::LinkedObjects::Type links = Serializer::LinkedObjects::EXPORT_INLINE) {
  Serializer serializer;
  serializer.setFormat(Serializer::Format::MATLAB);
  serializer.setLinkedObjects(links);
  return serializer.save(value, Path(path.c_str()), nullptr);
}
Status saveMat(Object& value, const std::string& path,
               Serializer::LinkedObjects::Type links = Serializer::LinkedObjects::EXPORT_INLINE) {
  return saveMat(Instance(&value, value.getDescriptor()), path, links);
}

std::string fileEvents(const std::string& path, Status* status = nullptr) {
  DocEvents events;
  Status s = Decoder::parse<Path>(Path(path.c_str()), &events, "mat");
  if (status) *status = s;
  return events.lines + (s == STATUS_FAILURE ? "failed\n" : "");
}

std::vector<std::string> topNames(const std::string& path) {
  Matio::File file;
  std::vector<std::string> names;
  if (file.open(Path(path.c_str()), Matio::FileModes::READ) == STATUS_FAILURE) return names;
  while (std::unique_ptr<Matio::Variable> v{file.getNextVar()}) names.emplace_back(v->getName().get());
  return names;
}

TEST(MatFormat, TopLevelNameIsAMatlabIdentifier) {
  struct Case {
    const char* objectName;
    const char* variable;
  } cases[] = {
      {"r/pump", "pump"},           {"r/pump-2", "pump_2"}, {"r/2nd", "x2nd"},
      {"r/a b.c", "a_b_c"},         {"", "MatTest__Board"},  // unnamed: the class export name
      {"r/_hidden", "x_hidden"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    Board board(c.objectName);
    ASSERT_EQ(saveMat(board, dir / "b.mat"), STATUS_SUCCESS) << c.objectName;
    EXPECT_EQ(topNames(dir / "b.mat"), std::vector<std::string>{c.variable}) << c.objectName;
  }
  EXPECT_EQ(MatFileEncoder::toVariableName(String(std::string(80, 'a').c_str())).getCount(), 63);
  // A structure without a "name" field is named after its class.
  Plain plain;
  ASSERT_EQ(saveMat(Instance(&plain, Plain::getClassDescriptor()), dir / "p.mat"), STATUS_SUCCESS);
  EXPECT_EQ(topNames(dir / "p.mat"), std::vector<std::string>{"MatTest__Plain"});
  EXPECT_EQ(fileEvents(dir / "p.mat"), "begin MatTest::Plain\nvalue gain=2.000000\nend\ncompleted\n");
}

// Lists of every length read back as lists: links as one-field structures or objects in place,
// plain values as cell arrays, so one item is not taken for a scalar and no item for nothing.
TEST(MatFormat, ListsOfEveryLengthReadBackAsLists) {
  ScratchDir dir;
  Object a("r/a"), b("r/b");
  Object* targets[] = {&a, &b};
  for (auto links : {Serializer::LinkedObjects::DONT_EXPORT, Serializer::LinkedObjects::EXPORT_INLINE}) {
    for (int count = 0; count <= 2; ++count) {
      Board board("r/board");
      std::string linkEvents, numberEvents, textEvents;
      for (int i = 0; i < count; ++i) {
        board.links.pushBackItem(targets[i]);
        board.numbers.pushBackItem(1.5 + i);
        board.texts.pushBackItem(String(("t" + std::to_string(i)).c_str()));
        std::string target = targets[i]->getName().toString().get();
        linkEvents += links == Serializer::LinkedObjects::DONT_EXPORT
                          ? "value " + target + "\n"
                          : "begin Object\nvalue name=" + target + "\nvalue parent=\nend\n";
        numberEvents += i ? "value 2.5\n" : "value 1.5\n";  // list items arrive as their text
        textEvents += "value t" + std::to_string(i) + "\n";
      }
      ASSERT_EQ(saveMat(board, dir / "l.mat", links), STATUS_SUCCESS);
      EXPECT_EQ(fileEvents(dir / "l.mat"), "begin MatTest::Board\nvalue name=r/board\nbegin links\n" + linkEvents +
                                               "end\nbegin numbers\n" + numberEvents + "end\nbegin texts\n" +
                                               textEvents + "end\nvalue parent=\nend\ncompleted\n")
          << count << " items, links mode " << int(links);
    }
  }
}

TEST(MatFormat, SaveFailuresAreReported) {
  ScratchDir dir;
  MatPump pump("r/pump");
  // A folder cannot be made under a file.
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(saveMat(pump, dir / "file/sub/p.mat"), STATUS_FAILURE);
  LogCapture log;
  EXPECT_EQ(saveMat(pump, ""), STATUS_FAILURE);
  EXPECT_EQ(log.count("MAT file path refused"), 1);
  // Only a structure can stand at the top of a MAT file: a list or a single value is no save.
  List<F64> numbers;
  numbers.pushBackItem(1);
  F64 single = 1;
  EXPECT_EQ(saveMat(Instance(&numbers, DescriptorHelper<List<F64> >::getDescriptor()), dir / "list.mat"),
            STATUS_FAILURE);
  EXPECT_EQ(saveMat(Instance(&single, DescriptorHelper<F64>::getDescriptor()), dir / "single.mat"), STATUS_FAILURE);
}

TEST(MatFormat, StreamsAreRefusedAtOnce) {
  String bytes("MATLAB 5.0 MAT-file");
  StringStream stream(&bytes, 16);
  DocEvents events;
  EXPECT_EQ(Decoder::parse<StringStream*>(&stream, &events, "mat"), STATUS_FAILURE);
  EXPECT_EQ(events.lines, "");
}

// A top-level structure without "type__class" names no class: the load fails.
TEST(MatFormat, StructureWithoutClassFails) {
  ScratchDir dir;
  double one = 1;
  ASSERT_TRUE(writeWithMatio(dir / "s.mat", {matStruct("s", 1, {matDoubles("x", 1, 1, &one)})}));
  EXPECT_EQ(fileEvents(dir / "s.mat"), "failed\n");
}

}  // namespace
