#pragma once
// Text: a List<char> whose characters are followed by a NUL kept after the last one.
#include <cstdarg>
#include <cstring>

#include "system/containers/List.h"

class Stringizer;

class String : public List<char> {
 public:
  String() {}
  String(const char* text) { set(text); }
  String(const char* text, int n) { set(text, n); }
  String(const String& other) : List<char>() { set(other.get(), other.getCount()); }
  // Takes the other text's storage; the other text is left empty.
  String(String&& other) noexcept : List<char>(static_cast<List<char>&&>(other)) {}
  String& operator=(const String& other) {
    if (&other != this) set(other.get(), other.getCount());
    return *this;
  }
  String& operator=(const char* text) {
    set(text);
    return *this;
  }

  // Never null: an empty text gives "".
  const char* get() const { return data ? data : ""; }
  char* editData() { return data; }
  const char* c_str() const { return get(); }

  void clear() {
    List<char>::clear();
  }
  void setEmpty() {
    List<char>::setEmpty();
    // A buffer always has the NUL's slot: no call needed to end the text.
    if (data && total > 0)
      data[0] = 0;
    else
      terminate();
  }
  void set(const char* text);
  void set(const char* text, int n);
  // Resizes to n characters; new ones are '\0'.
  void set(int n);
  void setCount(int n) { set(n); }

  String& append(const char* text);
  String& append(const char* text, int n);
  String& append(const String& text) { return append(text.get(), text.getCount()); }
  // One character: in place while the buffer has room for it and the NUL (parsers and
  // encoders append a character at a time).
  String& append(char c) {
    if (Natural(count) + 2 > total) return append(&c, 1);
    data[count] = c;
    setCountKeepingFlags(count + 1);
    data[count] = 0;
    return *this;
  }
  void pushBackItem(char c) { append(c); }
  String& prepend(const String& text);
  String& operator+=(const String& text) { return append(text); }
  String& operator+=(const char* text) { return append(text); }
  String& operator+=(char c) { return append(c); }
  String operator+(const String& other) const {
    String r(*this);
    r.append(other);
    return r;
  }
  String operator+(const char* other) const {
    String r(*this);
    r.append(other);
    return r;
  }
  void insert(int at, const String& text);
  void remove(int at, int n);

  // Unsigned bytewise; a shorter prefix sorts first.
  int compare(const String& other) const;
  bool operator<(const String& o) const { return compare(o) < 0; }
  bool operator>(const String& o) const { return compare(o) > 0; }
  bool operator<=(const String& o) const { return compare(o) <= 0; }
  bool operator>=(const String& o) const { return compare(o) >= 0; }
  bool operator==(const String& o) const {
    return getCount() == o.getCount() && std::memcmp(get(), o.get(), getCount()) == 0;
  }
  bool operator!=(const String& o) const { return !(*this == o); }
  bool operator==(const char* o) const { return std::strcmp(get(), o ? o : "") == 0; }
  bool operator!=(const char* o) const { return !(*this == o); }

  bool beginsWith(const char* text) const;
  bool beginsWith(const String& text) const { return beginsWith(text.get()); }
  bool endsWith(const char* text) const;
  bool endsWith(const String& text) const { return endsWith(text.get()); }
  bool contains(const char* text) const { return findIndexOfFirst(text) >= 0; }
  bool contains(const String& text) const { return findIndexOfFirst(text.get()) >= 0; }
  bool contains(char c) const { return findIndexOfFirst(c) >= 0; }
  int findIndexOfFirst(char c, int from = 0) const;
  int findIndexOfFirst(const char* text, int from = 0) const;
  int findIndexOfFirst(const String& text, int from = 0) const { return findIndexOfFirst(text.get(), from); }
  int findIndexOfLast(char c) const;
  int findLast(char c) const { return findIndexOfLast(c); }
  String getSubString(int from, int n = -1) const;

  // Every occurrence, left to right, without re-scanning the replacement.
  void replace(const char* from, const char* to);
  void replace(const String& from, const String& to) { replace(from.get(), to.get()); }
  void setUpperCase();
  void setLowerCase();
  String toUpper() const;
  String toLower() const;
  // Removes leading and trailing blank, tab, CR and LF.
  void strip();

  // Tokens split at every sep; empty tokens between separators are kept, one empty token
  // after a final separator is dropped.
  void splitString(char sep, List<String>& out) const;
  // Blank-separated tokens; [..] and {..} groups and "quoted" texts are single tokens.
  void parseList(List<String>& out) const;
  // The same over the n characters at s, appended to out.
  static void parseList(const char* s, int n, List<String>& out);
  // The same, out then holding these tokens only: they are written over its items from the
  // first on, each item keeping its storage, and the items left over are removed.
  static void parseListInto(const char* s, int n, List<String>& out);
  void parseParameters(List<String>& out) const { parseList(out); }
  // Copies from `from` up to the next `stop` into out; the index after stop, or -1.
  int parseUntil(int from, char stop, String& out) const;
  // Length of the decimal digit run at pos.
  int parseNumber(int pos) const;
  bool hasValidIndex() const;
  static int getHexadecimalValue(char c);
  void convertUt8toAnsi();

  // %0..%9 replaced by the stringizers' text; an index >= count stays literal; %% gives %.
  String& formatString(const char* format, int count, const Stringizer* const* args);
  template <class... A>
  static String format(const char* fmt, const A&... args);

  static const String& getEmptyString();

 private:
  void reserveText(int n);
  void terminate();

 public:
  // In-place append for writers that produce their characters directly (number formatting):
  // beginAppend makes room for up to n more and returns where they go; endAppend(k) then
  // keeps the first k of them.
  char* beginAppend(int n) {
    if (Natural(getCount() + n) + 1 > total) reserveText(getCount() + n);
    return data + count;
  }
  void endAppend(int k) {
    setCountKeepingFlags(count + Natural(k));
    data[count] = 0;
  }
};

String operator+(const char* a, const String& b);

#include "system/text/Stringizer.h"
