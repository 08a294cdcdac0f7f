// The XML export's shapes: elements closed in place, lists, links, the document header and
// the unindented form.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "framework/object/Object.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "framework/serialization/Serializer.h"
#include "system/io/Stream.h"

namespace {

struct Rack {
  String label;
  I32 slots = 4;
  List<String> tags;
  List<Link<Object> > links;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Rack>::build("XmlTest::Rack", [](auto& b) {
      b.field("label", &Rack::label);
      b.field("slots", &Rack::slots);
      b.field("tags", &Rack::tags);
      b.field("links", &Rack::links);
    });
  }
};

std::string xml(const Instance& instance, Serializer::Indentation::Type indentation,
                Serializer::FormatHeader::Type header = Serializer::FormatHeader::NONE) {
  Serializer serializer;
  serializer.setFormat(Serializer::Format::XML);
  serializer.setLinkedObjects(Serializer::LinkedObjects::DONT_EXPORT);
  serializer.setNewLine(Serializer::NewLine::LINUX);
  serializer.setIndentation(indentation);
  serializer.setFormatHeader(header);
  MemoryStream stream;
  EXPECT_EQ(serializer.save(instance, static_cast<StreamProvider*>(&stream), nullptr), STATUS_SUCCESS);
  return std::string(stream.getData().getBegin(), size_t(stream.getData().getCount()));
}

TEST(XmlEncoder, DocumentShapes) {
  Object a("A"), b("B");
  Rack empty;
  empty.label = "r";
  Rack full;
  full.label = "r";
  full.tags.pushBackItem("x");
  full.links.pushBackItem(&a);
  full.links.pushBackItem(&b);
  F64 single = 2.5;
  const auto full_ = Serializer::Indentation::FULL;
  const auto none = Serializer::Indentation::NONE;
  struct Case {
    const char* what;
    Instance instance;
    Serializer::Indentation::Type indentation;
    Serializer::FormatHeader::Type header;
    const char* expected;
  } cases[] = {
      {"scalars and empty lists close in place", Instance(&empty, Rack::getClassDescriptor()), full_,
       Serializer::FormatHeader::NONE,
       "<?xml version=\"1.0\"?>\n<objects>\n  <XmlTest::Rack label=\"r\" slots=\"4\">\n    <links />\n"
       "    <tags />\n  </XmlTest::Rack>\n</objects>"},
      {"a list of links: one element per item", Instance(&full, Rack::getClassDescriptor()), full_,
       Serializer::FormatHeader::NONE,
       "<?xml version=\"1.0\"?>\n<objects>\n  <XmlTest::Rack label=\"r\" slots=\"4\">\n    <links>\n"
       "      <item link=\"A\" />\n      <item link=\"B\" />\n    </links>\n    <tags>\n"
       "      <item value=\"x\" />\n    </tags>\n  </XmlTest::Rack>\n</objects>"},
      {"unindented", Instance(&full, Rack::getClassDescriptor()), none, Serializer::FormatHeader::NONE,
       "<?xml version=\"1.0\"?><objects><XmlTest::Rack label=\"r\" slots=\"4\"><links><item link=\"A\"/>"
       "<item link=\"B\"/></links><tags><item value=\"x\"/></tags></XmlTest::Rack></objects>"},
      {"a single value has no element", Instance(&single, DescriptorHelper<F64>::getDescriptor()), full_,
       Serializer::FormatHeader::NONE, "<?xml version=\"1.0\"?>\n<objects>\n</objects>"},
      {"inline header", Instance(&single, DescriptorHelper<F64>::getDescriptor()), full_,
       Serializer::FormatHeader::INLINE, "xml:<?xml version=\"1.0\"?>\n<objects>\n</objects>"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml(c.instance, c.indentation, c.header), c.expected) << c.what;
}

}  // namespace
