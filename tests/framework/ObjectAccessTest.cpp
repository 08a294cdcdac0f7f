// An object's reflected members reached by name: fields by name and by path, methods by
// name with the arguments consumed, the debug line and the save command.
#include <gtest/gtest.h>

#include <string>

#include "framework/CalcFixture.h"
#include "framework/LogCapture.h"
#include "framework/reflection/TypedArguments.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "system/core/Commands.h"

using namespace CalcFixture;

namespace {

class Gauge : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  I32 level = 0;
  I32 limit = 10;
  List<I32> values;
  static inline int changes = 0;

  // A member setter that refuses what it cannot hold, as setters of real classes do.
  Status setLimit(const I32& v) {
    if (v < 0) return STATUS_FAILURE;
    limit = v;
    return STATUS_SUCCESS;
  }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Gauge, Object>::build("AccessGauge", [](auto& b) {
      b.field("level", &Gauge::level)->setChangedCallback([](const Instance&, const Field*) { ++changes; });
      b.field("limit", &Gauge::limit)->setCustomSetter(new TypedSetter<I32, Gauge>(&Gauge::setLimit));
      b.field("values", &Gauge::values)->setChangedCallback([](const Instance&, const Field*) { ++changes; });
      b.template virtualField<I32>("computed");
    });
  }
};

struct Access : ::testing::Test {
  Objects root{"r"};
  Gauge* gauge = nullptr;
  Access() {
    gauge = root.createChildObject<Gauge>(Name("g"));
    gauge->values.pushBackItem(4);
    gauge->values.pushBackItem(5);
    Gauge::changes = 0;
  }
  ~Access() override { root.deleteAllObjects(); }
};

TEST_F(Access, SetPropertyIsSilentForMissingFieldsAndReportsFailingWrites) {
  struct Case {
    const char* field;
    const char* text;
    Status status;
    const char* reported;  // the expression in the report line, null for no line
    int changes;
  } cases[] = {
      {"nope", "1", STATUS_FAILURE, nullptr, 0},
      {"", "1", STATUS_FAILURE, nullptr, 0},
      {"level", "7", STATUS_SUCCESS, nullptr, 1},
      {"limit", "-3", STATUS_FAILURE, "field->set(instance, value)", 0},
      {"limit", "4", STATUS_SUCCESS, nullptr, 0},
      {"computed", "2", STATUS_FAILURE, "field->set(instance, value)", 0},
  };
  for (const Case& c : cases) {
    Gauge::changes = 0;
    LogCapture log;
    EXPECT_EQ(gauge->setProperty(c.field, c.text), c.status) << c.field;
    if (c.reported) {
      ASSERT_EQ(log.lines.size(), 1u) << c.field;
      EXPECT_NE(log.lines[0].find(c.reported), std::string::npos) << log.lines[0];
      EXPECT_NE(log.lines[0].find("Object::setProperty"), std::string::npos) << log.lines[0];
    } else {
      EXPECT_TRUE(log.lines.empty()) << c.field << ": " << log.lines[0];
    }
    EXPECT_EQ(Gauge::changes, c.changes) << c.field;
  }
  EXPECT_EQ(gauge->level, 7);
  EXPECT_EQ(gauge->limit, 4);
  // A field of the superclass is found up the chain: the reflected name renames.
  EXPECT_EQ(gauge->setProperty("name", "r/h"), STATUS_SUCCESS);
  EXPECT_EQ(root.getObject(Name("r/h")), gauge);
}

TEST_F(Access, FieldPathsReadAndWriteFieldsAndListItems) {
  struct Case {
    const char* path;
    const char* written;
    Status status;
    const char* readBack;
  } cases[] = {
      {"level", "9", STATUS_SUCCESS, "9"},
      {"values/1", "8", STATUS_SUCCESS, "8"},
      {"values/0", "3", STATUS_SUCCESS, "3"},
      {"values", "[1 2 3]", STATUS_SUCCESS, "[1 2 3]"},
      {"values/7", "1", STATUS_FAILURE, nullptr},
      {"values/-1", "1", STATUS_FAILURE, nullptr},
      {"values/x", "1", STATUS_FAILURE, nullptr},
      {"nope", "1", STATUS_FAILURE, nullptr},
      {"", "1", STATUS_FAILURE, nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    String written(c.written);
    Gauge::changes = 0;
    EXPECT_EQ(gauge->setFieldInstance(c.path, Instance(&written, getStringDescriptor())), c.status) << c.path;
    String read;
    EXPECT_EQ(gauge->getFieldInstance(c.path, Instance(&read, getStringDescriptor())), c.status) << c.path;
    if (c.readBack) {
      EXPECT_STREQ(read.get(), c.readBack) << c.path;
      EXPECT_EQ(Gauge::changes, 1) << c.path;
    } else {
      EXPECT_EQ(Gauge::changes, 0) << c.path;
    }
    // Paths that lead nowhere are a plain answer, not a fault.
    EXPECT_TRUE(log.lines.empty()) << c.path << ": " << log.lines[0];
  }
  EXPECT_EQ(gauge->values.getCount(), 3);
}

TEST_F(Access, FieldPathReadsAndWritesThatFailAreReported) {
  LogCapture log;
  String text("-1");
  EXPECT_EQ(gauge->setFieldInstance("limit", Instance(&text, getStringDescriptor())), STATUS_FAILURE);
  EXPECT_EQ(gauge->getFieldInstance("computed", Instance(&text, getStringDescriptor())), STATUS_FAILURE);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_NE(log.lines[0].find("field->setInstance(obj, data)"), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[1].find("field->getInstance(obj, data)"), std::string::npos) << log.lines[1];
  EXPECT_EQ(gauge->limit, 10);
}

// Counts its own deletion, to show who frees the arguments of a call.
template <class Base>
struct Counted : Base {
  int* deleted;
  explicit Counted(int* d) : deleted(d) {}
  ~Counted() override { ++*deleted; }
};

TEST(CallMethod, CallsByNameAndTheInnerFormFreesItsArgumentsOnEveryPath) {
  Objects root("r");
  Calc* calc = root.createChildObject<Calc>(Name("calc"));
  struct Case {
    const char* method;
    int inputs;
    bool output;
    Status status;
    int result;
  } cases[] = {
      {"sum", 2, true, STATUS_SUCCESS, 5},
      {"missing", 2, true, STATUS_FAILURE, 0},
      {"sum", 1, true, STATUS_FAILURE, 0},  // fewer arguments than parameters
      {"clear", 0, false, STATUS_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    int deleted = 0;
    List<const Argument*> args;
    for (int i = 0; i < c.inputs; ++i) {
      auto* in = new Counted<TypedArgumentValueInstanced<int>>(&deleted);
      in->instanceData = 2 + i;
      args.pushBackItem(in);
    }
    auto* out = c.output ? new Counted<TypedArgumentPointerInstanced<int>>(&deleted) : nullptr;
    if (out) args.pushBackItem(out);
    int total = args.getCount();
    // The plain form leaves the arguments to the caller.
    Status plain = calc->callMethod(c.method, args);
    EXPECT_EQ(plain, c.status) << c.method << " " << c.inputs;
    EXPECT_EQ(deleted, 0);
    if (out && c.status == STATUS_SUCCESS) {
      EXPECT_EQ(out->instanceData, c.result);
    }
    EXPECT_EQ(calc->callMethodInner(c.method, args), c.status) << c.method << " " << c.inputs;
    EXPECT_EQ(deleted, total) << c.method << " " << c.inputs;
    EXPECT_TRUE(args.isEmpty());
    EXPECT_EQ(args.getTotal(), 0);
  }
  // A subclass's registration of the same name is the one called.
  CalcPlus* plus = root.createChildObject<CalcPlus>(Name("plus"));
  int a = 2, b = 3, out = 0;
  List<const Argument*> args;
  TypedArgumentValue<int> first(a), second(b);
  TypedArgumentPointer<int> result(&out);
  args.pushBackItem(&first);
  args.pushBackItem(&second);
  args.pushBackItem(&result);
  EXPECT_EQ(plus->callMethod("sum", args), STATUS_SUCCESS);
  EXPECT_EQ(out, 6);
  root.deleteAllObjects();
}

struct SaveRecorder {
  List<String> words;
  Status status = STATUS_SUCCESS;
  Status run(const List<String>& w, String& reply) {
    words = w;
    reply.append("saved\n");
    return status;
  }
};

TEST_F(Access, SaveRunsTheSaveCommandWithTheFullNameAndDebugWritesOneLine) {
  // Nobody has registered "save": the registry's answer for an unknown command.
  EXPECT_EQ(gauge->save(), STATUS_FAILURE);
  SaveRecorder recorder;
  {
    Command save;
    ASSERT_EQ(save.set("save", &recorder, &SaveRecorder::run), STATUS_SUCCESS);
    for (Status s : {STATUS_SUCCESS, STATUS_FAILURE}) {
      recorder.status = s;
      EXPECT_EQ(gauge->save(), s);
      ASSERT_EQ(recorder.words.getCount(), 2);
      EXPECT_STREQ(recorder.words[0].get(), "save");
      EXPECT_STREQ(recorder.words[1].get(), "r/g");
    }
  }
  LogCapture log(Log::DEBUG);
  gauge->debug();
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("AccessGauge=r/g"), std::string::npos) << log.lines[0];
}

}  // namespace
