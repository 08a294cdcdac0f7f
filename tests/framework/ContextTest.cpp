#include <gtest/gtest.h>

#include "framework/object/Context.h"
#include "framework/object/Objects.h"

namespace {

TEST(Context, PrefixFollowsParentAndGroupName) {
  Object parent(String("a/b"));
  struct Case {
    const Object* parent;
    const char* name;
    const char* prefix;
  } cases[] = {{&parent, "c", "a/b/c/"}, {&parent, "", "a/b/"}, {nullptr, "x", "x/"}, {nullptr, "", ""}};
  for (const Case& c : cases) {
    Context context;
    context.set(c.parent, c.name);
    EXPECT_EQ(context.getPrefix().toString(), String(c.prefix)) << c.name;
  }
  Context context;
  context.set(&parent, "c");
  context.setParent(&parent);  // clears the group name
  EXPECT_EQ(context.getName(), String());
  EXPECT_EQ(context.getPrefix().toString(), String("a/b/"));
}

TEST(Context, StoredNamesBecomeAbsoluteAndFullNamesRelative) {
  Object parent(String("a/b"));
  Context context;
  context.set(&parent, "c");
  struct Case {
    const char* stored;
    const char* absolute;
  } loading[] = {{"x", "a/b/c/x"},   {"/x", "a/b/c/x"}, {"@x", "x"},   {"a/b/c/x", "a/b/c/x"},
                 {"h:80/x", "h:80/x"}, {"", "a/b"},       {"///", "a/b"}};
  for (const Case& c : loading)
    EXPECT_EQ(context.getObjectName(Name(c.stored)).toString(), String(c.absolute)) << c.stored;

  struct Rel {
    const char* full;
    const char* stored;
  } saving[] = {{"a/b/c/x", "x"}, {"a/b/c", "/"}, {"other/y", "other/y"}};
  for (const Rel& r : saving)
    EXPECT_EQ(context.getRelativeName(Name(r.full)).toString(), String(r.stored)) << r.full;

  Context orphan;
  EXPECT_EQ(orphan.getObjectName(Name("")).toString(), String());
  EXPECT_EQ(orphan.getObjectName(Name("x")).toString(), String("x"));
  EXPECT_EQ(orphan.getRelativeName(Name("a/b")).toString(), String("a/b"));
}

TEST(Context, ADeletedParentIsForgotten) {
  Objects root("r");
  auto* group = new Object();
  group->addToRoot(&root, Name("g"));
  auto* item = new Object();
  item->addToRoot(group, Name("x"));
  Context context(group);
  EXPECT_EQ(context.getObject(Name("x")), item);
  EXPECT_EQ(context.getObject(Name("@r/g/x")), item);
  root.deleteObject(group);
  EXPECT_EQ(context.getParent(), nullptr);
  EXPECT_EQ(context.getObject(Name("x")), nullptr);
  EXPECT_EQ(context.getObjectName(Name("")).toString(), String());  // the prefix stays, the parent is gone
  EXPECT_EQ(context.getObjectName(Name("x")).toString(), String("r/g/x"));
  root.deleteAllObjects();
}

TEST(Context, MissingDescriptorCallback) {
  Context context;
  const Descriptor* d = reinterpret_cast<const Descriptor*>(&context);
  EXPECT_EQ(context.onMissingDescriptor("T", d), STATUS_FAILURE);
  EXPECT_EQ(d, reinterpret_cast<const Descriptor*>(&context));
  context.register_descriptor_callback([](const String&, const Descriptor*& out) {
    out = nullptr;
    return STATUS_SUCCESS;
  });
  EXPECT_EQ(context.onMissingDescriptor("T", d), STATUS_SUCCESS);
  EXPECT_EQ(d, nullptr);
}

TEST(AutoName, TemporaryNamesCountAndPermanentOnesCarryAGuid) {
  String first = AutoName::getTemporaryName();
  String second = AutoName::getTemporaryName();
  unsigned a = 0, b = 0;
  ASSERT_EQ(std::sscanf(first.get(), "_%u_", &a), 1);
  ASSERT_EQ(std::sscanf(second.get(), "_%u_", &b), 1);
  EXPECT_GE(a, 1u);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(Globals::getInstance()->get("autoName"), autoName().get());

  String p1 = AutoName::getPermanentName("src_"), p2 = AutoName::getPermanentName("src_");
  EXPECT_TRUE(p1.beginsWith("src_"));
  EXPECT_EQ(p1.getCount(), 4 + 36);
  EXPECT_NE(p1, p2);
}

}  // namespace
