#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "rtbase/RtBaseTestSupport.h"
#include "rtbase/VexaUtils.h"

namespace {

std::string tempFolder() {
  char tmpl[] = "/tmp/vx_utils_XXXXXX";
  return mkdtemp(tmpl);
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

TEST(ZqList, InsertWalkRemove) {
  ZqListNode* head = ZqCreateList();
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->count, 0);
  EXPECT_EQ(ZqListGetNext(head), head);
  ZqListNode* nodes[3];
  for (int i = 0; i < 3; ++i) nodes[i] = ZqListInsert(head, i + 1);
  EXPECT_EQ(head->count, 3);
  std::vector<intptr_t> seen;
  for (ZqListNode* n = ZqListGetNext(head); n != head; n = ZqListGetNext(n)) seen.push_back(n->value);
  EXPECT_EQ(seen, (std::vector<intptr_t>{1, 2, 3}));
  EXPECT_EQ(ZqListGetPrevious(head), nodes[2]);

  EXPECT_EQ(ZqListRemove(head), 0);  // the head is refused and nothing changes
  EXPECT_EQ(head->count, 3);
  EXPECT_EQ(ZqListRemove(nullptr), 0);
  EXPECT_EQ(ZqListInsert(nodes[0], 9), nullptr);  // an element is not a head
  EXPECT_EQ(ZqListInsert(nullptr, 9), nullptr);
  EXPECT_EQ(ZqListGetNext(nullptr), nullptr);

  EXPECT_EQ(ZqListRemove(nodes[1]), 2);
  EXPECT_EQ(head->count, 2);
  EXPECT_EQ(ZqListGetNext(nodes[0]), nodes[2]);
  EXPECT_EQ(ZqListGetPrevious(nodes[2]), nodes[0]);
  EXPECT_EQ(ZqListRemove(nodes[0]), 1);
  EXPECT_EQ(ZqListRemove(nodes[2]), 3);
  EXPECT_EQ(head->count, 0);
  EXPECT_EQ(ZqListGetNext(head), head);
  EXPECT_EQ(ZqListGetPrevious(head), head);
  std::free(head);
}

TEST(TextHelpers, NumbersAndCase) {
  struct ItoaCase {
    int value, radix;
    const char* text;
  } itoas[] = {{255, 16, "ff"}, {5, 8, "???"}, {-12, 10, "-12"}, {INT_MIN, 10, "-2147483648"}, {-1, 16, "ffffffff"}};
  for (auto c : itoas) {
    char buffer[12];
    EXPECT_STREQ(itoa(c.value, buffer, c.radix), c.text) << c.value << " radix " << c.radix;
  }
  struct HexCase {
    const char* text;
    int value;
  } hexes[] = {{"0x1F", 31}, {"1F", 31}, {"12x5", 5}, {"0X1f", 31}, {"ab x10", 16}, {"zz", 0}, {"", 0},
               {"0xFFFFFFFF", -1}, {"0x123456789", 0x23456789}};
  for (auto c : hexes) EXPECT_EQ(ascii_to_hexa(c.text), c.value) << c.text;
  EXPECT_EQ(ascii_to_hexa(nullptr), 0);
  char text[] = "MiXed 1_z";
  EXPECT_STREQ(strlwr(text), "mixed 1_z");
  EXPECT_STREQ(strupr(text), "MIXED 1_Z");
  EXPECT_EQ(strlwr(nullptr), nullptr);
}

TEST(KeyFields, Extract) {
  struct Case {
    const char* text;
    int index, result;
    const char *key, *value;
  } cases[] = {
      {"cpu: x86 mem: 2048", 0, 0, "cpu", "x86"},
      {"cpu: x86 mem: 2048", 1, 0, "mem", "2048"},
      {"cpu: x86 mem: 2048", 2, -1, "", ""},
      {"cpu:x86 mem:2048", 1, 0, "mem", "2048"},
      {"a: b c:", 1, 0, "c", ""},
      {"k: v2 n :w", 1, 0, "n", "w"},
      {"no colon", 0, -1, "", ""},
      {"x: 1", -1, -1, "", ""},
  };
  for (auto c : cases) {
    char key[kZqFieldBytes] = "", value[kZqFieldBytes] = "";
    EXPECT_EQ(ZqExtractField(c.text, key, value, c.index), c.result) << c.text << " #" << c.index;
    EXPECT_STREQ(key, c.key) << c.text << " #" << c.index;
    EXPECT_STREQ(value, c.value) << c.text << " #" << c.index;
  }
  EXPECT_EQ(ZqExtractField("a: b", nullptr, nullptr, 0), 0);
  EXPECT_EQ(ZqExtractField(nullptr, nullptr, nullptr, 0), -1);
  // Words longer than the 100-byte buffers are cut to 99 characters.
  std::string longText = std::string(150, 'k') + ": " + std::string(150, 'v');
  char key[kZqFieldBytes], value[kZqFieldBytes];
  EXPECT_EQ(ZqExtractField(longText.c_str(), key, value, 0), 0);
  EXPECT_EQ(std::string(key), std::string(99, 'k'));
  EXPECT_EQ(std::string(value), std::string(99, 'v'));
}

TEST(KeyFields, CompareAndActiveGroups) {
  struct Compare {
    const char *value, *pattern;
    int result;
  } compares[] = {
      {"a: 1.2 b: xyz", "x: 1.. y: !", 0}, {"a: 1.2 b: xyz", "x: 1.3", 1}, {"a: 1.2 b: xyz", "x: 1", 1},
      {"a: 1.2 b: xyz", "x: ! y: ! z: !", 1}, {"a: 1.2", "no fields", 0}, {"a: 1.2 b: xyz", "q: 1.2", 0},
      {"a: 12", "x: !!", 1},
  };
  for (auto c : compares) EXPECT_EQ(ZqCompareFields(c.value, c.pattern), c.result) << c.value << " vs " << c.pattern;
  EXPECT_EQ(ZqCompareFields(nullptr, "x: 1"), -1);
  EXPECT_EQ(ZqCompareFields("x: 1", nullptr), -1);

  struct Groups {
    const char* text;
    int result;
    std::vector<int> table;
  } groups[] = {
      {"2/0/3", 0, {1, 0, 0, 1}}, {"3/0/4", 7, {1, 0, 0, 0}}, {"1/0/3", 0, {1, 0, 0, 0}}, {"3/1", 0, {0, 1, 0, 0}},
      {"", 11, {0, 0, 0, 0}},     {"2/-1", 7, {0, 0, 0, 0}},  {"2/x", 7, {0, 0, 0, 0}},  {"many", 11, {0, 0, 0, 0}},
      {"1/99999999999999", 7, {0, 0, 0, 0}}, {"2/2/", 0, {0, 0, 1, 0}},
  };
  for (const auto& g : groups) {
    int table[4] = {5, 5, 5, 5};  // cleared first
    EXPECT_EQ(GetActiveGroups(g.text, 4, table), g.result) << g.text;
    EXPECT_EQ(std::vector<int>(table, table + 4), g.table) << g.text;
  }
  EXPECT_EQ(GetActiveGroups(nullptr, 0, nullptr), 11);
}

TEST(Paths, SplitPath) {
  struct Case {
    const char *path, *folder, *name, *extension;
  } cases[] = {
      {"/tmp/a.b.c", "/tmp/", "a", ".b.c"}, {"file", "./", "file", ""},     {"/x/.hidden", "/x/", "hidden", ""},
      {"d/..a.b", "d/", "a", ".b"},         {"/a", "/", "a", ""},           {"dir/", "dir/", "", ""},
      {"rel/sub/m.mdl", "rel/sub/", "m", ".mdl"},
  };
  for (auto c : cases) {
    char folder[kZqFolderBytes] = "?", name[kZqNameBytes] = "?", extension[kZqNameBytes] = "?";
    zq_splitpath(c.path, folder, name, extension);
    EXPECT_STREQ(folder, c.folder) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(extension, c.extension) << c.path;
  }
  char name[kZqNameBytes];
  zq_splitpath("only/name.x", nullptr, name, nullptr);
  EXPECT_STREQ(name, "name");
  // The base name is cut to 254 characters before it is split.
  std::string longBase = "/f/" + std::string(300, 'n') + ".e";
  char extension[kZqNameBytes];
  zq_splitpath(longBase.c_str(), nullptr, name, extension);
  EXPECT_EQ(std::string(name), std::string(254, 'n'));
  EXPECT_STREQ(extension, "");
}

TEST(Paths, Dos2UnixKeepsTimesAndMode) {
  std::string dir = tempFolder();
  std::string path = dir + "/crlf.txt";
  writeFile(path, std::string("one\r\ntwo\r\n\x1a", 11));
  chmod(path.c_str(), 0754);
  const timespec past[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0);

  EXPECT_EQ(VexaDos2Unix(path.c_str()), 0);
  struct stat st;  // before the content is read, which moves the access time
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(rttest::readFile(path), "one\ntwo\n");
  EXPECT_EQ(st.st_mtim.tv_sec, past[1].tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, past[1].tv_nsec);
  EXPECT_EQ(st.st_atim.tv_sec, past[0].tv_sec);
  EXPECT_EQ(st.st_mode & 07777, 0754u);

  EXPECT_EQ(VexaDos2Unix(nullptr), 1);
  EXPECT_EQ(VexaDos2Unix((dir + "/missing").c_str()), 1);
  EXPECT_EQ(VexaDos2Unix(dir.c_str()), 1);  // not a regular file
  // Nothing but the converted file is left in the folder.
  EXPECT_EQ(std::system(("test $(ls -A " + dir + " | wc -l) -eq 1").c_str()), 0);
  std::system(("rm -rf " + dir).c_str());
}

TEST(Paths, FreeDiskSpace) {
  EXPECT_EQ(VexaUtils_Int_GetCurrentFreeDiskSpace(nullptr), -22);
  EXPECT_EQ(VexaUtils_Int_GetCurrentFreeDiskSpace("/no/such/folder"), -ENOENT);
  EXPECT_GE(VexaUtils_Int_GetCurrentFreeDiskSpace("/tmp"), 0);
}

void* postSemaphore(void* argument) {
  sem_post(static_cast<sem_t*>(argument));
  return nullptr;
}

struct PrioCheck {
  int clampedPrevious = -2, clampedNow = -2, badPolicyResult = 0, badPolicyErrno = 0;
  int fifoResult = -2, fifoPriority = -2, fifoErrno = 0;
  sem_t done;
};

void* checkPriorities(void* argument) {
  auto* c = static_cast<PrioCheck*>(argument);
  // SCHED_OTHER allows only priority 0: 5 is limited to it rather than refused.
  c->clampedPrevious = ZqSetThreadPrio(0, 5, SCHED_OTHER);
  int policy;
  sched_param param;
  pthread_getschedparam(pthread_self(), &policy, &param);
  c->clampedNow = param.sched_priority;
  errno = 0;
  c->badPolicyResult = ZqSetThreadPrio(0, 1, 12345);
  c->badPolicyErrno = errno;
  errno = 0;
  c->fifoResult = ZqSetThreadPrio(0, 1000, SCHED_FIFO);
  c->fifoErrno = errno;
  pthread_getschedparam(pthread_self(), &policy, &param);
  c->fifoPriority = param.sched_priority;
  sem_post(&c->done);
  return nullptr;
}

TEST(Threads, StartDetachedAndPriorities) {
  sem_t ran;
  ASSERT_EQ(ZqSemInit(&ran, 0, 0), 0);
  pthread_t t = ZqBeginThread(postSemaphore, &ran);
  ASSERT_NE(t, static_cast<pthread_t>(-1));
  EXPECT_EQ(sem_wait(&ran), 0);
  EXPECT_EQ(ZqBeginThread(nullptr, nullptr), static_cast<pthread_t>(-1));
  EXPECT_EQ(ZqGetCurrentThreadId(), pthread_self());
  sem_destroy(&ran);

  PrioCheck c;
  sem_init(&c.done, 0, 0);
  ASSERT_NE(ZqBeginThread2(checkPriorities, &c, 0, -1, -1), static_cast<pthread_t>(-1));
  sem_wait(&c.done);
  EXPECT_EQ(c.clampedPrevious, 0);
  EXPECT_EQ(c.clampedNow, 0);
  EXPECT_EQ(c.badPolicyResult, -1);
  EXPECT_EQ(c.badPolicyErrno, EINVAL);
  if (c.fifoResult == -1) {
    EXPECT_EQ(c.fifoErrno, EPERM);  // no real-time privilege here
  } else {
    EXPECT_EQ(c.fifoPriority, sched_get_priority_max(SCHED_FIFO));
  }
  sem_destroy(&c.done);
  EXPECT_EQ(ZqSemInit(nullptr, 0, 0), -1);
}

TEST(Processes, TestOneProc) {
  EXPECT_EQ(testOneProc(getpid()), 1);
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(testOneProc(child), 0);
  EXPECT_EQ(testOneProc(-1), 0);
}

TEST(SharedMemory, CreateOpenClose) {
  std::string name = "vx_utils_shm_" + std::to_string(getpid());
  int fd1 = -2;
  auto* first = static_cast<unsigned char*>(VexaShMemInit(name.c_str(), 4096, &fd1, 1));
  ASSERT_NE(first, MAP_FAILED);
  EXPECT_GT(fd1, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd1, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::memset(first, 0xAB, 4096);

  // A second creation removes the first name: a fresh zero-filled segment.
  int fd2 = -2;
  auto* second = static_cast<unsigned char*>(VexaShMemInit(name.c_str(), 4096, &fd2, 1));
  ASSERT_NE(second, MAP_FAILED);
  EXPECT_EQ(second[0], 0);
  EXPECT_EQ(second[4095], 0);
  EXPECT_EQ(first[0], 0xAB);
  second[10] = 7;

  int fd3 = -2;
  auto* opened = static_cast<unsigned char*>(VexaShMemInit(name.c_str(), 4096, &fd3, 0));
  ASSERT_NE(opened, MAP_FAILED);
  EXPECT_EQ(opened[10], 7);
  // An opener asking for more than the creator made is refused, the segment left alone.
  int fd4 = -2;
  errno = 0;
  EXPECT_EQ(VexaShMemInit(name.c_str(), 8192, &fd4, 0), MAP_FAILED);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(fd4, -1);
  VexaCloseMemoryEx(name.c_str(), opened, 4096, 0);  // keeps the name
  int fd5 = -2;
  void* again = VexaShMemInit(name.c_str(), 4096, &fd5, 0);
  ASSERT_NE(again, MAP_FAILED);
  VexaCloseMemory(name.c_str(), again, 4096);  // removes it
  int fd6 = -2;
  errno = 0;
  EXPECT_EQ(VexaShMemInit(name.c_str(), 4096, &fd6, 0), MAP_FAILED);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fd6, -1);
  VexaCloseMemoryEx(nullptr, first, 4096, 1);
  VexaCloseMemoryEx(nullptr, second, 4096, 0);
  for (int fd : {fd1, fd2, fd3, fd5}) close(fd);

  std::string tooLong(5000, 'n');
  int fd7 = -2;
  EXPECT_EQ(VexaShMemInit(tooLong.c_str(), 4096, &fd7, 1), MAP_FAILED);
  EXPECT_EQ(fd7, -1);
  // A zero length cannot be mapped: the created name does not stay behind.
  EXPECT_EQ(VexaShMemInit(name.c_str(), 0, &fd7, 1), MAP_FAILED);
  EXPECT_EQ(VexaShMemInit(name.c_str(), 1, &fd7, 0), MAP_FAILED);
  EXPECT_EQ(errno, ENOENT);
}

TEST(SystemQueries, CpuSpeedFromFiles) {
  std::string dir = tempFolder();
  std::string freq = dir + "/scaling_max_freq", info = dir + "/cpuinfo", none = dir + "/none";
  std::string longLine = std::string(1100, 'x') + "cpu MHz\t: 9999.0\n";
  struct Case {
    const char* freqText;  // null: no frequency file
    std::string infoText;
    uint64_t hertz;
  } cases[] = {
      {"2400000\n", "", 2400000000ULL},
      {"5000000\n", "", 5000000000ULL},  // above 2^32 Hz: kept whole in 64 bits
      {nullptr, "processor\t: 0\ncpu MHz\t\t: 2893.204\ncpu MHz\t\t: 1.0\n", 2893204000ULL},
      {"garbage\n", "cpu MHz : 1000\n", 1000000000ULL},
      {nullptr, "model name : x\n", 0},
      {nullptr, longLine + "cpu MHz : 1500\n", 1500000000ULL},  // a line's tail is no line start
      {nullptr, "cpu MHz : -5\n", 0},
  };
  for (const auto& c : cases) {
    unlink(freq.c_str());
    if (c.freqText) writeFile(freq, c.freqText);
    writeFile(info, c.infoText);
    EXPECT_EQ(VexaUtils_CpuSpeedFromFiles(freq.c_str(), info.c_str()), c.hertz) << (c.freqText ? c.freqText : "no file");
  }
  EXPECT_EQ(VexaUtils_CpuSpeedFromFiles(none.c_str(), none.c_str()), 0u);
  uint32_t low = 1;
  GetCpuSpeedHz(&low);
  EXPECT_EQ(low, static_cast<uint32_t>(GetCpuSpeedHz64()));
  std::system(("rm -rf " + dir).c_str());
}

TEST(SystemQueries, UserInfo) {
  char user[256] = "", host[256] = "";
  ZqGetUserInfo(user, sizeof user, host, sizeof host);
  EXPECT_GT(std::strlen(user), 0u);
  char expected[256];
  gethostname(expected, sizeof expected);
  EXPECT_STREQ(host, expected);
  char small[8] = "keep", smallHost[100] = "keep";
  ZqGetUserInfo(small, sizeof small, smallHost, sizeof smallHost);  // too small: untouched
  EXPECT_STREQ(small, "keep");
  EXPECT_STREQ(smallHost, "keep");
}

}  // namespace
