// The records of connection files: their reflection, copies that leave the source its
// modifiers, their text, and files read in the text and JSON formats, damaged ones included.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "exchange/ExchangeSerializers.h"
#include "exchange/SyncExchangerConnections.h"
#include "framework/LogCapture.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/Serializer.h"
#include "framework/serialization/TextDecoder.h"
#include "system/io/Stream.h"

using Records = List<SyncExchangerConnections>;
using Vexa::Modifiers::Modifier;
using Vexa::Modifiers::Saturation;
using Vexa::Modifiers::Scale;

namespace {

std::string text(const String& s) { return std::string(s.get(), size_t(s.getCount())); }

std::string readFile(const std::string& name) {
  std::ifstream in(std::string(VX_CONNECTIONS_DIR) + "/" + name, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

const Descriptor* listType() { return DescriptorHelper<Records>::getDescriptor(); }

// The records of a document, or null; the caller deletes them with release.
Records* load(const std::string& document, bool json) {
  String data(document.c_str(), Integer(document.size()));
  StringStream stream(&data, 1024);
  const Records* made = json ? InstanceLoader<Records>::loadFromStream<JsonDecoder>(&stream)
                             : InstanceLoader<Records>::loadFromStream<TextDecoder>(&stream);
  return const_cast<Records*>(made);
}
void release(Records* records) { listType()->deleteInstance(records); }

std::string jsonOf(Records& records) {
  String out;
  EXPECT_EQ(instanceToString(Instance(&records, listType()), out), STATUS_SUCCESS);
  return text(out);
}

std::string textFormOf(Records& records) {
  Serializer serializer;
  serializer.setFormat(Serializer::Format::TEXT);
  serializer.setNewLine(Serializer::NewLine::LINUX);
  String out;
  StringStream stream(&out, 256);
  EXPECT_EQ(serializer.save(Instance(&records, listType()), static_cast<StreamProvider*>(&stream), nullptr),
            STATUS_SUCCESS);
  return text(out);
}

ConnectionDefinition definition(const char* process, const char* exchanger, Modifier* modifier) {
  ConnectionDefinition d;
  d.dataInProcess = process;
  d.dataInExchanger = exchanger;
  d.modifier.reset(modifier);
  return d;
}
Scale* scale(double factor) {
  auto* s = new Scale();
  s->factor = factor;
  return s;
}
Saturation* saturation(double minimum, double maximum) {
  auto* s = new Saturation();
  s->minimum = minimum;
  s->maximum = maximum;
  return s;
}

// A record with a scaled input and a saturated output.
SyncExchangerConnections sampleRecord() {
  SyncExchangerConnections r;
  r.id.pushBackItem("self");
  r.id.pushBackItem("loop1");
  r.configFile = "loop_config.json";
  r.inputs.pushBackItem(definition("model/Gain/Value", "model/Sine/out", scale(2)));
  r.outputs.pushBackItem(definition("model/Sine/out", "AnalogOut[1]", saturation(-10, 10)));
  return r;
}

// Both records hold modifiers of the same classes and values, each its own.
void expectOwnModifiers(const SyncExchangerConnections& copy, const SyncExchangerConnections& source) {
  ASSERT_EQ(copy.inputs.getCount(), 1);
  ASSERT_EQ(copy.outputs.getCount(), 1);
  const Modifier* in = copy.inputs[0].modifier.get();
  const Modifier* out = copy.outputs[0].modifier.get();
  ASSERT_TRUE(in && out && source.inputs[0].modifier && source.outputs[0].modifier);
  EXPECT_NE(in, source.inputs[0].modifier.get());
  EXPECT_NE(out, source.outputs[0].modifier.get());
  ASSERT_EQ(in->getDescriptor(), Scale::getClassDescriptor());
  ASSERT_EQ(out->getDescriptor(), Saturation::getClassDescriptor());
  EXPECT_EQ(static_cast<const Scale*>(in)->factor, 2.0);
  EXPECT_EQ(static_cast<const Saturation*>(out)->minimum, -10.0);
  EXPECT_EQ(static_cast<const Saturation*>(out)->maximum, 10.0);
  EXPECT_EQ(text(copy.inputs[0].dataInProcess), "model/Gain/Value");
  EXPECT_EQ(text(copy.configFile), "loop_config.json");
  EXPECT_EQ(copy.id.getCount(), 2);
}

TEST(ConnectionRecords, ReflectedNamesAndTypes) {
  struct {
    const Descriptor* type;
    const char* fields;  // name:type, in name order
  } cases[] = {
      {SyncExchangerConnections::getClassDescriptor(),
       "configFile:Path id:List<String> inputs:List<ConnectionDefinition> outputs:List<ConnectionDefinition>"},
      {ConnectionDefinition::getClassDescriptor(),
       "dataInExchanger:String dataInProcess:String modifier:UniquePtr<Vexa::Modifiers::Modifier>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text(c.type->getClassName()));
    EXPECT_TRUE(c.type->structureType);
    EXPECT_EQ(c.type->getSuperclass(), nullptr);
    std::string fields;
    for (const auto& entry : c.type->getFields()) {
      if (!fields.empty()) fields += ' ';
      fields += text(entry.value.getName()) + ":" + text(entry.value.getType()->getClassName());
    }
    EXPECT_EQ(fields, c.fields);
  }
  for (const char* list : {"List<SyncExchangerConnections>", "List<ConnectionDefinition>"}) {
    const Descriptor* found = Descriptors::get(list);
    ASSERT_TRUE(found) << list;
    EXPECT_TRUE(found->isArray());
  }
  EXPECT_EQ(Descriptors::get("UniquePtr<Vexa::Modifiers::Modifier>")->getChildType("item"),
            Modifier::getClassDescriptor());
}

// A copy owns clones of the modifiers: reading a record, or copying it twice, loses nothing.
TEST(ConnectionRecords, CopiesLeaveTheSourceItsModifiers) {
  struct Way {
    const char* name;
    void (*copy)(const SyncExchangerConnections& from, SyncExchangerConnections& to);
  } ways[] = {
      {"copy constructor", [](const SyncExchangerConnections& from, SyncExchangerConnections& to) {
         SyncExchangerConnections made(from);
         to = std::move(made);
       }},
      {"descriptor set", [](const SyncExchangerConnections& from, SyncExchangerConnections& to) {
         const Descriptor* type = SyncExchangerConnections::getClassDescriptor();
         EXPECT_EQ(type->set(Instance(&to, type), Instance(const_cast<SyncExchangerConnections*>(&from), type)),
                   STATUS_SUCCESS);
       }},
      {"list get", [](const SyncExchangerConnections& from, SyncExchangerConnections& to) {
         Records source, read;
         source.pushBackItem(from);
         EXPECT_EQ(listType()->get(Instance(&source, listType()), Instance(&read, listType())), STATUS_SUCCESS);
         ASSERT_EQ(read.getCount(), 1);
         // The list read from is still whole.
         expectOwnModifiers(source[0], from);
         to = read[0];
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    SyncExchangerConnections source = sampleRecord();
    SyncExchangerConnections first, second;
    // The destination's own definitions and modifiers go (ASan tells a leak or a double delete).
    first.inputs.pushBackItem(definition("old", "old", scale(7)));
    way.copy(source, first);
    expectOwnModifiers(first, source);
    way.copy(source, second);
    expectOwnModifiers(second, source);
    expectOwnModifiers(source, first);
  }
}

TEST(ConnectionRecords, DefinitionsCopyOnlyThroughTheirConstructor) {
  ConnectionDefinition source = definition("p", "x", scale(3));
  ConnectionDefinition copy(source);
  ASSERT_TRUE(copy.modifier && source.modifier);
  EXPECT_NE(copy.modifier.get(), source.modifier.get());
  EXPECT_EQ(static_cast<Scale*>(copy.modifier.get())->factor, 3.0);
  ConnectionDefinition none(definition("p", "x", nullptr));
  EXPECT_FALSE(none.modifier);

  // Through the descriptor another definition is refused and neither changes.
  const Descriptor* type = ConnectionDefinition::getClassDescriptor();
  ConnectionDefinition target = definition("t", "t", nullptr);
  EXPECT_EQ(type->set(Instance(&target, type), Instance(&source, type)), STATUS_FAILURE);
  EXPECT_EQ(text(target.dataInProcess), "t");
  EXPECT_FALSE(target.modifier);
  EXPECT_TRUE(source.modifier);
}

TEST(ConnectionRecords, ValueTextAppendsAndCountsOnlyTheAppendedText) {
  ConnectionDefinition d = definition("model/a", "b[0:3]", scale(2));
  String out("kept;");
  const int n = valueToString(d, out);
  const std::string all = text(out);
  ASSERT_EQ(all.substr(0, 5), "kept;");
  EXPECT_EQ(n, int(all.size()) - 5);
  String json;
  ASSERT_EQ(instanceToString(Instance(&d, d.getDescriptor()), json), STATUS_SUCCESS);
  EXPECT_EQ(all.substr(5), text(json));
  EXPECT_NE(all.find("Vexa::Modifiers::Scale"), std::string::npos);
}

TEST(ConnectionFiles, SamplesReadInBothFormats) {
  struct {
    const char* file;
    bool json;
    int inputs, outputs;
    const char* firstModifier;  // of the first definition with one
  } cases[] = {
      {"connections.vexa", false, 1, 0, "Vexa::Modifiers::Scale"},
      {"connections_dib_ios1.vexa", false, 1, 2, "Vexa::Modifiers::Saturation"},
      {"connections.json", true, 1, 1, "Vexa::Modifiers::Copy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Records* records = load(readFile(c.file), c.json);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->getCount(), 1);
    const SyncExchangerConnections& r = (*records)[0];
    EXPECT_EQ(Vexa::idCounter(r), 3);
    EXPECT_EQ(r.inputs.getCount(), c.inputs);
    EXPECT_EQ(r.outputs.getCount(), c.outputs);
    const Modifier* found = nullptr;
    for (const auto* list : {&r.inputs, &r.outputs})
      for (const ConnectionDefinition& d : *list)
        if (!found) found = d.modifier.get();
    ASSERT_TRUE(found);
    EXPECT_EQ(text(found->getDescriptor()->getClassName()), c.firstModifier);
    // What is written comes back the same, in either format.
    const std::string json = jsonOf(*records);
    for (bool asJson : {true, false}) {
      Records* again = load(asJson ? json : textFormOf(*records), asJson);
      ASSERT_TRUE(again);
      EXPECT_EQ(jsonOf(*again), json);
      release(again);
    }
    release(records);
  }
  Records* board = load(readFile("connections_dib_ios1.vexa"), false);
  ASSERT_TRUE(board);
  const SyncExchangerConnections& r = (*board)[0];
  EXPECT_EQ(text(Vexa::idAccessor(r, 2)), "Test Board");
  EXPECT_TRUE(Vexa::idAccessor(r, 3).isEmpty());
  EXPECT_FALSE(r.inputs[0].modifier);
  EXPECT_EQ(text(r.outputs[1].dataInProcess), "DriverInterface{VexaBoards;board0;Test Board}/status");
  release(board);
}

// Values the text format must quote or escape come back as they were.
TEST(ConnectionFiles, QuotedValuesRoundTrip) {
  const char* values[] = {"a=b", "x//y", "{braced}", "say \"hi\"", "back\\slash", " padded ", "DriverInterface{a;b}/c"};
  Records records;
  SyncExchangerConnections r;
  for (const char* v : values) {
    r.id.pushBackItem(v);
    r.inputs.pushBackItem(definition(v, v, nullptr));
  }
  r.id.pushBackItem("");
  records.pushBackItem(r);
  const std::string written = textFormOf(records);
  Records* back = load(written, false);
  ASSERT_TRUE(back) << written;
  ASSERT_EQ((*back)[0].id.getCount(), int(std::size(values)) + 1) << written;
  for (size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(text((*back)[0].id[Integer(i)]), values[i]) << written;
    EXPECT_EQ(text((*back)[0].inputs[Integer(i)].dataInProcess), values[i]) << written;
  }
  EXPECT_TRUE((*back)[0].id[Integer(std::size(values))].isEmpty());
  release(back);

  // Written by hand: quotes, the escapes, a blank line as an empty identifier item, a modifier
  // field left out.
  Records* hand = load(
      "VEXA-1.0 Object\n"
      "List<SyncExchangerConnections> {\n"
      "  item {\n"
      "    id {\n"
      "      subsystem\n"
      "\n"
      "      \"a=b // c\"\n"
      "    }\n"
      "    inputs {\n"
      "      item {\n"
      "        dataInProcess=\"x=1\" // a comment\n"
      "        dataInExchanger=\\x7Bq\\x22\\x5C\\x7D\n"
      "        modifier=Vexa::Modifiers::Saturation {\n"
      "          maximum=4\n"
      "        }\n"
      "      }\n"
      "    }\n"
      "    outputs {\n"
      "    }\n"
      "  }\n"
      "}\n",
      false);
  ASSERT_TRUE(hand);
  const SyncExchangerConnections& h = (*hand)[0];
  ASSERT_EQ(h.id.getCount(), 3);
  EXPECT_TRUE(h.id[1].isEmpty());
  EXPECT_EQ(text(h.id[2]), "a=b // c");
  ASSERT_EQ(h.inputs.getCount(), 1);
  EXPECT_EQ(text(h.inputs[0].dataInProcess), "x=1");
  EXPECT_EQ(text(h.inputs[0].dataInExchanger), "{q\"\\}");
  ASSERT_TRUE(h.inputs[0].modifier);
  ASSERT_EQ(h.inputs[0].modifier->getDescriptor(), Saturation::getClassDescriptor());
  EXPECT_EQ(static_cast<const Saturation*>(h.inputs[0].modifier.get())->minimum, 0.0);
  EXPECT_EQ(static_cast<const Saturation*>(h.inputs[0].modifier.get())->maximum, 4.0);
  EXPECT_TRUE(h.outputs.isEmpty());
  release(hand);
}

TEST(ConnectionFiles, RefusesDocumentsThatAreNotConnectionLists) {
  LogCapture log;
  const std::string json = readFile("connections.json");
  const std::string textSample = readFile("connections.vexa");
  auto replaced = [](std::string s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  struct {
    const char* what;
    std::string document;
    bool json;
  } cases[] = {
      {"not JSON", "[{\"version\":2},{\"List<SyncExchangerConnections>\":[{\"item\":{", true},
      {"not text", "VEXA-1.0 Object\nList<SyncExchangerConnections> {\n  item {\n", false},
      {"another top type", "[{\"version\":2},{\"StepTimings\":{\"stepTime\":5}}]", true},
      {"a list of another type", "[{\"version\":2},{\"List<String>\":[\"a\"]}]", true},
      {"a configuration as modifier", replaced(json, "Vexa::Modifiers::Copy", "Vexa::SyncExchangerConfig"), true},
      {"an object as modifier", replaced(json, "Vexa::Modifiers::Copy", "Object"), true},
      {"a record as modifier", replaced(json, "Vexa::Modifiers::Copy", "ConnectionDefinition"), true},
      {"an unknown class as modifier", replaced(json, "Vexa::Modifiers::Copy", "Vexa::Modifiers::Nothing"), true},
      {"a configuration as modifier, text",
       replaced(textSample, "Vexa::Modifiers::Scale", "Vexa::SyncExchangerConfig"), false},
      {"an object as modifier, text", replaced(textSample, "Vexa::Modifiers::Scale", "Object"), false},
  };
  for (const auto& c : cases) {
    Records* records = load(c.document, c.json);
    EXPECT_EQ(records, nullptr) << c.what;
    if (records) release(records);
  }
}

// Every cut of every sample, and seeded mutations of them, are refused or read cleanly: a read
// result writes itself out and reads back the same.
TEST(ConnectionFiles, CutsAndMutationsAreRefusedOrReadCleanly) {
  LogCapture log;
  auto readsCleanly = [](const std::string& document, bool json) {
    Records* records = load(document, json);
    if (!records) return;
    const std::string written = jsonOf(*records);
    Records* again = load(written, true);
    EXPECT_TRUE(again) << written;
    if (again) {
      EXPECT_EQ(jsonOf(*again), written);
      release(again);
    }
    release(records);
  };
  std::mt19937 random(20261218);
  const char pieces[][4] = {"{", "}", "=", "\"", "\\", "//", "\n", "[", "]", ",", ":", " ", "\\x", "0"};
  for (const char* file : {"connections.vexa", "connections_dib_ios1.vexa", "connections.json"}) {
    SCOPED_TRACE(file);
    const std::string sample = readFile(file);
    ASSERT_FALSE(sample.empty());
    const bool json = std::string(file).ends_with(".json");
    for (size_t n = 0; n <= sample.size(); ++n) readsCleanly(sample.substr(0, n), json);
    for (int round = 0; round < 1500; ++round) {
      std::string mutated = sample;
      const int edits = 1 + int(random() % 4);
      for (int e = 0; e < edits; ++e) {
        const size_t at = random() % (mutated.size() + 1);
        switch (random() % 4) {
          case 0:
            if (at < mutated.size()) mutated.erase(at, 1 + random() % 8);
            break;
          case 1:
            mutated.insert(at, pieces[random() % std::size(pieces)]);
            break;
          case 2:
            if (at < mutated.size()) mutated[at] = char(random() % 256);
            break;
          default:
            if (at < mutated.size()) mutated.insert(at, mutated.substr(at, random() % 32));
        }
      }
      readsCleanly(mutated, json);
    }
  }
}

}  // namespace
