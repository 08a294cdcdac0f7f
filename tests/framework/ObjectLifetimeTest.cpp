// Who owns the objects a document makes and replaces, and the shape of the tree the
// documents and the setters may give it: an object replaced by the "create" command goes,
// a failed load leaves nothing registered, a wrapper releases what its object links to, and
// no path makes an object its own ancestor.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "framework/LogCapture.h"
#include "framework/ScratchDir.h"
#include "framework/object/RootObjects.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/JsonDecoder.h"
#include "framework/serialization/ObjectLoader.h"
#include "framework/serialization/SerializableInstance.h"
#include "system/core/Commands.h"
#include "system/io/Stream.h"

namespace {

// An object of the tree that counts the live instances of its class.
class Counted : public Object {
 public:
  Counted() { ++live; }
  Counted(const Counted& other) : Object(other), label(other.label), level(other.level) { ++live; }
  Counted& operator=(const Counted&) = default;
  ~Counted() override { --live; }
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  String label;
  I32 level = 0;
  Link<Object> peer;
  static inline int live = 0;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Counted, Object>::build("Lifetime::Counted", [](auto& b) {
      b.field("label", &Counted::label);
      b.field("level", &Counted::level);
      b.field("peer", &Counted::peer);
    });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
};

List<String> words(std::initializer_list<std::string> items) {
  List<String> out;
  for (const std::string& w : items) out.pushBackItem(String(w.c_str()));
  return out;
}

std::string run(std::initializer_list<std::string> items, Status& status) {
  String reply;
  status = Commands::run(words(items), reply);
  return std::string(reply.get(), size_t(reply.getCount()));
}

std::string counted(const std::string& fields) { return "{\"Lifetime::Counted\":{" + fields + "}}"; }

// Walks up from object and says whether the walk ends (a cycle never does).
bool chainEnds(const Object* object) {
  for (int steps = 0; object; object = object->getParent())
    if (++steps > 64) return false;
  return true;
}

// A root "r" with x under it and y under x; everything registered goes at the end.
struct Family {
  RootObjects root{"r"};
  Counted* x;
  Counted* y;
  Family() {
    x = root.createChildObject<Counted>(Name("x"));
    y = x->createChildObject<Counted>(Name("y"));
  }
  ~Family() { root.deleteAllObjects(); }
};

// ---- replacing by "create"

TEST(CreateCommand, AReplacedObjectIsReleasedAndItsLinksFollowTheNewOne) {
  ASSERT_EQ(Counted::live, 0);
  {
    RootObjects root("r");
    Counted* watcher = root.createChildObject<Counted>(Name("watcher"));
    Status status;
    std::string big(1 << 16, 'L');
    ASSERT_EQ(run({"create", "r", "json", counted("\"name\":\"x\",\"level\":\"0\"")}, status), "r/x");
    ASSERT_EQ(status, STATUS_SUCCESS);
    watcher->peer = root.getObject(Name("r/x"));
    for (int round = 1; round <= 20; ++round) {
      std::string doc = counted("\"name\":\"x\",\"level\":\"" + std::to_string(round) + "\",\"label\":\"" + big + "\"");
      EXPECT_EQ(run({"create", "r", "json", doc}, status), "r/x");
      EXPECT_EQ(status, STATUS_SUCCESS);
      // The watcher and the new x: the one replaced is gone.
      EXPECT_EQ(Counted::live, 2) << round;
    }
    const auto* x = static_cast<const Counted*>(root.getObject(Name("r/x")));
    ASSERT_TRUE(x);
    EXPECT_EQ(x->level, 20);
    EXPECT_EQ(watcher->peer.get(), x);

    // A replacement that fails keeps the object it would have replaced, named and linked.
    std::string bad = "{\"Lifetime::Counted\":{\"name\":\"x\",\"label\":\"new\",\"level\":\\}}";
    EXPECT_EQ(run({"create", "r", "json", bad}, status), "failed to create object from \"" + bad + "\"\n");
    EXPECT_EQ(status, STATUS_FAILURE);
    EXPECT_EQ(root.getObject(Name("r/x")), x);
    EXPECT_EQ(watcher->peer.get(), x);
    EXPECT_EQ(x->level, 20);
    EXPECT_EQ(Counted::live, 2);
    root.deleteAllObjects();
  }
  EXPECT_EQ(Counted::live, 0);
}

// A document cut short is a failed create: the reply says so and the object it began is not
// left in the tree.
TEST(CreateCommand, ADocumentCutShortCreatesNothing) {
  ASSERT_EQ(Counted::live, 0);
  LogCapture quiet;
  const std::string text = "VEXA-1.0 Object\nLifetime::Counted {\n  name=hb\n  label=\"a b\"\n  level=1\n}";
  struct Case {
    const char* format;
    std::string doc;
  } cases[] = {
      {"json", counted("\"name\":\"hb\",\"level\":\"1\"").substr(0, 40)},
      // The body closed, the version-2 wrapper not.
      {"json", "[{\"version\":2}," + counted("\"name\":\"hb\",\"level\":\"1\"")},
      // Inside a quoted value.
      {"json", counted("\"name\":\"hb\",\"label\":\"a b\"").substr(0, 44)},
      {"text", text.substr(0, text.size() - 1)},
      {"text", text.substr(0, text.find("a b") + 1)},
  };
  for (const Case& c : cases) {
    RootObjects root("r");
    Status status;
    EXPECT_EQ(run({"create", "r", c.format, c.doc}, status), "failed to create object from \"" + c.doc + "\"\n")
        << c.doc;
    EXPECT_EQ(status, STATUS_FAILURE) << c.doc;
    EXPECT_EQ(root.getObject(Name("r/hb")), nullptr) << c.doc;
    EXPECT_EQ(Counted::live, 0) << c.doc;
    root.deleteAllObjects();
  }
  // The whole documents create the object.
  for (auto [format, doc] : {std::pair{"json", counted("\"name\":\"hb\",\"level\":\"1\"")}, std::pair{"text", text}}) {
    RootObjects root("r");
    Status status;
    EXPECT_EQ(run({"create", "r", format, doc}, status), "r/hb") << doc;
    EXPECT_EQ(status, STATUS_SUCCESS);
    root.deleteAllObjects();
  }
  EXPECT_EQ(Counted::live, 0);
}

// ---- failed loads under a caller's context

TEST(FailedLoad, LeavesNothingItMadeRegistered) {
  ASSERT_EQ(Counted::live, 0);
  // A document with a bad token after the name, one whose second object names an unknown
  // type, and one cut short after its last member.
  const std::string docs[] = {
      "{\"Lifetime::Counted\":{\"name\":\"hb\",\"level\":\\}}",
      "{\"Lifetime::Counted\":{\"name\":\"hb\",\"level\":\"1\"",
      "[{\"version\":2},{\"Lifetime::Counted\":{\"name\":\"hb\",\"peer\":\"hc\"},"
      "\"Lifetime::Counted\":{\"name\":\"hc\",\"peer\":{\"NoSuchType\":{}}}}]",
  };
  const std::function<bool(RootObjects&, const std::string&)> paths[] = {
      [](RootObjects&, const std::string& doc) {
        Status status;
        run({"create", "r", "json", doc}, status);
        return status == STATUS_SUCCESS;
      },
      [](RootObjects& root, const std::string& doc) {
        String text(doc.c_str());
        StringStream stream(&text, 1024);
        Context context(&root);
        return ObjectLoader::loadWithFormat<StreamProvider*>(&stream, "json", &context) != nullptr;
      },
      [](RootObjects& root, const std::string& doc) {
        String text(doc.c_str());
        StringStream stream(&text, 1024);
        Context context(&root);
        return InstanceLoader<Object>::loadFromStream<JsonDecoder>(&stream, context) != nullptr;
      },
  };
  for (size_t p = 0; p < std::size(paths); ++p)
    for (const std::string& doc : docs) {
      RootObjects root("r");
      Counted* before = root.createChildObject<Counted>(Name("before"));
      EXPECT_FALSE(paths[p](root, doc)) << p << " " << doc;
      EXPECT_EQ(root.getObject(Name("r/hb")), nullptr) << p << " " << doc;
      EXPECT_EQ(root.getObject(Name("r/hc")), nullptr) << p << " " << doc;
      EXPECT_EQ(root.getObject(Name("r/before")), before);
      EXPECT_EQ(Counted::live, 1) << p << " " << doc;
      root.deleteAllObjects();
    }
  EXPECT_EQ(Counted::live, 0);
}

// ---- the wrapper of one object

TEST(SerializableInstanceText, TheObjectsTheHeldObjectLinksToGoWithTheWrapper) {
  ASSERT_EQ(Counted::live, 0);
  const Descriptor* type = SerializableInstance::getClassDescriptor();
  struct Case {
    std::string text;
    int made;
  } cases[] = {
      // A link to an object the document defines inside the link.
      {counted("\"name\":\"A\",\"peer\":" + counted("\"name\":\"B\"")), 2},
      // A link by name to a later top-level object, which links on to a third.
      {"[{\"version\":2},{\"Lifetime::Counted\":{\"name\":\"A\",\"peer\":\"B\"},"
       "\"Lifetime::Counted\":{\"name\":\"B\",\"peer\":\"C\"},\"Lifetime::Counted\":{\"name\":\"C\"}}]",
       3},
      // Two objects that link to each other beside the held one.
      {"[{\"version\":2},{\"Lifetime::Counted\":{\"name\":\"A\",\"peer\":\"B\"},"
       "\"Lifetime::Counted\":{\"name\":\"B\",\"peer\":\"A\"}}]",
       2},
  };
  for (const Case& c : cases) {
    {
      SerializableInstance wrapper;
      String text(c.text.c_str());
      ASSERT_EQ(type->set(Instance(&wrapper, type), Instance(&text, getStringDescriptor())), STATUS_SUCCESS) << c.text;
      ASSERT_TRUE(wrapper.object);
      EXPECT_EQ(wrapper.object->getName(), Name("A"));
      const auto* peer = static_cast<const Counted*>(static_cast<Counted*>(wrapper.object)->peer.get());
      ASSERT_TRUE(peer) << c.text;
      EXPECT_EQ(peer->getName(), Name("B"));
      EXPECT_EQ(Counted::live, c.made) << c.text;
      // Set again: the first object and what it linked to are released.
      ASSERT_EQ(type->set(Instance(&wrapper, type), Instance(&text, getStringDescriptor())), STATUS_SUCCESS);
      EXPECT_EQ(Counted::live, c.made) << c.text;
    }
    EXPECT_EQ(Counted::live, 0) << c.text;
  }
}

// ---- cycles of parents

TEST(ParentLinks, NoSetterMakesAnObjectItsOwnAncestor) {
  ASSERT_EQ(Counted::live, 0);
  LogCapture log(Log::WARNING | Log::ERROR);
  struct Case {
    const char* what;
    // Tries to make x's parent x itself or y, its child; returns the status it got.
    std::function<Status(Family&)> attempt;
    // The parent x keeps after the refusal.
    std::function<const Object*(Family&)> parentAfter;
  };
  auto root = [](Family& f) -> const Object* { return &f.root; };
  auto none = [](Family&) -> const Object* { return nullptr; };
  Case cases[] = {
      {"assignment, self", [](Family& f) { f.x->parent = f.x; return STATUS_SUCCESS; }, root},
      {"assignment, child", [](Family& f) { f.x->parent = f.y; return STATUS_SUCCESS; }, root},
      {"assignment, grandchild",
       [](Family& f) {
         Counted* z = f.y->createChildObject<Counted>(Name("z"));
         f.x->parent = z;
         return STATUS_SUCCESS;
       },
       root},
      {"addToRoot, self", [](Family& f) { return f.x->addToRoot(f.x, Name("x")); }, root},
      {"addToRoot, child", [](Family& f) { return f.x->addToRoot(f.y, Name("x")); }, root},
      {"addChildObjectImpl, child",
       [](Family& f) {
         f.y->addChildObjectImpl(f.x, Name("x"));
         return STATUS_SUCCESS;
       },
       root},
      {"reflected field, child",
       [](Family& f) {
         const Field* field = Object::getClassDescriptor()->getField("parent");
         return field->setInstance(Instance(f.x, f.x->getDescriptor()), Instance(f.y, f.y->getDescriptor()));
       },
       root},
      {"set command, self",
       [](Family&) {
         Status status;
         run({"set", "r/x", "parent", "r/x"}, status);
         return status;
       },
       root},
      {"set command, child",
       [](Family&) {
         Status status;
         run({"set", "r/x", "parent", "r/x/y"}, status);
         return status;
       },
       root},
      // A parent that was a placeholder, resolved by a child of x entered under its name.
      {"placeholder resolved to a child",
       [](Family& f) {
         PlaceHolder* standIn = f.root.createChildObject<PlaceHolder>(Name("later"));
         f.x->parent = standIn;
         // Under a parent that reads null x has no root: the child is entered by hand.
         Counted* later = f.y->createChildObject<Counted>(Name("@r/later"));
         f.root.addObject(later);
         EXPECT_EQ(f.root.getObject(Name("r/later")), later);
         f.root.deleteObject(standIn);
         return STATUS_SUCCESS;
       },
       none},
      // A document that puts a new object in x's parent link, naming x as its own parent.
      {"create into the parent link",
       [](Family&) {
         Status status;
         run({"create", "r/x", "parent", "json", counted("\"name\":\"w\",\"parent\":\"r/x\"")}, status);
         return status;
       },
       root},
  };
  for (const Case& c : cases) {
    Family f;
    c.attempt(f);
    EXPECT_TRUE(chainEnds(f.x)) << c.what;
    EXPECT_EQ(f.x->getParent(), c.parentAfter(f)) << c.what;
    EXPECT_EQ(f.y->getParent(), f.x) << c.what;
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(ParentLinks, ADocumentNamingACycleLoadsNothing) {
  ASSERT_EQ(Counted::live, 0);
  LogCapture log(Log::WARNING | Log::ERROR);
  ScratchDir dir;
  struct Case {
    const char* what;
    const char* format;
    std::string doc;
  } cases[] = {
      {"json, self", "json", counted("\"name\":\"X\",\"parent\":\"X\"")},
      {"json, child", "json", counted("\"name\":\"X\",\"parent\":" + counted("\"name\":\"Y\",\"parent\":\"X\""))},
      {"text, self", "text", "VEXA-1.0 Object\nLifetime::Counted {\n  name=X\n  parent=X\n}\n"},
      {"text, child", "text",
       "VEXA-1.0 Object\nLifetime::Counted {\n  name=X\n  parent {\n    Lifetime::Counted {\n      name=Y\n"
       "      parent=X\n    }\n  }\n}\n"},
  };
  for (const Case& c : cases) {
    // Under a caller's root, by the command.
    {
      RootObjects root("r");
      Status status;
      run({"create", "r", c.format, c.doc}, status);
      EXPECT_EQ(status, STATUS_FAILURE) << c.what;
      EXPECT_EQ(root.getObject(Name("r/X")), nullptr) << c.what;
      EXPECT_EQ(root.getObject(Name("r/X/Y")), nullptr) << c.what;
      EXPECT_EQ(Counted::live, 0) << c.what;
      root.deleteAllObjects();
    }
    // Without a context, from a stream and from a file.
    {
      String text(c.doc.c_str());
      StringStream stream(&text, 1024);
      EXPECT_EQ(ObjectLoader::loadWithFormat<StreamProvider*>(&stream, c.format), nullptr) << c.what;
      EXPECT_EQ(Counted::live, 0) << c.what;
    }
    if (std::string(c.format) == "text") {
      std::string path = dir / "cycle.vexa";
      std::ofstream(path, std::ios::binary) << c.doc;
      EXPECT_EQ(ObjectLoader::loadFromFile<Counted>(Path(path.c_str())), nullptr) << c.what;
      EXPECT_EQ(Counted::live, 0) << c.what;
    } else {
      SerializableInstance wrapper;
      const Descriptor* type = SerializableInstance::getClassDescriptor();
      String text(c.doc.c_str());
      EXPECT_EQ(type->set(Instance(&wrapper, type), Instance(&text, getStringDescriptor())), STATUS_FAILURE) << c.what;
      EXPECT_EQ(wrapper.object, nullptr);
      EXPECT_EQ(Counted::live, 0) << c.what;
    }
  }
  EXPECT_GE(log.count("cannot take"), 1);
}

}  // namespace
