// vx_dataex connect: one connection between two data points of storage of their own, made by
// the connection factory (and so by the creator library beside the program), transferred
// once; prints both points as narrowed and the destination storage afterwards.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "exchange/BitArray.h"
#include "exchange/Connection.h"
#include "exchange/ConnectionFactory.h"
#include "exchange/ConnectionPoint.h"
#include "exchange/Modifiers.h"
#include "framework/reflection/Descriptor.h"
#include "system/core/CommandLine.h"
#include "vx_dataex/DataexCommands.h"
#include "vx_dataex/DataexLog.h"

namespace {

using Vexa::ConnectionPoint;
namespace Mod = Vexa::Modifiers;

const char* const USAGE =
    "  vx_dataex connect --src TYPE:COUNT:ID --dst TYPE:COUNT:ID [--modifier M] [--values V,...] [--dst-init V,...]\n"
    "                         one connection made by the factory and transferred once; TYPE is an element\n"
    "                         class (F64 ... Boolean) or bits8/16/32/64, M none, copy, scale:F,\n"
    "                         threshold:T or saturation:MIN:MAX; values decimal, 0x..., nan or inf";

int wrong(const char* format, const std::string& what) {
  return Vexa::commandLineError(vx_dataex::programUsage(), format, what.c_str());
}

// One value of the command line: an integer (decimal or 0x...) keeps all 64 bits; anything
// else is read as a double (nan, inf, 1e9, 3.7).
struct Number {
  bool integral = false;
  bool negative = false;
  unsigned long long bits = 0;
  double real = 0;
};

bool parseNumber(const std::string& text, Number& out) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  bool negative = *begin == '-';
  const char* digits = negative || *begin == '+' ? begin + 1 : begin;
  int base = 10;
  if (end - digits > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits += 2;
    base = 16;
  }
  unsigned long long value = 0;
  auto [at, error] = std::from_chars(digits, end, value, base);
  if (error == std::errc() && at == end) {
    out.integral = true;
    out.negative = negative;
    out.bits = negative ? 0 - value : value;
    out.real = negative ? -double(value) : double(value);
    return true;
  }
  if (base == 16) return false;
  char* stop = nullptr;
  out.real = std::strtod(begin, &stop);
  return stop == end;
}

// An element value of type T from a number: integers wrap as C casts do; reals outside T's
// range are refused rather than converted with undefined behaviour.
template <class T>
bool toElement(const Number& n, T& out) {
  if constexpr (std::is_floating_point_v<T>) {
    out = n.integral ? (n.negative ? T(static_cast<long long>(n.bits)) : T(n.bits)) : T(n.real);
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    out = n.integral ? n.bits != 0 : (n.real == n.real && n.real != 0);
    return true;
  } else {
    if (n.integral) {
      out = T(n.bits);
      return true;
    }
    if (!(n.real >= double(std::numeric_limits<T>::min()) && n.real <= double(std::numeric_limits<T>::max())))
      return false;
    out = T(n.real);
    return true;
  }
}

template <class T>
std::string formatElement(T value) {
  char text[64];
  if constexpr (std::is_floating_point_v<T>) {
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
  } else if constexpr (std::is_same_v<T, bool>) {
    return value ? "1" : "0";
  } else if constexpr (std::is_signed_v<T>) {
    return std::to_string(static_cast<long long>(value));
  } else {
    return std::to_string(static_cast<unsigned long long>(value));
  }
}

// The storage of one side: count elements (or one word), exactly as many bytes as that, so
// that any access past it shows under the address sanitizer.
class Side {
 public:
  virtual ~Side() = default;
  virtual bool fill(const std::vector<Number>& values) = 0;
  virtual Vexa::DataPoint::QueryResult query() = 0;
  virtual std::string values() const = 0;
  const unsigned char* base() const { return storage.get(); }

 protected:
  std::unique_ptr<unsigned char[]> storage;
};

template <class T>
class ElementSide : public Side {
 public:
  explicit ElementSide(int count) : count(count) {
    storage.reset(new unsigned char[size_t(count) * sizeof(T)]());
  }
  bool fill(const std::vector<Number>& values) override {
    if (int(values.size()) > count) return false;
    for (size_t i = 0; i < values.size(); ++i) {
      T value;
      if (!toElement(values[i], value)) return false;
      std::memcpy(storage.get() + i * sizeof(T), &value, sizeof(T));
    }
    return true;
  }
  Vexa::DataPoint::QueryResult query() override {
    Vexa::DataPoint::QueryResult result;
    result.value = Instance(storage.get(), DescriptorHelper<T>::getDescriptor());
    result.count = count;
    return result;
  }
  std::string values() const override {
    std::string text;
    for (int i = 0; i < count; ++i) {
      T value;
      std::memcpy(&value, storage.get() + size_t(i) * sizeof(T), sizeof(T));
      if (i) text += ' ';
      text += formatElement(value);
    }
    return text;
  }

 private:
  int count;
};

// One word presented as a whole bit array.
template <class W>
class BitsSide : public Side {
 public:
  BitsSide() { storage.reset(new unsigned char[sizeof(W)]()); }
  bool fill(const std::vector<Number>& values) override {
    if (values.size() > 1) return false;
    if (values.empty()) return true;
    if (!values[0].integral) return false;
    W word = W(values[0].bits);
    std::memcpy(storage.get(), &word, sizeof(W));
    return true;
  }
  Vexa::DataPoint::QueryResult query() override {
    return BitArray::getDataPoint(*reinterpret_cast<W*>(storage.get()), U32(sizeof(W) * 8), 0);
  }
  std::string values() const override {
    W word;
    std::memcpy(&word, storage.get(), sizeof(W));
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", int(sizeof(W) * 2), static_cast<unsigned long long>(word));
    return text;
  }
};

using Elements = std::tuple<double, unsigned long long, long long, float, unsigned int, int, unsigned short, short,
                            unsigned char, signed char, char, bool>;

std::unique_ptr<Side> makeSide(const std::string& type, int count) {
  if (type == "bits8" || type == "bits16" || type == "bits32" || type == "bits64") {
    if (count != 1) return nullptr;
    if (type == "bits8") return std::make_unique<BitsSide<unsigned char>>();
    if (type == "bits16") return std::make_unique<BitsSide<unsigned short>>();
    if (type == "bits32") return std::make_unique<BitsSide<unsigned int>>();
    return std::make_unique<BitsSide<unsigned long long>>();
  }
  std::unique_ptr<Side> side;
  [&]<class... T>(std::tuple<T...>*) {
    ((!side && type == DescriptorHelper<T>::getDescriptor()->getClassName().get()
          ? (side = std::make_unique<ElementSide<T>>(count), 0)
          : 0),
     ...);
  }(static_cast<Elements*>(nullptr));
  return side;
}

struct Endpoint {
  std::unique_ptr<Side> side;
  std::string id;
};

bool parseEndpoint(const std::string& text, Endpoint& out) {
  size_t first = text.find(':');
  size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return false;
  long count = 0;
  std::string countText = text.substr(first + 1, second - first - 1);
  if (!vx_dataex::parseArgument(countText.c_str(), 1, 1 << 20, count)) return false;
  out.id = text.substr(second + 1);
  out.side = makeSide(text.substr(0, first), int(count));
  return out.side && !out.id.empty();
}

bool parseValues(const std::string& text, std::vector<Number>& out) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    Number n;
    if (!parseNumber(text.substr(start, comma - start), n)) return false;
    out.push_back(n);
    start = comma + 1;
  }
  return true;
}

Vexa::SharedPtr<Mod::Modifier> parseModifier(const std::string& text) {
  auto parameters = [&](size_t n, double* out) {
    size_t at = text.find(':');
    for (size_t i = 0; i < n; ++i) {
      if (at == std::string::npos) return false;
      size_t next = text.find(':', at + 1);
      Number number;
      if (!parseNumber(text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1), number))
        return false;
      out[i] = number.real;
      at = next;
    }
    return at == std::string::npos;
  };
  std::string kind = text.substr(0, text.find(':'));
  double p[2] = {0, 0};
  if (text == "none") return Vexa::SharedPtr<Mod::Modifier>(new Mod::None());
  if (text == "copy") return Vexa::SharedPtr<Mod::Modifier>(new Mod::Copy());
  if (kind == "scale" && parameters(1, p)) {
    auto* scale = new Mod::Scale();
    scale->factor = p[0];
    return Vexa::SharedPtr<Mod::Modifier>(scale);
  }
  if (kind == "threshold" && parameters(1, p)) {
    auto* threshold = new Mod::Threshold();
    threshold->threshold = p[0];
    return Vexa::SharedPtr<Mod::Modifier>(threshold);
  }
  if (kind == "saturation" && parameters(2, p)) {
    auto* saturation = new Mod::Saturation();
    saturation->minimum = p[0];
    saturation->maximum = p[1];
    return Vexa::SharedPtr<Mod::Modifier>(saturation);
  }
  return Vexa::SharedPtr<Mod::Modifier>();
}

void printPoint(const char* label, const ConnectionPoint& point, const Side& side) {
  if (!point.isFound()) {
    std::printf("%s null\n", label);
    return;
  }
  const Descriptor* type = point.value.descriptor;
  long offset = long(static_cast<const unsigned char*>(point.value.instance) - side.base());
  std::printf("%s %s count=%d offset=%ld\n", label, type ? type->getClassName().get() : "null", int(point.count),
              offset);
}

int run(int argc, char** argv) {
  Endpoint source, destination;
  std::string modifierText = "none";
  std::vector<Number> values, initial;
  for (int i = 0; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) return wrong("vx_dataex connect: %s needs a value", option);
    std::string value = argv[++i];
    if (option == "--src") {
      if (!parseEndpoint(value, source)) return wrong("vx_dataex connect: bad source \"%s\"", value);
    } else if (option == "--dst") {
      if (!parseEndpoint(value, destination)) return wrong("vx_dataex connect: bad destination \"%s\"", value);
    } else if (option == "--modifier") {
      modifierText = value;
    } else if (option == "--values") {
      if (!parseValues(value, values)) return wrong("vx_dataex connect: bad values \"%s\"", value);
    } else if (option == "--dst-init") {
      if (!parseValues(value, initial)) return wrong("vx_dataex connect: bad values \"%s\"", value);
    } else {
      return wrong("vx_dataex connect: unknown option \"%s\"", option);
    }
  }
  if (!source.side || !destination.side) return wrong("vx_dataex connect: %s", "--src and --dst are required");
  Vexa::SharedPtr<Mod::Modifier> modifier = parseModifier(modifierText);
  if (!modifier) return wrong("vx_dataex connect: bad modifier \"%s\"", modifierText);
  if (!source.side->fill(values)) return wrong("vx_dataex connect: %s", "values do not fit the source");
  if (!destination.side->fill(initial)) return wrong("vx_dataex connect: %s", "values do not fit the destination");

  vx_dataex::StderrLog log;
  // As the manager does on initialisation: loads the creator library, whose start-up
  // registers the vector and large-array types the points look up.
  Vexa::ConnectionFactory::RegisterAllDataTypes();

  ConnectionPoint from(DataPointInfo(String(source.id.c_str()), String()), source.side->query());
  ConnectionPoint to(DataPointInfo(String(destination.id.c_str()), String()), destination.side->query());
  printPoint("src", from, *source.side);
  printPoint("dst", to, *destination.side);

  Vexa::ConnectionGroup group(nullptr);
  Vexa::Connection* connection = group.addConnectionFromTo(from, to, *modifier);
  if (!connection) {
    std::printf("no-connection\n");
    std::fflush(stdout);
    return 1;
  }
  connection->transfer();
  delete connection;
  std::printf("connection\ndst-values %s\n", destination.side->values().c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}

const vx_dataex::DataexCommand command("connect", USAGE, run);

}  // namespace
