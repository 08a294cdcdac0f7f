#include "rtbase/VexaUtils.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

const char* skipBlanks(const char* p) {
  while (*p && isBlank(*p)) ++p;
  return p;
}

// End of the word at p: the first blank or NUL (or stop, when given).
const char* wordEnd(const char* p, const char* stop = nullptr) {
  while (*p && !isBlank(*p) && p != stop) ++p;
  return p;
}

void copyWord(char* out, const char* begin, const char* end) {
  if (!out) return;
  size_t n = static_cast<size_t>(end - begin);
  if (n > kZqFieldBytes - 1) n = kZqFieldBytes - 1;
  std::memcpy(out, begin, n);
  out[n] = '\0';
}

// The (n + 1)-th colon of text, or null.
const char* nthColon(const char* text, int n) {
  const char* p = text;
  for (int i = 0; (p = std::strchr(p, ':')) != nullptr; ++p, ++i)
    if (i == n) return p;
  return nullptr;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A whole decimal number at p (leading blanks allowed); false when there is none or it
// does not fit an int.
bool readInt(const char*& p, long& out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(p, &end, 10);
  if (end == p || errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
  p = end;
  out = v;
  return true;
}

}  // namespace

extern "C" {

ZqListNode* ZqCreateList(void) {
  auto* head = static_cast<ZqListNode*>(std::malloc(sizeof(ZqListNode)));
  if (!head) return nullptr;
  head->owner = head->next = head->previous = head;
  head->value = reinterpret_cast<intptr_t>(head);
  head->count = 0;
  return head;
}

ZqListNode* ZqListInsert(ZqListNode* head, intptr_t value) {
  // An element given as head would become the owner of the new node and leave it dangling
  // once that element is removed.
  if (!head || head->owner != head) return nullptr;
  auto* node = static_cast<ZqListNode*>(std::malloc(sizeof(ZqListNode)));
  if (!node) return nullptr;
  node->owner = head;
  node->value = value;
  node->count = 0;
  node->previous = head->previous;
  node->next = head;
  head->previous->next = node;
  head->previous = node;
  head->count++;
  return node;
}

intptr_t ZqListRemove(ZqListNode* node) {
  if (!node || node->owner == node) return 0;
  node->previous->next = node->next;
  node->next->previous = node->previous;
  node->owner->count--;
  intptr_t value = node->value;
  std::free(node);
  return value;
}

ZqListNode* ZqListGetNext(ZqListNode* node) { return node ? node->next : nullptr; }
ZqListNode* ZqListGetPrevious(ZqListNode* node) { return node ? node->previous : nullptr; }

char* strlwr(char* text) {
  for (char* p = text; p && *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

char* strupr(char* text) {
  for (char* p = text; p && *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

char* itoa(int value, char* buffer, int radix) {
  if (!buffer) return nullptr;
  if (radix == 10)
    std::snprintf(buffer, 12, "%d", value);
  else if (radix == 16)
    std::snprintf(buffer, 12, "%x", static_cast<unsigned>(value));
  else
    std::memcpy(buffer, "???", 4);
  return buffer;
}

int ascii_to_hexa(const char* text) {
  if (!text) return 0;
  const char* p = std::strchr(text, 'x');
  if (!p) p = std::strchr(text, 'X');
  p = p ? p + 1 : text;
  uint32_t v = 0;  // unsigned, so long texts wrap instead of overflowing
  for (int d; (d = hexDigit(*p)) >= 0; ++p) v = v * 16u + static_cast<uint32_t>(d);
  return static_cast<int>(v);
}

int ZqExtractField(const char* text, char* key, char* value, int index) {
  if (!text || index < 0) return -1;
  const char* colon = nthColon(text, index);
  if (!colon) return -1;
  const char* k = text;
  if (index > 0) {
    // The key follows the previous field's value word; neither may run past this colon.
    const char* previous = nthColon(text, index - 1);
    k = previous + 1;
    while (k != colon && isBlank(*k)) ++k;
    k = wordEnd(k, colon);
    while (k != colon && isBlank(*k)) ++k;
  }
  const char* kEnd = k;
  while (*kEnd && !isBlank(*kEnd) && *kEnd != ':') ++kEnd;
  copyWord(key, k, kEnd);
  const char* v = skipBlanks(colon + 1);
  copyWord(value, v, wordEnd(v));
  return 0;
}

int ZqCompareFields(const char* value, const char* pattern) {
  if (!value || !pattern) return -1;
  const char* v = value;
  for (const char* p = pattern; (p = std::strchr(p, ':')) != nullptr; ++p) {
    v = std::strchr(v, ':');
    if (!v) return 1;
    const char* pw = skipBlanks(p + 1);
    const char* pwEnd = wordEnd(pw);
    const char* vw = skipBlanks(v + 1);
    const char* vwEnd = wordEnd(vw);
    ++v;
    if (pwEnd - pw == 1 && *pw == '!') continue;
    if (pwEnd - pw != vwEnd - vw) return 1;
    for (const char *a = pw, *b = vw; a != pwEnd; ++a, ++b)
      if (*a != '.' && *a != *b) return 1;
  }
  return 0;
}

int GetActiveGroups(const char* text, int n, int* table) {
  if (table)
    for (int i = 0; i < n; ++i) table[i] = 0;
  if (!text || !*text) return 11;
  const char* p = text;
  long count = 0;
  if (!readInt(p, count)) return 11;
  for (long read = 0; read < count; ++read) {
    p = std::strchr(p, '/');
    if (!p || !*++p) break;
    long index = 0;
    if (!readInt(p, index) || index < 0 || index >= n || !table) return 7;
    table[index] = 1;
  }
  return 0;
}

int safesprintf(char* buffer, int size, const char* prefix, const char* format, ...) {
  if (!buffer || size <= 1 || !format) return 0;
  buffer[0] = '\0';
  if (prefix) std::snprintf(buffer, static_cast<size_t>(size), "%s", prefix);
  size_t used = std::strlen(buffer);
  size_t room = static_cast<size_t>(size) - used;
  if (room <= 1) return 0;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer + used, room, format, args);
  va_end(args);
  return n;
}

char* dupenv(const char* name) {
  const char* v = name ? std::getenv(name) : nullptr;
  return v ? strdup(v) : nullptr;
}

int envcmp(const char* name, const char* text) {
  char* v = dupenv(name);
  if (!v) return -1;
  const unsigned char* a = reinterpret_cast<const unsigned char*>(v);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*a && *a == *b) ++a, ++b;
  int r = (*a < *b) ? -1 : (*a > *b ? 1 : 0);
  std::free(v);
  return r;
}


}  // extern "C"
