// Listing one folder: which entries each filter keeps, their order, and absent folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "framework/ScratchDir.h"
#include "system/core/Posix.h"

namespace {

std::vector<std::string> list(Vexa::Folder::Iterator it, std::vector<bool>* files = nullptr) {
  std::vector<std::string> names;
  for (; !it.isEnd(); it.next()) {
    names.emplace_back(it.getName().get());
    if (files) files->push_back(it.isFile());
    EXPECT_EQ(std::string(it.getPath().get()), std::string(it.getPath().getParent().get()) + "/" + names.back());
  }
  return names;
}

TEST(FolderIterator, ListsOneLevelSortedByName) {
  ScratchDir dir;
  for (const char* name : {"libb.so", "README.txt", "Acquisition.so", ".hidden"}) std::ofstream(dir / name) << "x";
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
  std::ofstream(dir / "sub/libinner.so") << "x";
  ASSERT_EQ(::symlink((dir / "libb.so").c_str(), (dir / "liblink.so").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "absent").c_str(), (dir / "libdangling.so").c_str()), 0);

  struct Case {
    int flags;
    std::vector<std::string> names;
  } cases[] = {
      {Vexa::Folder::Iterator::FILES, {".hidden", "Acquisition.so", "README.txt", "libb.so", "liblink.so"}},
      {Vexa::Folder::Iterator::FOLDERS, {"sub"}},
      {Vexa::Folder::Iterator::FILES | Vexa::Folder::Iterator::FOLDERS,
       {".hidden", "Acquisition.so", "README.txt", "libb.so", "liblink.so", "sub"}},
  };
  for (const Case& c : cases) {
    Vexa::Folder::Iterator it(Path(dir.path.c_str()), c.flags);
    EXPECT_TRUE(it.isValid());
    std::vector<bool> files;
    EXPECT_EQ(list(it, &files), c.names) << "flags " << c.flags;
    for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i], c.names[i] != "sub") << c.names[i];
  }
}

TEST(FolderIterator, AbsentOrEmptyFolders) {
  ScratchDir dir;
  std::ofstream(dir / "plain") << "x";
  struct Case {
    std::string folder;
    bool valid;
  } cases[] = {{dir / "absent", false}, {"", false}, {dir / "plain", false}, {dir.path, true}};
  for (const Case& c : cases) {
    Vexa::Folder::Iterator it(Path(c.folder.c_str()), Vexa::Folder::Iterator::FOLDERS);
    EXPECT_EQ(it.isValid(), c.valid) << c.folder;
    EXPECT_TRUE(it.isEnd()) << c.folder;
    EXPECT_FALSE(it.isFile());
    EXPECT_TRUE(it.getPath().isEmpty());
    it.next();
    EXPECT_TRUE(it.isEnd());
  }
}

}  // namespace
