#include "rtbase/NodeMap.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtbase/VexaPrint.h"
#include "rtbase/VexaSockets.h"
#include "rtbase/VexaUtils.h"

namespace {

constexpr int kNameBytes = 4096;

struct Entry {
  int node;
  std::string word;
};

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The "number word" pairs of a node-keyed variable, in map order: the scan ends where no
// number can be read or at 0; at most 64 entries are kept.
bool readEntries(const char* variable, std::vector<Entry>& out, bool warn = false) {
  char* value = dupenv(variable);
  if (!value) return false;
  const char* p = value;
  while (true) {
    char* end = nullptr;
    errno = 0;
    long n = std::strtol(p, &end, 10);
    if (end == p || n == 0 || errno == ERANGE || n > INT_MAX || n < INT_MIN) break;
    p = end;
    while (*p && isSpace(*p)) ++p;
    const char* w = p;
    while (*p && !isSpace(*p)) ++p;
    std::string word(w, p);
    if (word.size() > kNameBytes - 1) word.resize(kNameBytes - 1);
    if (static_cast<int>(out.size()) == kMaxLogicalNodes) {
      if (warn) VEXA_WARNING("Node map %s holds more than %d nodes; the others are ignored", variable, kMaxLogicalNodes);
      break;
    }
    out.push_back({static_cast<int>(n), std::move(word)});
    while (*p && isSpace(*p)) ++p;
  }
  std::free(value);
  return true;
}

const Entry* find(const std::vector<Entry>& entries, int node) {
  for (const auto& e : entries)
    if (e.node == node) return &e;
  return nullptr;
}

const char* nameOf(const char* variable, int node, char* buffer) {
  std::vector<Entry> entries;
  if (!readEntries(variable, entries)) return nullptr;
  const Entry* e = find(entries, node);
  if (!e) return nullptr;
  std::memcpy(buffer, e->word.c_str(), e->word.size() + 1);
  return buffer;
}

// Host of a node and the map, for the same-host rules; false when absent or not listed.
bool hostOf(int node, std::vector<Entry>& entries, std::string& host) {
  if (!readEntries("nODE_mAP_lOG_nAME", entries)) return false;
  const Entry* e = find(entries, node);
  if (!e) return false;
  host = e->word;
  return true;
}

char* hostKeyed(const char* variable, int node, char* buffer, int size) {
  if (!buffer || size < 0) return nullptr;
  std::vector<Entry> entries;
  std::string host;
  if (!hostOf(node, entries, host)) return nullptr;
  char* value = dupenv(variable);
  if (!value) return nullptr;
  buffer[0] = '\0';
  char* result = nullptr;
  const char* p = value;
  while (*p) {
    while (*p && isSpace(*p)) ++p;
    const char* k = p;
    while (*p && !isSpace(*p)) ++p;
    std::string key(k, p);
    while (*p && isSpace(*p)) ++p;
    const char* v = p;
    while (*p && !isSpace(*p)) ++p;
    if (key.empty()) break;
    if (key == host) {
      size_t n = static_cast<size_t>(p - v);
      if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
      std::memcpy(buffer, v, n);
      buffer[n] = '\0';
      result = buffer;
      break;
    }
  }
  std::free(value);
  return result;
}

// Position of the first qualifying "<_digits>pattern" occurrence: not at the start, digits
// right before it and an underscore before the digits. -1 when none; *digitsStart set.
long qualifying(const std::string& text, const char* pattern, size_t* underscore) {
  size_t pos = 0;
  while ((pos = text.find(pattern, pos)) != std::string::npos) {
    if (pos > 0) {
      size_t d = pos;
      while (d > 0 && std::isdigit(static_cast<unsigned char>(text[d - 1]))) --d;
      if (d < pos && d > 0 && text[d - 1] == '_') {
        *underscore = d - 1;
        return static_cast<long>(pos);
      }
    }
    ++pos;
  }
  return -1;
}

void copyBounded(char* buffer, int size, const std::string& text) {
  if (!buffer || size <= 0) return;
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

extern "C" {

const char* GetHostNameFromLogNode(int node) {
  static char buffer[kNameBytes];
  return nameOf("nODE_mAP_lOG_nAME", node, buffer);
}

const char* GetSubSysNameFromLogNode(int node) {
  static char buffer[kNameBytes];
  return nameOf("nODE_mAP_lOG_sUBsYSnAME", node, buffer);
}

const char* GetExeNameFromLogNode(int node) {
  static char buffer[kNameBytes];
  return nameOf("nODE_mAP_lOG_eXEnAME", node, buffer);
}

char* GetViaNameFromLogNode(int node, char* buffer, int size) {
  return hostKeyed("nODE_mAP_nAME_vIAnAME", node, buffer, size);
}

char* GetIpAddrFromLogNode(int node, char* buffer, int size) {
  return hostKeyed("nODE_mAP_nAME_iPaDDR", node, buffer, size);
}

uint32_t GetBinIpAddrFromLogNode(int node) {
  char buffer[32];
  return GetIpAddrFromLogNode(node, buffer, 30) ? ZqInetAddr(buffer) : 0;
}

int GetLogNodeFromSubSysName(const char* name) {
  std::vector<Entry> entries;
  if (!name || !readEntries("nODE_mAP_lOG_sUBsYSnAME", entries)) return 0;
  for (const auto& e : entries)
    if (strcasecmp(e.word.c_str(), name) == 0) return e.node;
  return 0;
}

LogicalNodeTable GetAllLogicalNodesOfModel(void) {
  LogicalNodeTable t{};
  std::vector<Entry> entries;
  if (!readEntries("nODE_mAP_lOG_nAME", entries, true)) {
    t.absent = 1;
    return t;
  }
  for (size_t i = 0; i < entries.size(); ++i) t.nodes[i] = entries[i].node;
  return t;
}

int ZqGetNumSubSys(void) {
  LogicalNodeTable t = GetAllLogicalNodesOfModel();
  int n = 0;
  for (int v : t.nodes)
    if (v != 0) ++n;
  return n < 1 ? 1 : n;
}

int ZqGetRealTimeLogNodeMax(void) {
  LogicalNodeTable t = GetAllLogicalNodesOfModel();
  int n = 2;
  for (int i = 1; i < kMaxLogicalNodes && t.nodes[i] != 0; ++i)
    if (t.nodes[i] != 2) ++n;
  return n;
}

int VexaAllSubsysLocal(void) {
  std::vector<Entry> entries;
  if (!readEntries("nODE_mAP_lOG_nAME", entries)) return 1;
  for (const auto& e : entries)
    if (e.word != entries.front().word) return 0;
  return 1;
}

int IsBossOfMachine(int node) {
  std::vector<Entry> entries;
  std::string host;
  if (!hostOf(node, entries, host)) return 1;
  for (const auto& e : entries)
    if (e.node < node && e.word == host) return 0;
  return 1;
}

int NthAssignedToPhysNode(int node) {
  std::vector<Entry> entries;
  std::string host;
  if (!hostOf(node, entries, host)) return 0;
  int n = 0;
  for (const auto& e : entries)
    if (e.node < node && e.word == host) ++n;
  return n;
}

int NumSubsysAssignedToSamePhysNode(int node) {
  std::vector<Entry> entries;
  std::string host;
  if (!hostOf(node, entries, host)) return 1;
  int n = 1;
  for (const auto& e : entries)
    if (e.node != node && e.word == host) ++n;
  return n;
}

int GetLogicalNodeListAssignedToSamePhysNode(int node, int* list) {
  if (!list) return 0;
  list[0] = node;
  std::vector<Entry> entries;
  std::string host;
  if (!hostOf(node, entries, host)) return 1;
  int n = 0;
  for (const auto& e : entries)
    if (e.word == host) list[n++] = e.node;
  return n;
}

int GetVynSettingForLogicalNode(int node) {
  char* setting = dupenv("DISABLE_INT");
  if (!setting) return 0;
  int result = 0;
  if (strcasecmp(setting, "ON") == 0) {
    result = 1;
  } else if (const char* exe = GetExeNameFromLogNode(node)) {
    std::string exeName = exe;
    const char* p = setting;
    while (*p && !result) {
      while (*p && isSpace(*p)) ++p;
      const char* w = p;
      while (*p && !isSpace(*p)) ++p;
      std::string word(w, p);
      if (!word.empty() && strcasecmp(word.c_str(), exeName.c_str()) == 0) result = 1;
    }
  }
  std::free(setting);
  return result;
}

void FindOriginalModelName(const char* exe, char* buffer, int size) {
  if (!exe) return;
  std::string lower = exe;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* pattern : {"_sm_", "_ss_", "_sc_"}) {
    size_t underscore = 0;
    if (qualifying(lower, pattern, &underscore) >= 0) {
      copyBounded(buffer, size, lower.substr(0, underscore));
      return;
    }
  }
}

char* FindSubSysName(const char* exe, int master, char* buffer, int size) {
  if (!exe || !buffer) return nullptr;
  std::string text = exe;
  size_t underscore = 0;
  long pos = qualifying(text, master ? "_sm_" : "_ss_", &underscore);
  if (pos < 0) return nullptr;
  copyBounded(buffer, size, text.substr(static_cast<size_t>(pos) + 1));
  return buffer;
}

int IsValidZqName(const char* text) {
  if (!text || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  for (const char* p = text; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return 0;
  return 1;
}

}  // extern "C"
