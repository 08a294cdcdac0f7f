#include "system/text/String.h"

#include <cctype>
#include <new>

// Room for n characters and the NUL, grown geometrically so that appending in a loop stays
// linear.
void String::reserveText(int n) {
  Natural needed = Natural(n) + 1;
  if (needed <= total) return;
  Natural grown = total + total / 2 + 8;
  setCapacity(Integer(grown > needed ? grown : needed));
}

void String::terminate() {
  // Keep one slot past the last character for the NUL.
  if (!data) return;
  reserveText(getCount());
  data[count] = 0;
}

void String::set(const char* text) { set(text, text ? int(std::strlen(text)) : 0); }

void String::set(const char* text, int n) {
  if (n < 0) n = 0;
  if (text && data && text >= data && text < data + total) {
    String copy(text, n);
    swap(copy);
    return;
  }
  List<char>::setEmpty();
  if (n == 0) {
    terminate();
    return;
  }
  setCapacity(n + 1);
  std::memcpy(data, text, size_t(n));
  setCountKeepingFlags(Natural(n));
  data[n] = 0;
}

void String::set(int n) {
  if (n < 0) n = 0;
  int old = getCount();
  setCapacity(n + 1);
  List<char>::setCount(n);
  if (n > old) std::memset(data + old, 0, size_t(n - old));
  terminate();
}

String& String::append(const char* text) { return append(text, text ? int(std::strlen(text)) : 0); }

String& String::append(const char* text, int n) {
  if (n <= 0 || !text) return *this;
  if (data && text >= data && text < data + total) {
    String copy(text, n);
    return append(copy.get(), n);
  }
  reserveText(getCount() + n);
  pushBackRange(text, n);
  terminate();
  return *this;
}

String& String::prepend(const String& text) {
  insert(0, text);
  return *this;
}

void String::insert(int at, const String& text) {
  if (text.isEmpty()) return;
  if (at < 0 || at > getCount()) at = getCount();
  String copy(text);
  reserveText(getCount() + copy.getCount());
  insertRange(data + at, copy.get(), copy.getCount());
  terminate();
}

void String::remove(int at, int n) {
  if (at < 0 || at >= getCount() || n <= 0) return;
  if (n > getCount() - at) n = getCount() - at;
  lessItems(data + at, n);
  terminate();
}

int String::compare(const String& other) const {
  int a = getCount(), b = other.getCount();
  int n = a < b ? a : b;
  int c = std::memcmp(get(), other.get(), size_t(n));
  if (c != 0) return c;
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool String::beginsWith(const char* text) const {
  size_t n = text ? std::strlen(text) : 0;
  return n <= size_t(getCount()) && std::memcmp(get(), text ? text : "", n) == 0;
}

bool String::endsWith(const char* text) const {
  size_t n = text ? std::strlen(text) : 0;
  return n <= size_t(getCount()) && std::memcmp(get() + getCount() - n, text ? text : "", n) == 0;
}

int String::findIndexOfFirst(char c, int from) const {
  if (from < 0) from = 0;
  for (int i = from; i < getCount(); ++i)
    if (data[i] == c) return i;
  return -1;
}

int String::findIndexOfFirst(const char* text, int from) const {
  if (!text) return -1;
  if (from < 0) from = 0;
  int n = int(std::strlen(text));
  for (int i = from; i + n <= getCount(); ++i)
    if (std::memcmp(get() + i, text, size_t(n)) == 0) return i;
  return -1;
}

int String::findIndexOfLast(char c) const {
  for (int i = getCount() - 1; i >= 0; --i)
    if (data[i] == c) return i;
  return -1;
}

String String::getSubString(int from, int n) const {
  if (from < 0) from = 0;
  if (from >= getCount()) return String();
  if (n < 0 || n > getCount() - from) n = getCount() - from;
  return String(get() + from, n);
}

void String::replace(const char* from, const char* to) {
  if (!from || !*from) return;
  if (!to) to = "";
  int n = int(std::strlen(from));
  String out;
  int i = 0;
  for (;;) {
    int k = findIndexOfFirst(from, i);
    if (k < 0) break;
    out.append(get() + i, k - i);
    out.append(to);
    i = k + n;
  }
  if (i == 0) return;
  out.append(get() + i, getCount() - i);
  swap(out);
}

void String::setUpperCase() {
  for (int i = 0; i < getCount(); ++i) data[i] = char(std::toupper((unsigned char)data[i]));
}
void String::setLowerCase() {
  for (int i = 0; i < getCount(); ++i) data[i] = char(std::tolower((unsigned char)data[i]));
}
String String::toUpper() const {
  String s(*this);
  s.setUpperCase();
  return s;
}
String String::toLower() const {
  String s(*this);
  s.setLowerCase();
  return s;
}

// Blank, tab, CR or LF, in one test of a bit mask (the token scans call it per character).
static bool isBlank(char c) {
  constexpr unsigned long long blanks = 1ull << ' ' | 1ull << '\t' | 1ull << '\r' | 1ull << '\n';
  const unsigned u = static_cast<unsigned char>(c);
  return u <= ' ' && (blanks >> u & 1u);
}

void String::strip() {
  int b = 0, e = getCount();
  while (b < e && isBlank(data[b])) ++b;
  while (e > b && isBlank(data[e - 1])) --e;
  if (b == 0 && e == getCount()) return;
  String s(get() + b, e - b);
  swap(s);
}

void String::splitString(char sep, List<String>& out) const {
  int start = 0;
  for (int i = 0; i <= getCount(); ++i) {
    if (i == getCount() || data[i] == sep) {
      if (i == getCount() && start == i && i > 0) break;  // nothing after a final separator
      if (i == getCount() && getCount() == 0) break;
      out.pushBackItem(String(get() + start, i - start));
      start = i + 1;
    }
  }
}

void String::parseList(List<String>& out) const { parseList(get(), getCount(), out); }

namespace {
// The tokens of the n characters at s, each made in its place in out, sized from the
// characters it takes: appended, or from `next` on written over the items already there.
// Returns the index after the last token.
Integer parseTokens(const char* s, int n, List<String>& out, Integer next) {
  // The token of count characters at from, which begins at s[at] (its quote included).
  auto place = [&out, &next, s, n](const char* from, int count, int at) -> String& {
    String* slot = next < out.getCount() ? &out[next] : nullptr;
    ++next;
    if (slot) {
      slot->set(from, count);
      return *slot;
    }
    if (out.getCount() == out.getTotal()) {
      // Room for the rest at once: at most one token per run of non-blanks from here on.
      int runs = 0;
      for (int k = at; k < n; ++k) runs += !isBlank(s[k]) && (k == 0 || isBlank(s[k - 1]));
      out.setReserve(runs > 0 ? runs : 1);
    }
    return *new (out.moreItems(out.getEnd(), 1)) String(from, count);
  };
  int i = 0;
  while (i < n) {
    while (i < n && isBlank(s[i])) ++i;
    if (i >= n) break;
    if (s[i] == '[' || s[i] == '{') {
      int depth = 0, start = i;
      bool quoted = false;
      for (; i < n; ++i) {
        char c = s[i];
        if (quoted) {
          if (c == '\\' && i + 1 < n) ++i;
          else if (c == '"') quoted = false;
          continue;
        }
        if (c == '"') quoted = true;
        else if (c == '[' || c == '{') ++depth;
        else if (c == ']' || c == '}') {
          if (--depth == 0) {
            ++i;
            break;
          }
        }
      }
      place(s + start, i - start, start);
    } else if (s[i] == '"') {
      const int start = i++;
      auto escaped = [s, n](int at) { return s[at] == '\\' && at + 1 < n && (s[at + 1] == '"' || s[at + 1] == '\\'); };
      int length = 0;
      for (int j = i; j < n && s[j] != '"'; ++j, ++length)
        if (escaped(j)) ++j;
      String& token = place(s + i, 0, start);
      if (length > 0) {
        char* to = token.beginAppend(length);
        for (; i < n && s[i] != '"'; ++i) {
          if (escaped(i)) ++i;
          *to++ = s[i];
        }
        token.endAppend(length);
      }
      if (i < n) ++i;
    } else {
      int start = i;
      while (i < n && !isBlank(s[i])) ++i;
      place(s + start, i - start, start);
    }
  }
  return next;
}
}  // namespace

void String::parseList(const char* s, int n, List<String>& out) { parseTokens(s, n, out, out.getCount()); }

void String::parseListInto(const char* s, int n, List<String>& out) {
  // Characters inside one of the texts about to be overwritten are read into a fresh list.
  for (const String& item : out)
    if (item.data && s < item.data + item.total && item.data < s + n) {
      List<String> made;
      parseTokens(s, n, made, 0);
      out.swap(made);
      return;
    }
  out.setCount(parseTokens(s, n, out, 0));
}

int String::parseUntil(int from, char stop, String& out) const {
  if (from < 0) from = 0;
  if (from > getCount()) from = getCount();
  int k = findIndexOfFirst(stop, from);
  if (k < 0) {
    out.set(get() + from, getCount() - from);
    return -1;
  }
  out.set(get() + from, k - from);
  return k + 1;
}

int String::parseNumber(int pos) const {
  int i = pos < 0 ? 0 : pos;
  while (i < getCount() && data[i] >= '0' && data[i] <= '9') ++i;
  return i - (pos < 0 ? 0 : pos);
}

bool String::hasValidIndex() const {
  if (!endsWith("]")) return false;
  int open = findIndexOfLast('[');
  if (open < 0) return false;
  String inner(get() + open + 1, getCount() - open - 2);
  // Items: i, a:b, a:end separated by ',' or ' ', the two separators the identifier's reader
  // splits on: a suffix accepted here is read as written.
  int i = 0, n = inner.getCount();
  const char* s = inner.get();
  bool any = false;
  while (i < n) {
    while (i < n && (s[i] == ',' || s[i] == ' ')) ++i;
    if (i >= n) break;
    int d = inner.parseNumber(i);
    if (d == 0) return false;
    i += d;
    if (i < n && s[i] == ':') {
      ++i;
      if (n - i >= 3 && std::strncmp(s + i, "end", 3) == 0) i += 3;
      else {
        d = inner.parseNumber(i);
        if (d == 0) return false;
        i += d;
      }
    }
    if (i < n && s[i] != ',' && s[i] != ' ') return false;
    any = true;
  }
  return any;
}

int String::getHexadecimalValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void String::convertUt8toAnsi() {
  // In place: every sequence gives one character, so the text never outgrows itself, and a
  // text of tens of megabytes (a request's value) is converted without a second one.
  if (!data) return;
  unsigned char* s = reinterpret_cast<unsigned char*>(data);
  int n = getCount();
  int out = 0;
  for (int i = 0; i < n;) {
    unsigned char c = s[i];
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (!ok) {
      s[out++] = c;
      ++i;
      continue;
    }
    unsigned cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    s[out++] = cp <= 0xFF ? static_cast<unsigned char>(cp) : static_cast<unsigned char>('?');
    i += len;
  }
  // Shortened where it stands: a resize to fit would copy it.
  List<char>::setCount(out);
  terminate();
}

String& String::formatString(const char* format, int count, const Stringizer* const* args) {
  String out;
  const char* p = format ? format : "";
  // Room for the template's own characters at once; the literal runs between placeholders
  // go in whole.
  out.reserveText(int(std::strlen(p)));
  const char* run = p;
  for (; *p; ++p) {
    if (p[0] != '%') continue;
    if (p[1] == '%') {
      out.append(run, int(p + 1 - run));
      run = ++p + 1;
    } else if (p[1] >= '0' && p[1] <= '9' && (p[1] - '0') < count && args[p[1] - '0']) {
      out.append(run, int(p - run));
      args[p[1] - '0']->append(out);
      run = ++p + 1;
    }
  }
  out.append(run, int(p - run));
  // The room reserved may have received no character at all.
  out.terminate();
  swap(out);
  return *this;
}

const String& String::getEmptyString() {
  static const String empty;
  return empty;
}

String operator+(const char* a, const String& b) {
  String r(a);
  r.append(b);
  return r;
}
