#include "rt/ModelFiles.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "rtbase/ObjectModelServices.h"

namespace {

constexpr int kMdlLineBytes = 1024;
constexpr int kNameMax = 255;
constexpr int kAssignmentLineBytes = 512;
constexpr int kPathBytes = 4096;
constexpr int kNotFound = -1;

// One line of the block-diagram file; false at the end, -2 stored for an over-long line.
bool readMdlLine(FILE* f, char* line, int& error) {
  if (!std::fgets(line, kMdlLineBytes, f)) return false;
  size_t n = std::strlen(line);
  if (n == kMdlLineBytes - 1 && line[n - 1] != '\n') {
    std::printf("Invalid file format. Please report error.\n");
    error = -2;
    return false;
  }
  return true;
}

bool isSubsystemBlock(const char* line) {
  const char* type = std::strstr(line, "BlockType");
  return type && std::strstr(type + 9, "SubSystem");
}

// The quoted name behind "Name" on a block's second line ("" when there is none).
std::string blockName(const char* line) {
  const char* p = std::strstr(line, "Name");
  if (!p) return {};
  p += 4;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) ++p;  // the opening quote
  std::string name;
  while (*p && *p != '"' && *p != '\n' && name.size() < kNameMax) name += *p++;
  return name;
}

bool isSubsystemName(const std::string& name) {
  if (name.size() < 3) return false;
  return strncasecmp(name.c_str(), "sm_", 3) == 0 || strncasecmp(name.c_str(), "ss_", 3) == 0 ||
         strncasecmp(name.c_str(), "sc_", 3) == 0;
}

// One parsed assignment line: the unescaped subsystem name (last "/" component of the first
// field) and the unescaped external name; node text null when there is no third field.
struct Assignment {
  std::string subsystem;
  std::string external;
  bool hasSecondSeparator = false;
  const char* nodeText = nullptr;
};

std::string unescaped(const char* begin, const char* end) {
  std::string s(begin, end);
  UnEscape(s.data(), s.data(), static_cast<int>(s.size()));
  s.resize(std::strlen(s.c_str()));
  return s;
}

// A node number alone in its field (blanks around it); -1 when absent, not a number or 0.
int nodeOf(const Assignment& a) {
  if (!a.nodeText) return kNotFound;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(a.nodeText, &end, 10);
  if (end == a.nodeText || errno == ERANGE || v <= 0 || v > INT_MAX) return kNotFound;
  while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
  return *end ? kNotFound : static_cast<int>(v);
}

// Visits the assignment lines until visit returns true (it then set result). Gives
// noFile when the file cannot be opened and notFound when the scan ends without a result.
int scanAssignments(const char* model, const char* folder, int noFile, int notFound,
                    const std::function<bool(const Assignment&, int&)>& visit) {
  if (!model || !folder) return noFile;
  std::string common = std::string(folder) + "Zqcommon/";
  char path[kPathBytes];
  FilePathNameExt(model, common.c_str(), ".subsys", path, kPathBytes);
  // A path that was cut would name another file.
  if (std::strlen(path) >= kPathBytes - 1) return noFile;
  FILE* f = std::fopen(path, "re");
  if (!f) return noFile;
  char line[kAssignmentLineBytes];
  int result = notFound;
  while (true) {
    int n = readLine(f, line, kAssignmentLineBytes);
    if (n <= 0) break;
    if (n == kAssignmentLineBytes - 1) {
      int c = std::getc(f);
      if (c != '\n' && c != EOF) {
        // Over-long: its cut text could match wrongly, so the whole line is skipped.
        while (c != '\n' && c != EOF) c = std::getc(f);
        continue;
      }
    }
    const char* first = FindSeparator(line);
    if (!first) break;
    Assignment a;
    const char* name = line;
    for (const char* p = line; p != first; ++p)
      if (*p == '/') name = p + 1;
    a.subsystem = unescaped(name, first);
    const char* second = FindSeparator(first + 1);
    a.hasSecondSeparator = second != nullptr;
    a.external = unescaped(first + 1, second ? second : line + n);
    a.nodeText = second ? second + 1 : nullptr;
    if (visit(a, result)) break;
  }
  std::fclose(f);
  return result;
}

// Node of the first line that matches; -1 when none does or its node is not valid.
int nodeOfFirst(const char* model, const char* folder, const std::function<bool(const Assignment&)>& matches) {
  return scanAssignments(model, folder, kNotFound, kNotFound, [&](const Assignment& a, int& result) {
    if (!matches(a)) return false;
    result = nodeOf(a);
    return true;
  });
}

// "TEMBRA_ROOT" / "RODE" setter: warns when the variable held another value than this one
// (with or without its final character).
int setRoot(const char* variable, const std::string& value, const char* warning) {
  const char* old = std::getenv(variable);
  if (old && value == old) return 0;
  if (old && value.substr(0, value.size() - 1) != old) {
    std::fprintf(stderr, warning, old);
    std::fprintf(stderr, "\nCurrent executable is in path %s\nSetting to the latter\n", value.c_str());
  }
  if (setenv(variable, value.c_str(), 1) != 0) return errno ? errno : ENOMEM;
  return 0;
}

}  // namespace

extern "C" {

int GetOrderedSubsysListFromMdl(const char* path, char** list) {
  if (!list) return -1;
  *list = nullptr;
  FILE* f = path ? std::fopen(path, "re") : nullptr;
  if (!f) {
    std::printf("Error opening model file (%s)\n", path ? path : "(null)");
    return -1;
  }
  char line[kMdlLineBytes];
  char* block = nullptr;
  size_t used = 0;  // write position: the names so far, each with its NUL
  int error = 0;
  while (readMdlLine(f, line, error)) {
    if (!isSubsystemBlock(line)) continue;
    if (!readMdlLine(f, line, error)) break;
    std::string name = blockName(line);
    if (!isSubsystemName(name)) continue;
    if (!block) {
      block = static_cast<char*>(std::calloc(kSubsysListBytes, 1));
      if (!block) {
        std::printf("Error allocating %d bytes of memory\n", kSubsysListBytes);
        std::fclose(f);
        return -3;
      }
      *list = block;
    }
    size_t take = name.size() + 1;
    // The list's final empty name needs one byte more.
    if (used + take >= kSubsysListBytes) {
      std::printf("Subsys limit reached: please report error\n");
      block[used] = '\0';
      std::fclose(f);
      return 0;
    }
    if (strncasecmp(name.c_str(), "sm_", 3) == 0) {
      std::memmove(block + take, block, used);
      std::memcpy(block, name.c_str(), take);
    } else {
      std::memcpy(block + used, name.c_str(), take);
    }
    used += take;
  }
  std::fclose(f);
  if (error) {
    std::free(block);
    *list = nullptr;
    return error;
  }
  if (block) block[used] = '\0';
  return 0;
}

int SubSysNameToNodeID(const char* model, const char* folder, const char* subsystem) {
  if (!subsystem) return kNotFound;
  return nodeOfFirst(model, folder, [&](const Assignment& a) { return a.subsystem == subsystem; });
}

int ExtSubSysNameToNodeID(const char* model, const char* folder, const char* externalName) {
  if (!externalName) return kNotFound;
  return nodeOfFirst(model, folder, [&](const Assignment& a) { return a.external == externalName; });
}

int GetSysMasterNodeID(const char* model, const char* folder) {
  return nodeOfFirst(model, folder, [](const Assignment& a) { return strncasecmp(a.subsystem.c_str(), "SM", 2) == 0; });
}

int GetConsoleExtName(const char* model, const char* folder, char* buffer, int size) {
  constexpr int kNoConsole = 28676;
  return scanAssignments(model, folder, 13, kNoConsole, [&](const Assignment& a, int& result) {
    if (strncasecmp(a.subsystem.c_str(), "SC", 2) != 0) return false;
    if (!a.hasSecondSeparator || !buffer || size <= 0) return true;  // result stays "not found"
    std::snprintf(buffer, static_cast<size_t>(size), "%s", a.external.c_str());
    result = 0;
    return true;
  });
}

void FilePathNameExt(const char* name, const char* folder, const char* extension, char* buffer, int size) {
  if (!buffer || size <= 0) return;
  buffer[0] = '\0';
  const size_t n = static_cast<size_t>(size);
  if (folder && *folder) {
    strlcat(buffer, folder, n);
    char last = folder[std::strlen(folder) - 1];
    if (last != '/' && last != '\\') strlcat(buffer, "/", n);
  }
  if (name) strlcat(buffer, name, n);
  if (extension) strlcat(buffer, extension, n);
}

int readLine(FILE* file, char* buffer, int size) {
  if (size <= 0 || !buffer) return -1;
  int n = 0;
  if (file) {
    for (int c; n < size - 1 && (c = std::getc(file)) != EOF;) {
      if (c == '\n') break;
      buffer[n++] = static_cast<char>(c);
    }
  }
  buffer[n] = '\0';
  return n;
}

const char* FindSeparator(const char* text) {
  if (!text) return nullptr;
  for (const char* p = text; *p; ++p) {
    if (*p == '\\') {
      if (!*++p) break;  // a final backslash escapes nothing
    } else if (*p == ',') {
      return p;
    }
  }
  return nullptr;
}

void UnEscape(char* destination, const char* source, int length) {
  if (!destination || !source) return;
  int out = 0;
  for (int i = 0; i < length && source[i]; ++i) {
    if (source[i] == '\\') {
      if (++i >= length || !source[i]) break;
    }
    destination[out++] = source[i];
  }
  destination[out] = '\0';
}

char* GetHostTembraRoot(char* buffer, int size) {
  if (!buffer || size <= 0) return buffer;
  const char* value = std::getenv("TEMBRA_ROOT");
  if (!value || !*value) value = "/usr/rodizo/";  // an empty root would mean "/"
  size_t n = std::strlen(value);
  size_t room = static_cast<size_t>(size - 1);
  if (n >= room) {
    std::memcpy(buffer, value, room);
    buffer[room] = '\0';
    return buffer;
  }
  std::memcpy(buffer, value, n + 1);
  if (value[n - 1] != '/' && value[n - 1] != '\\') {
    buffer[n] = '/';
    buffer[n + 1] = '\0';
  }
  return buffer;
}

int SetHostTembraRoot(void) {
  char exe[kPathBytes];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  if (n < 0 || n >= static_cast<ssize_t>(sizeof exe)) {
    int e = n < 0 ? errno : ENAMETOOLONG;
    std::fprintf(stderr, "Error from readlink (%d, %s)\n", e, std::strerror(e));
    return e;
  }
  std::string root(exe, static_cast<size_t>(n));
  for (int i = 0; i < 3; ++i) {
    size_t slash = root.find_last_of('/');
    root.resize(slash == std::string::npos ? 0 : slash);
  }
  return setRoot("TEMBRA_ROOT", root + "/", "Warning, TEMBRA_ROOT env var had value %s,");
}

int SetHostRode(void) {
  char root[kPathBytes];
  GetHostTembraRoot(root, kPathBytes);
  return setRoot("RODE", std::string(root) + "Vedezezurad", "Warning, RODE env var had value %s,");
}

}  // extern "C"
