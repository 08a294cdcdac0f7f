// Groups of objects read from a document into a tree that already holds objects: the names
// they get under the final parent, clashes made unique, placeholders resolved against the
// tree in both directions, copies of objects that live elsewhere, and the listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/LogCapture.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "framework/serialization/ObjectLoader.h"
#include "infrastructure/ImportContext.h"
#include "system/io/Stream.h"

namespace {

class Piece : public Object {
 public:
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Piece, Object>::build("ImportPiece", [](auto& b) { b.field("peer", &Piece::peer); });
  }
  static inline bool registrator = getClassDescriptor() != nullptr;
  Link<Object> peer;
};

// One imported object: its name in the document and, when not empty, the name it links to.
struct Entry {
  Entry(const char* name, const char* peer = "") : name(name), peer(peer) {}
  std::string name;
  std::string peer;
};

std::string documentOf(const std::vector<Entry>& entries) {
  std::string doc = "[{\"version\":2},{";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) doc += ",";
    doc += "\"ImportPiece\":{\"name\":\"" + entries[i].name + "\"";
    if (!entries[i].peer.empty()) doc += ",\"peer\":\"" + entries[i].peer + "\"";
    doc += "}";
  }
  return doc + "}]";
}

std::string text(const Name& name) { return name.toString().get(); }

// The tree "r" with the final parent "r/fp" and plain objects under the names in existing.
struct Tree {
  explicit Tree(const std::vector<std::string>& existing = {}) {
    finalParent = root.createChildObject<Piece>(Name("fp"));
    for (const std::string& name : existing) root.createChildObject<Piece>(Name(name.c_str()));
  }
  ~Tree() { root.deleteAllObjects(); }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  Object* find(const std::string& name) const { return const_cast<Object*>(root.getObject(Name(name.c_str()))); }

  Objects root{"r"};
  Object* finalParent = nullptr;
};

// Notes what the loader collected, by the names the objects had in the document, before
// they are placed.
struct Recorder : ImportContext {
  using ImportContext::ImportContext;
  void onAllObjectsDeserialized() override {
    for (const auto& entry : items.getItems().getEntries())
      if (entry.getTarget()) loaded.push_back({text(entry.getTarget()->getName()), entry.getTarget()});
    ImportContext::onAllObjectsDeserialized();
  }
  Object* get(const std::string& name) const {
    for (auto& [n, object] : loaded)
      if (n == name) return object;
    return nullptr;
  }
  std::vector<std::pair<std::string, Object*>> loaded;
};

// Reads the document of entries through context; the first object read.
Object* import(ImportContext& context, const std::vector<Entry>& entries) {
  std::string doc = documentOf(entries);
  String source(doc.data(), int(doc.size()));
  StringStream stream(&source, 1024);
  Object* first = ObjectLoader::loadWithFormat<StreamProvider*>(&stream, "json", &context);
  EXPECT_TRUE(first) << doc;
  return first;
}

// base with the copy suffix "_c" appended n times.
std::string copies(const std::string& base, int n) {
  std::string name = base;
  for (int i = 0; i < n; ++i) name += "_c";
  return name;
}

std::vector<std::string> takenUpTo(int n) {
  std::vector<std::string> names;
  for (int i = 0; i <= n; ++i) names.push_back(copies("fp/imp", i));
  return names;
}

TEST(ImportContext, NamesUnderTheFinalParent) {
  struct Case {
    const char* title;
    std::vector<std::string> existing;
    const char* newName;
    const char* oldTopName;
    std::vector<Entry> document;
    std::vector<std::string> placed;  // the document's objects, in its order
    const char* oldTopNameAfter;
    bool replaced;
    bool lastRegistered;  // whether the registry finds the last object under its name
  } cases[] = {
      {"local names go under the final parent", {}, "", "", {{"imp"}, {"imp/a"}}, {"r/fp/imp", "r/fp/imp/a"}, "imp",
       false, true},
      {"the top name, taken from the first object, is replaced",
       {},
       "new",
       "",
       {{"imp"}, {"imp/a"}},
       {"r/fp/new", "r/fp/new/a"},
       "imp",
       true,
       true},
      {"a new name equal to the top name replaces nothing",
       {},
       "imp",
       "",
       {{"imp"}, {"imp/a"}},
       {"r/fp/imp", "r/fp/imp/a"},
       "imp",
       false,
       true},
      {"a given top name counts as replaced even where absent",
       {},
       "new",
       "zzz",
       {{"imp"}, {"imp/a"}},
       {"r/fp/imp", "r/fp/imp/a"},
       "zzz",
       true,
       true},
      {"a clash takes the suffix once",
       {"fp/imp"},
       "",
       "",
       {{"imp/a"}, {"imp"}},
       {"r/fp/imp/a", "r/fp/imp_c"},
       "imp/a",
       false,
       true},
      {"a taken first copy takes the suffix twice",
       {"fp/imp", "fp/imp_c"},
       "",
       "",
       {{"imp"}},
       {"r/fp/imp_c_c"},
       "imp",
       false,
       true},
      {"the tenth suffix, when free, is taken",
       takenUpTo(9),
       "",
       "",
       {{"imp"}},
       {"r/" + copies("fp/imp", 10)},
       "imp",
       false,
       true},
      {"after ten suffixes the name is used though taken",
       takenUpTo(10),
       "",
       "",
       {{"imp"}},
       {"r/" + copies("fp/imp", 10)},
       "imp",
       false,
       false},
      {"a host-qualified name keeps its text", {}, "new", "", {{"h:80/r/q"}}, {"h:80/r/q"}, "h:80/r/q", false, true},
      {"a host-qualified clash inside the final parent's path takes the suffix",
       {"fp/y"},
       "",
       "",
       {{"h:80/r/fp/y"}},
       {"h:80/r/fp/y_c"},
       "h:80/r/fp/y",
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Tree tree(c.existing);
    Recorder context(tree.finalParent);
    context.copyAppendix = "_c";
    context.newName = c.newName;
    context.oldTopName = c.oldTopName;
    import(context, c.document);

    ASSERT_EQ(context.loaded.size(), c.document.size());
    for (size_t i = 0; i < c.document.size(); ++i) {
      Object* object = context.get(c.document[i].name);
      ASSERT_TRUE(object) << c.document[i].name;
      EXPECT_EQ(text(object->getName()), c.placed[i]);
      EXPECT_EQ(object->getParent(), tree.finalParent);
    }
    Object* last = context.get(c.document.back().name);
    EXPECT_EQ(tree.find(c.placed.back()) == last, c.lastRegistered);
    EXPECT_EQ(std::string(context.oldTopName.get()), c.oldTopNameAfter);
    EXPECT_EQ(context.topNameReplaced, c.replaced);
    // The registry forgot the group; nothing in it was deleted.
    EXPECT_EQ(context.items.getItems().getCount(), 0);
    // The one that could not take its name belongs to nobody's registry.
    if (!c.lastRegistered) delete last;
  }
}

TEST(ImportContext, PlaceholdersResolveBothWaysAndCopiesOfObjectsElsewhereGiveWay) {
  Tree tree({"fp/shared", "other/x", "keeper"});
  // An object of the tree waits, through a placeholder, for the imported "imp/c".
  auto* waiting = new PlaceHolder();
  waiting->addToRoot(&tree.root, Name("fp/imp/c"));
  auto* keeper = static_cast<Piece*>(tree.find("r/keeper"));
  keeper->peer.set(waiting);
  ASSERT_EQ(keeper->peer.get(), nullptr);

  Recorder context(tree.finalParent);
  context.copyAppendix = "_c";
  Object* imp = import(context, {{"imp", "shared"},
                                 {"imp/b", "h:80/r/other/x"},
                                 {"h:80/r/other/x"},
                                 {"imp/c"}});
  ASSERT_TRUE(imp);
  // The imported placeholder "shared" stands for the object already at r/fp/shared.
  EXPECT_EQ(static_cast<Piece*>(imp)->peer.get(), tree.find("r/fp/shared"));
  EXPECT_EQ(text(imp->getName()), "r/fp/imp");
  // The copy of r/other/x, outside the final parent, gives way to the existing object.
  auto* b = static_cast<Piece*>(context.get("imp/b"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->peer.get(), tree.find("r/other/x"));
  EXPECT_EQ(text(b->peer.get()->getName()), "r/other/x");
  EXPECT_EQ(tree.find("r/other/x")->getParent(), &tree.root);
  // The existing placeholder hands its links and its name to the imported object.
  Object* c = context.get("imp/c");
  ASSERT_TRUE(c);
  EXPECT_EQ(keeper->peer.get(), c);
  EXPECT_EQ(tree.find("r/fp/imp/c"), c);
  EXPECT_EQ(text(c->getName()), "r/fp/imp/c");
  delete waiting;
}

TEST(ImportContext, AnObjectWithAParentKeepsItAndOnlyTakesTheName) {
  Tree tree;
  ImportContext context(tree.finalParent);
  auto* owned = new Piece();
  owned->setName(Name("imp/k"));
  context.items.addObject(owned);
  owned->parent = &tree.root;
  auto* loose = new Piece();
  loose->setName(Name("imp/l"));
  context.items.addObject(loose);

  context.onAllObjectsDeserialized();
  EXPECT_EQ(owned->getParent(), &tree.root);
  EXPECT_EQ(text(owned->getName()), "r/fp/imp/k");
  EXPECT_EQ(tree.find("r/fp/imp/k"), owned);
  EXPECT_EQ(loose->getParent(), tree.finalParent);
  EXPECT_EQ(tree.find("r/fp/imp/l"), loose);
  EXPECT_EQ(context.items.getItems().getCount(), 0);

  // With nothing collected only the registry is cleared: the top name stays as given.
  ImportContext empty(tree.finalParent);
  empty.oldTopName = "kept";
  empty.onAllObjectsDeserialized();
  EXPECT_EQ(empty.oldTopName, String("kept"));
}

TEST(ImportContext, WithoutAFinalParentNothingMovesAndTheListingShowsPlaceholders) {
  LogCapture log(Log::DEBUG);
  ImportContext context;
  context.newName = "new";
  Object* imp = import(context, {{"imp", "missing"}});
  ASSERT_TRUE(imp);
  EXPECT_EQ(text(imp->getName()), "imp");
  EXPECT_EQ(imp->getParent(), &context.items);
  EXPECT_EQ(context.items.getItems().getCount(), 2);
  EXPECT_TRUE(context.oldTopName.isEmpty());
  EXPECT_FALSE(context.topNameReplaced);

  log.lines.clear();
  context.print();
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"Registered objects:\n", "  - imp \n", "  - missing  [placeholder]\n"}));
  // A registry's clean-up passes placeholders by.
  Object* missing = const_cast<Object*>(context.items.getObject(Name("missing")));
  ASSERT_TRUE(missing && missing->isPlaceHolder());
  context.items.deleteAllObjects();
  delete missing;
}

}  // namespace
