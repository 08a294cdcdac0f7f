// Text forms of the native values: one rule shared by reflection, serialization and the
// data points.
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <type_traits>

#include "system/text/Stringizer.h"

namespace {

// The digits go straight into the String's buffer: the shortest form of any native value
// (a sign, 20 digits, or a double's 24 characters) fits in 32.
template <class T>
int appendChars(T v, String& text) {
  constexpr int kRoom = 32;
  char* at = text.beginAppend(kRoom);
  auto r = std::to_chars(at, at + kRoom, v);
  int n = r.ec == std::errc() ? int(r.ptr - at) : 0;
  text.endAppend(n);
  return n;
}

// The shortest text of a double that is a short decimal, as most stored values are (1.5,
// -2.25, 0.001), without the general shortest-form search; the same characters as to_chars.
// Below 2^52 once scaled, two decimals with k fractional digits are further apart than the
// double's spacing, so at most one of them reads back as v, and the smallest k for which one
// does gives the fewest significant digits: that decimal is the shortest form. 0 when v is
// not such a value, or when the exponent form would be shorter: to_chars then decides.
int shortDecimal(double v, char* out) {
  constexpr double kScaledLimit = 4503599627370496.0;  // 2^52
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                       1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
  const double a = std::fabs(v);
  if (!(a > 0) || !(a < kScaledLimit)) return 0;
  double n = 0;
  int k = 0;
  for (;; ++k) {
    if (k == int(std::size(kPowers))) return 0;
    const double p = kPowers[k];
    const double scaled = a * p;
    if (!(scaled < kScaledLimit)) return 0;
    // The product is rounded: the decimal nearest v is this integer or its neighbour.
    n = std::nearbyint(scaled);
    if (n / p == a) break;
    const double other = scaled > n ? n + 1 : n - 1;
    if (other > 0 && other / p == a) {
      n = other;
      break;
    }
  }
  char digits[20];
  const int count = int(std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long long>(n)).ptr - digits);
  int significant = count;
  while (significant > 1 && digits[significant - 1] == '0') --significant;
  const int exponent = count - 1 - k;
  const int scientific = significant + (significant > 1 ? 1 : 0) + 2 + (exponent <= -100 || exponent >= 100 ? 3 : 2);
  const int fixed = k == 0 ? count : count > k ? count + 1 : 2 + k;
  // The fixed form wins ties.
  if (fixed > scientific) return 0;
  char* o = out;
  if (v < 0) *o++ = '-';
  if (k == 0) {
    std::memcpy(o, digits, size_t(count));
    o += count;
  } else if (count > k) {
    std::memcpy(o, digits, size_t(count - k));
    o += count - k;
    *o++ = '.';
    std::memcpy(o, digits + count - k, size_t(k));
    o += k;
  } else {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', size_t(k - count));
    o += k - count;
    std::memcpy(o, digits, size_t(count));
    o += count;
  }
  return int(o - out);
}

template <class F>
int appendFloat(F v, String& text) {
  if (std::isnan(v)) {
    text.append("nan");
    return 3;
  }
  if (std::isinf(v)) {
    text.append(v < 0 ? "-inf" : "inf");
    return v < 0 ? 4 : 3;
  }
  if constexpr (std::is_same_v<F, double>) {
    // A sign, 18 fractional digits and "0.": within appendChars' room.
    char* at = text.beginAppend(32);
    const int n = shortDecimal(v, at);
    text.endAppend(n);
    if (n > 0) return n;
  }
  return appendChars(v, text);
}

// The blanks of std::isspace in the C locale (the process never sets another), tested
// without a call: every value read from a document passes here.
inline bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text between surrounding blanks.
void trimmed(const String& text, const char*& b, const char*& e) {
  b = text.get();
  e = b + text.getCount();
  while (b < e && isBlank(*b)) ++b;
  while (e > b && isBlank(e[-1])) --e;
}

template <class T>
bool parseInteger(const String& text, T& v) {
  const char *b, *e;
  trimmed(text, b, e);
  if (b == e) return false;
  if (*b == '+') ++b;
  if constexpr (std::is_unsigned_v<T>) {
    if (b < e && *b == '-') return false;
  }
  T out{};
  auto r = std::from_chars(b, e, out, 10);
  if (r.ec != std::errc() || r.ptr != e) return false;
  v = out;
  return true;
}

// A short plain decimal ([-]digits[.digits], at most 15 digits in all) as the exact quotient
// of two exactly held doubles, which one division rounds correctly: the value from_chars
// gives, without its call. False for any other form.
bool readShortDecimal(const char* b, const char* e, double& v) {
  bool negative = b < e && *b == '-';
  if (negative) ++b;
  U64 digits = 0;
  int count = 0, fraction = -1;
  for (const char* p = b; p < e; ++p) {
    if (*p >= '0' && *p <= '9') {
      digits = digits * 10 + U64(*p - '0');
      if (++count > 15) return false;
      if (fraction >= 0) ++fraction;
    } else if (*p == '.' && fraction < 0 && p > b && p + 1 < e) {
      fraction = 0;
    } else {
      return false;
    }
  }
  if (count == 0) return false;
  static constexpr double tens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  double d = double(digits);
  if (fraction > 0) d /= tens[fraction];
  v = negative ? -d : d;
  return true;
}

template <class T>
bool parseFloating(const String& text, T& v) {
  const char *b, *e;
  trimmed(text, b, e);
  if (b == e) return false;
#if FLT_EVAL_METHOD == 0
  if constexpr (std::is_same_v<T, double>) {
    double quick;
    if (readShortDecimal(b, e, quick)) {
      v = quick;
      return true;
    }
  }
#endif
  // The plain decimal forms (what the writers produce) in one pass; strtod, correctly
  // rounded like it, for the rest: a leading '+', hexadecimal, out of range.
  T quick{};
  auto r = std::from_chars(b, e, quick);
  if (r.ec == std::errc() && r.ptr == e) {
    v = quick;
    return true;
  }
  // The text ends in a NUL and only blanks follow e, which no number takes in: the
  // conversion runs in place and must stop exactly at e.
  char* end = nullptr;
  errno = 0;
  T out = std::is_same_v<T, float> ? T(std::strtof(b, &end)) : T(std::strtod(b, &end));
  if (end != e) return false;
  v = out;
  return true;
}

}  // namespace

int valueToString(bool v, String& text) {
  text.append(v ? "true" : "false");
  return v ? 4 : 5;
}
int valueToString(char v, String& text) {
  text.append(v);
  return 1;
}
int valueToString(signed char v, String& text) { return appendChars(int(v), text); }
int valueToString(unsigned char v, String& text) { return appendChars(unsigned(v), text); }
int valueToString(short v, String& text) { return appendChars(v, text); }
int valueToString(unsigned short v, String& text) { return appendChars(v, text); }
int valueToString(int v, String& text) { return appendChars(v, text); }
int valueToString(unsigned int v, String& text) { return appendChars(v, text); }
int valueToString(long v, String& text) { return appendChars(v, text); }
int valueToString(unsigned long v, String& text) { return appendChars(v, text); }
int valueToString(long long v, String& text) { return appendChars(v, text); }
int valueToString(unsigned long long v, String& text) { return appendChars(v, text); }
int valueToString(float v, String& text) { return appendFloat(v, text); }
int valueToString(double v, String& text) { return appendFloat(v, text); }
int valueToString(const String& v, String& text) {
  text.append(v);
  return v.getCount();
}
int valueToString(const char* v, String& text) {
  int n = v ? int(std::strlen(v)) : 0;
  text.append(v, n);
  return n;
}

namespace {
// std::tolower of the C locale: only A to Z change.
inline char lowered(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whether the lowered text [b, e) is word, compared as C texts are: up to the first NUL.
bool isLoweredWord(const char* b, const char* e, const char* word) {
  for (; b < e && *b; ++b, ++word)
    if (!*word || lowered(*b) != *word) return false;
  return !*word;
}
}  // namespace

bool stringToValue(const String& text, bool& v) {
  const char *b, *e;
  trimmed(text, b, e);
  auto is = [&](const char* word) { return isLoweredWord(b, e, word); };
  if (is("true") || is("1") || is("on") || is("yes")) {
    v = true;
    return true;
  }
  if (is("false") || is("0") || is("off") || is("no")) {
    v = false;
    return true;
  }
  return false;
}
bool stringToValue(const String& text, char& v) {
  if (text.isEmpty()) return false;
  v = text.get()[0];
  return true;
}
bool stringToValue(const String& text, signed char& v) { return parseInteger(text, v); }
bool stringToValue(const String& text, unsigned char& v) { return parseInteger(text, v); }
bool stringToValue(const String& text, short& v) { return parseInteger(text, v); }
bool stringToValue(const String& text, unsigned short& v) { return parseInteger(text, v); }
bool stringToValue(const String& text, int& v) { return parseInteger(text, v); }
bool stringToValue(const String& text, unsigned int& v) { return parseInteger(text, v); }
bool stringToValue(const String& text, long& v) { return parseInteger(text, v); }
bool stringToValue(const String& text, unsigned long& v) { return parseInteger(text, v); }
bool stringToValue(const String& text, long long& v) { return parseInteger(text, v); }
bool stringToValue(const String& text, unsigned long long& v) { return parseInteger(text, v); }
bool stringToValue(const String& text, float& v) { return parseFloating(text, v); }
bool stringToValue(const String& text, double& v) { return parseFloating(text, v); }
bool stringToValue(const String& text, String& v) {
  v = text;
  return true;
}

namespace {
template <class T>
int rtPrint(size_t size, char* buf, const char* fmt, T v) {
  if (!buf || size == 0) return 0;
  int n = std::snprintf(buf, size, fmt, v);
  if (n < 0) {
    buf[0] = 0;
    return 0;
  }
  return n < int(size) ? n : int(size) - 1;
}
}  // namespace

int RTvalueToString(int v, size_t size, char* buf, const char* fmt) { return rtPrint(size, buf, fmt, v); }
int RTvalueToString(unsigned int v, size_t size, char* buf, const char* fmt) { return rtPrint(size, buf, fmt, v); }
int RTvalueToString(long long v, size_t size, char* buf, const char* fmt) { return rtPrint(size, buf, fmt, v); }
int RTvalueToString(unsigned long long v, size_t size, char* buf, const char* fmt) {
  return rtPrint(size, buf, fmt, v);
}
int RTvalueToString(double v, size_t size, char* buf, const char* fmt) { return rtPrint(size, buf, fmt, v); }
int RTvalueToStringFormatted(const char* v, size_t size, char* buf, const char* fmt) {
  return rtPrint(size, buf, fmt, v ? v : "");
}
int RTvalueToString(char v, size_t size, char* buf) {
  if (!buf || size == 0) return 0;
  if (size == 1) {
    buf[0] = 0;
    return 0;
  }
  buf[0] = v;
  buf[1] = 0;
  return 1;
}

void valueToHex(unsigned v, String& text) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%X", v);
  text.append(buf, n);
}

bool hexToValue(const String& text, unsigned& v) {
  if (text.isEmpty() || text.getCount() > 8) return false;
  unsigned out = 0;
  for (int i = 0; i < text.getCount(); ++i) {
    int d = String::getHexadecimalValue(text.get()[i]);
    if (d < 0) return false;
    out = out * 16 + unsigned(d);
  }
  v = out;
  return true;
}
