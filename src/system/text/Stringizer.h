#pragma once
// One argument of a formatted message: renders a value into a String (append, may
// allocate) or into a caller's buffer without allocating (rtappend, for real-time threads).
#include <concepts>
#include <cstddef>
#include <cstring>
#include <tuple>
#include <type_traits>

#include "system/text/String.h"
#include "system/core/Types.h"

// ---- text forms of the native values (one rule for the whole system)
// valueToString appends and returns the number of characters appended.
int valueToString(bool v, String& text);
int valueToString(char v, String& text);
int valueToString(signed char v, String& text);
int valueToString(unsigned char v, String& text);
int valueToString(short v, String& text);
int valueToString(unsigned short v, String& text);
int valueToString(int v, String& text);
int valueToString(unsigned int v, String& text);
int valueToString(long v, String& text);
int valueToString(unsigned long v, String& text);
int valueToString(long long v, String& text);
int valueToString(unsigned long long v, String& text);
int valueToString(float v, String& text);
int valueToString(double v, String& text);
int valueToString(const String& v, String& text);
int valueToString(const char* v, String& text);

// stringToValue parses the whole text (surrounding blanks skipped); on failure it returns
// false and leaves v unchanged. Integers are decimal and range-checked.
bool stringToValue(const String& text, bool& v);
bool stringToValue(const String& text, char& v);
bool stringToValue(const String& text, signed char& v);
bool stringToValue(const String& text, unsigned char& v);
bool stringToValue(const String& text, short& v);
bool stringToValue(const String& text, unsigned short& v);
bool stringToValue(const String& text, int& v);
bool stringToValue(const String& text, unsigned int& v);
bool stringToValue(const String& text, long& v);
bool stringToValue(const String& text, unsigned long& v);
bool stringToValue(const String& text, long long& v);
bool stringToValue(const String& text, unsigned long long& v);
bool stringToValue(const String& text, float& v);
bool stringToValue(const String& text, double& v);
bool stringToValue(const String& text, String& v);

// snprintf into at most size bytes including the NUL; returns the characters written.
// Never allocates.
int RTvalueToString(int v, size_t size, char* buf, const char* fmt);
int RTvalueToString(unsigned int v, size_t size, char* buf, const char* fmt);
int RTvalueToString(long long v, size_t size, char* buf, const char* fmt);
int RTvalueToString(unsigned long long v, size_t size, char* buf, const char* fmt);
int RTvalueToString(double v, size_t size, char* buf, const char* fmt);
int RTvalueToStringFormatted(const char* v, size_t size, char* buf, const char* fmt);
// A text of known length n (no NUL inside), as "%s" writes it: at most size - 1 characters,
// then the NUL; returns the characters written. Short texts are copied as two overlapping
// words, without a call.
inline int RTtextToString(const char* v, size_t n, size_t size, char* buf) {
  if (!buf || size == 0) return 0;
  if (n >= size) n = size - 1;
  if (n >= 8 && n <= 16) {
    std::memcpy(buf, v, 8);
    std::memcpy(buf + n - 8, v + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(buf, v, 4);
    std::memcpy(buf + n - 4, v + n - 4, 4);
  } else {
    std::memcpy(buf, v, n);
  }
  buf[n] = 0;
  return int(n);
}
// Text under the plain "%s" is a bounded copy, done here without parsing the format (real-time
// callers write item and signal names this way); other formats go to snprintf.
inline int RTvalueToString(const char* v, size_t size, char* buf, const char* fmt) {
  if (!(fmt && fmt[0] == '%' && fmt[1] == 's' && fmt[2] == 0)) return RTvalueToStringFormatted(v, size, buf, fmt);
  if (!buf || size == 0) return 0;
  if (!v) v = "";
  return RTtextToString(v, strnlen(v, size - 1), size, buf);
}
int RTvalueToString(char v, size_t size, char* buf);

void valueToHex(unsigned v, String& text);
bool hexToValue(const String& text, unsigned& v);

// What the stringizers need from a reflected type's descriptor. The reflection layer's
// Descriptor implements it; a reflected type T makes it reachable with a function
// `const TextDescriptor* getTextDescriptor(const T*)` found next to T.
class TextDescriptor {
 public:
  // Writes the value at `value` into the buffer without allocating; -1 when it cannot.
  virtual Status getAsStringRT(const void* value, size_t size, char* buffer, Integer& count) const = 0;
  // The last component of the descriptor's name.
  virtual String getClassName() const = 0;

 protected:
  ~TextDescriptor() = default;
};

template <class T>
concept IsReflectedText = requires(const T* p) {
  { getTextDescriptor(p) } -> std::convertible_to<const TextDescriptor*>;
};

class Stringizer {
 public:
  static constexpr Integer bufferSize = 1024;
  virtual ~Stringizer() = default;
  virtual void append(String&) const {}
  virtual Integer rtappend(char*, size_t) const { return 0; }
};

template <class T>
struct RTFormat {
  static constexpr const char* value = nullptr;
};
template <> struct RTFormat<int> { static constexpr const char* value = "%d"; };
template <> struct RTFormat<short> { static constexpr const char* value = "%d"; };
template <> struct RTFormat<unsigned int> { static constexpr const char* value = "%u"; };
template <> struct RTFormat<long long> { static constexpr const char* value = "%lld"; };
template <> struct RTFormat<unsigned long long> { static constexpr const char* value = "%llu"; };
template <> struct RTFormat<double> { static constexpr const char* value = "%.12g"; };

template <class T>
class ValueStringizer : public Stringizer {
 public:
  explicit ValueStringizer(const T& item) : item(item) {}
  void append(String& out) const override {
    String text;
    valueToString(item, text);
    out.append(text);
  }
  Integer rtappend(char* buf, size_t size) const override {
    if (!buf || size == 0) return 0;
    if constexpr (IsReflectedText<T>) {
      return rtappendReflected(buf, size);
    } else if constexpr (std::is_same_v<T, char>) {
      return RTvalueToString(item, size, buf);
    } else if constexpr (std::is_same_v<T, short>) {
      return RTvalueToString(int(item), size, buf, "%d");
    } else if constexpr (RTFormat<T>::value != nullptr) {
      return RTvalueToString(item, size, buf, RTFormat<T>::value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      return RTvalueToString((long long)item, size, buf, "%lld");
    } else if constexpr (std::is_integral_v<T>) {
      return RTvalueToString((unsigned long long)item, size, buf, "%llu");
    } else if constexpr (std::is_floating_point_v<T>) {
      return RTvalueToString(double(item), size, buf, "%.12g");
    } else {
      return rtappendOther(buf, size);
    }
  }

 protected:
  // The descriptor's text, or the class name in brackets when it cannot render the value;
  // the count includes the brackets.
  Integer rtappendReflected(char* buf, size_t size) const {
    const TextDescriptor* descriptor = getTextDescriptor(static_cast<const T*>(nullptr));
    Integer count = 0;
    if (descriptor && descriptor->getAsStringRT(&item, size, buf, count) != -1) return count;
    if (size < 3) {
      buf[0] = 0;
      return 0;
    }
    String name = descriptor ? descriptor->getClassName() : String();
    Integer n = RTvalueToString(name.get(), size - 2, buf + 1, "%s");
    buf[0] = '[';
    buf[n + 1] = ']';
    buf[n + 2] = 0;
    return n + 2;
  }
  // Types without a real-time form write nothing.
  Integer rtappendOther(char* buf, size_t) const {
    buf[0] = 0;
    return 0;
  }
  const T& item;
};

class BuiltInStringStringizer : public Stringizer {
 public:
  explicit BuiltInStringStringizer(const char* item) : item(item) {}
  void append(String& out) const override { out.append(item ? item : ""); }
  Integer rtappend(char* buf, size_t size) const override {
    return RTvalueToString(item ? item : "", size, buf, "%s");
  }

 private:
  const char* item;
};

class StringStringizer : public Stringizer {
 public:
  explicit StringStringizer(const String& item) : item(item) {}
  void append(String& out) const override { out.append(item); }
  Integer rtappend(char* buf, size_t size) const override { return RTvalueToString(item.get(), size, buf, "%s"); }

 private:
  const String& item;
};

// The stringizer that renders a value of type T.
inline BuiltInStringStringizer stringizerOf(const char* v) { return BuiltInStringStringizer(v); }
inline BuiltInStringStringizer stringizerOf(char* v) { return BuiltInStringStringizer(v); }
template <size_t N>
inline BuiltInStringStringizer stringizerOf(const char (&v)[N]) {
  return BuiltInStringStringizer(v);
}
inline StringStringizer stringizerOf(const String& v) { return StringStringizer(v); }
template <class T>
inline ValueStringizer<T> stringizerOf(const T& v) {
  return ValueStringizer<T>(v);
}

// Calls f(const Stringizer* const* args, int count) with one stringizer per argument.
template <class F, class... A>
inline decltype(auto) withStringizers(F&& f, const A&... args) {
  std::tuple<decltype(stringizerOf(args))...> holders(stringizerOf(args)...);
  return std::apply(
      [&](auto&... s) -> decltype(auto) {
        const Stringizer* arr[sizeof...(A) + 1] = {&s..., nullptr};
        return f(static_cast<const Stringizer* const*>(arr), int(sizeof...(A)));
      },
      holders);
}

template <class... A>
String String::format(const char* fmt, const A&... args) {
  String s;
  withStringizers([&](const Stringizer* const* arr, int n) { s.formatString(fmt, n, arr); }, args...);
  return s;
}
