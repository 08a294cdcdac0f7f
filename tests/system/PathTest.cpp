// Paths as the settings use them: environment variables expanded, relative paths made
// absolute, and the canonical text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "system/core/Posix.h"
#include "system/text/Path.h"

namespace {

TEST(PathText, ExpandEnvVars) {
  setenv("VX_PATH_TEST_A", "/srv/a", 1);
  unsetenv("VX_PATH_TEST_UNSET");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"$VX_PATH_TEST_A/lib", "/srv/a/lib"},
      {"${VX_PATH_TEST_A}lib", "/srv/alib"},
      {"$(VX_PATH_TEST_A)/x/$(VX_PATH_TEST_A)", "/srv/a/x//srv/a"},
      {"/x/$VX_PATH_TEST_UNSET/y", "/x//y"},
      {"no variables", "no variables"},
      {"trailing $", "trailing $"},
      {"$/x", "$/x"},
      {"${VX_PATH_TEST_A", "${VX_PATH_TEST_A"},  // unclosed: kept as written
      {"", ""},
  };
  for (const Case& c : cases) {
    Path p(c.in);
    EXPECT_EQ(p.expandEnvVars(), c.out) << c.in;
  }
  unsetenv("VX_PATH_TEST_A");
}

TEST(PathText, MakeAbsolute) {
  struct Case {
    const char* path;
    const char* base;
    const char* out;
  } cases[] = {
      {"lib", "/a/b", "/a/b/lib"},
      {"./lib", "/a/b", "/a/b/lib"},
      {"../lib", "/a/b", "/a/lib"},
      {"../../lib", "/a/b/", "/lib"},
      {"../../../lib", "/a/b", "/lib"},  // no higher than the root
      {"./../x", "/a/b", "/a/x"},
      {"..", "/a/b", "/a"},
      {".", "/a/b", "/a/b"},
      {"/abs/lib", "/a/b", "/abs/lib"},
      {"lib", "", "lib"},
      {"lib/../x", "/a", "/a/lib/../x"},  // only leading parts climb; canonicalize does the rest
  };
  for (const Case& c : cases) {
    Path p(c.path);
    EXPECT_EQ(p.makeAbsolute(Path(c.base)), c.out) << c.path << " from " << c.base;
  }
}

TEST(PathText, Canonicalize) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/./b//c/", "/a/b/c"}, {"/a/b/../../../etc", "/etc"}, {"/..", "/"},  {"/", "/"},
      {"a/../..", ".."},         {"./a/.", "a"},                 {"a/..", "."}, {"", ""},
      {"/usr/rodizo", "/usr/rodizo"},
  };
  for (const Case& c : cases) {
    Path p(c.in);
    EXPECT_EQ(p.canonicalize(), c.out) << c.in;
  }
}

TEST(PathRegistry, ModulePathIsTheExecutablesFolderUntilSet) {
  const Path exe = Posix::getProcessModulePath();
  ASSERT_FALSE(exe.isEmpty());
  EXPECT_TRUE(Posix::isFolder(exe));
  EXPECT_FALSE(Posix::isFolder(Path()));
  EXPECT_EQ(Path::getModulePath(), exe);
  Path::setModulePath("/opt/mods");
  EXPECT_EQ(Path::getModulePath(), "/opt/mods");
  Path::setModulePath(Path());
}

}  // namespace
