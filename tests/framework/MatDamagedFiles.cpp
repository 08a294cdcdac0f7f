// Damaged MAT files, in a program of its own: a damaged size makes matio ask for more memory
// than exists, which the allocator refuses (null) as it does outside the sanitizers.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MatFixtures.h"
#include "MatPump.h"
#include "framework/serialization/Decoder.h"
#include "framework/serialization/Serializer.h"
#include "vx_doc/DocEvents.h"

extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

Status parseFile(const std::string& path) {
  DocEvents events;
  return Decoder::parse<Path>(Path(path.c_str()), &events, "mat");
}

// Damaged copies of a valid file: refused with -1 and a report, or read, never a crash or a
// read outside the data (the sanitizers watch).
TEST(MatFormat, DamagedFilesAreRefused) {
  ScratchDir dir;
  Object valve("r/valve");
  MatPump pump("r/pump");
  pump.fill(&valve);
  Serializer serializer;
  serializer.setFormat(Serializer::Format::MATLAB);
  ASSERT_EQ(serializer.save(Instance(&pump, pump.getDescriptor()), Path((dir / "good.mat").c_str()), nullptr),
            STATUS_SUCCESS);
  std::string good;
  {
    std::ifstream in(dir / "good.mat", std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_GT(good.size(), 200u);
  ASSERT_EQ(parseFile(dir / "good.mat"), STATUS_SUCCESS);
  const std::string bad = dir / "bad.mat";
  auto parse = [&](const std::string& bytes) {
    std::ofstream(bad, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    return parseFile(bad);
  };
  LogCapture log(Log::ERROR | Log::WARNING);
  // Cut at every 8th offset and near the end: every cut is refused.
  for (size_t n = 0; n < good.size(); n += (n + 16 > good.size() ? 1 : 8))
    if (n != 128) {
      EXPECT_EQ(parse(good.substr(0, n)), STATUS_FAILURE) << "cut at " << n;
    }
  // The bare 128-byte header is a valid file without variables.
  EXPECT_EQ(parse(good.substr(0, 128)), STATUS_SUCCESS);
  EXPECT_GT(log.count("failed"), 0);

  std::mt19937 random(23);
  auto byteAt = [&](size_t from, size_t to) { return from + random() % (to - from); };
  // Random bytes in the file header and in the first element's tags.
  for (int i = 0; i < 100; ++i) {
    std::string bytes = good;
    for (int k = 0; k < 4; ++k) bytes[byteAt(i % 2 ? 0 : 116, 128 + 48)] = char(random());
    parse(bytes);
  }
  // Mutations anywhere: flipped bits, bytes set to extremes, blocks of 0xff.
  for (int i = 0; i < 300; ++i) {
    std::string bytes = good;
    size_t at = byteAt(128, bytes.size());
    switch (i % 3) {
      case 0: bytes[at] = char(bytes[at] ^ (1 << (random() % 8))); break;
      case 1: bytes[at] = char(random() % 2 ? 0xff : 0x00); break;
      default: bytes.replace(at, std::min<size_t>(4, bytes.size() - at), 4, '\xff'); bytes.resize(good.size());
    }
    parse(bytes);
  }
}

// Hand-made data and arrays (the elements are MatFixtures.h's).
std::string doubles(int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    double v = 0.5 + i;
    bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  return bytes;
}
// An unnamed 1xN matrix of a class (with its flags, two words unless said), followed by its
// data elements.
std::string array(uint32_t classAndFlags, uint32_t columns, const std::string& data, size_t flagWords = 2) {
  return element(MAT_T_MATRIX, element(MAT_T_UINT32, u32(classAndFlags) + std::string(4 * flagWords - 4, '\0')) +
                                   element(MAT_T_INT32, u32(1) + u32(columns)) + element(MAT_T_INT8, "") + data);
}
std::string text16(const std::string& ascii) {
  std::string units;
  for (char c : ascii) units += std::string{c, '\0'};
  return array(MAT_C_CHAR, uint32_t(ascii.size()), element(MAT_T_UINT16, units));
}
// The top-level structure "pump" of class MatPump with the member "m".
std::string pumpWith(const std::string& member, uint32_t nameLength = 32) {
  std::string names = std::string("type__class").append(32 - 11, '\0') + std::string("m").append(31, '\0');
  std::string body = element(MAT_T_UINT32, u32(MAT_C_STRUCT) + u32(0)) + element(MAT_T_INT32, u32(1) + u32(1)) +
                     element(MAT_T_INT8, "pump") + u32(MAT_T_INT32 | 4u << 16) + u32(nameLength) +
                     element(MAT_T_INT8, names) + text16("MatPump") + member;
  return element(MAT_T_MATRIX, body);
}
// The element deflated, as MATLAB saves by default (not padded).
std::string compressed(const std::string& element) {
  std::vector<unsigned char> out(compressBound(uLong(element.size())));
  uLongf length = uLongf(out.size());
  compress2(out.data(), &length, reinterpret_cast<const unsigned char*>(element.data()), uLong(element.size()), 9);
  return u32(MAT_T_COMPRESSED) + u32(uint32_t(length)) + std::string(out.begin(), out.begin() + long(length));
}

// Members that claim more than their data holds, a structure whose field names have no
// length (matio divides by it), and elements whose claim is not where matio reads on: each
// refused before matio reads it, plain or deflated, while
// the same file with an honest claim reads. A claim of 64 MiB in a few hundred bytes would
// otherwise make matio allocate and walk it.
TEST(MatFormat, ClaimsBeyondTheFilesBytesAreRefused) {
  struct Case {
    const char* what;
    std::function<std::string(uint32_t claim)> make;  // the claim is 4 when honest
  };
  const Case cases[] = {
      {"16-bit text",
       [](uint32_t n) {
         return pumpWith(array(MAT_C_CHAR, n, element(MAT_T_UINT16, std::string("a\0b\0c\0d\0", 8))));
       }},
      {"UTF-8 text", [](uint32_t n) { return pumpWith(array(MAT_C_CHAR, n, element(MAT_T_UTF8, "abcd"))); }},
      {"double", [](uint32_t n) { return pumpWith(array(MAT_C_DOUBLE, n, element(MAT_T_DOUBLE, doubles(4)))); }},
      {"int32 kept in bytes", [](uint32_t n) { return pumpWith(array(MAT_C_INT32, n, element(MAT_T_INT8, "1234"))); }},
      {"complex double's imaginary part",
       [](uint32_t n) {
         return pumpWith(array(MAT_C_DOUBLE | 0x800, 4,
                               element(MAT_T_DOUBLE, doubles(4)) + element(MAT_T_DOUBLE, doubles(n == 4 ? 4 : 3))));
       }},
      {"field names of length 0", [](uint32_t n) { return pumpWith(text16("abcd"), n == 4 ? 32 : 0); }},
      // Elements whose claim matio does not follow: it reads two flag words and whole field
      // names, and would go on reading at another place than the claim says.
      {"array flags beyond two words",
       [](uint32_t n) { return pumpWith(array(MAT_C_CHAR, 4, element(MAT_T_UTF8, "abcd"), n == 4 ? 2 : 4)); }},
      {"field names not a whole number of names", [](uint32_t n) { return pumpWith(text16("abcd"), n == 4 ? 32 : 40); }},
      // An empty text whose data element claims bytes it does not hold (honest: none).
      {"1x0 text's data",
       [](uint32_t n) { return pumpWith(array(MAT_C_CHAR, 0, u32(MAT_T_UINT16) + u32(n == 4 ? 0 : n))); }},
  };
  ScratchDir dir;
  const std::string path = dir / "claim.mat";
  for (const Case& c : cases)
    for (bool deflated : {false, true})
      for (uint32_t claim : {4u, 5u, 64u << 20}) {
        std::string top = c.make(claim);
        std::string bytes = matFile(deflated ? compressed(top) : top);
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
        LogCapture log;
        DocEvents events;
        Status read = Decoder::parse<Path>(Path(path.c_str()), &events, "mat");
        std::string what = std::string(c.what) + (deflated ? ", deflated" : "") + ", claim " + std::to_string(claim);
        if (claim == 4) {
          EXPECT_EQ(read, STATUS_SUCCESS) << what << "\n" << events.lines;
          EXPECT_NE(events.lines.find("begin MatPump\n"), std::string::npos) << what << "\n" << events.lines;
        } else {
          EXPECT_EQ(read, STATUS_FAILURE) << what << "\n" << events.lines;
          EXPECT_EQ(log.count("MAT file refused"), 1) << what;
        }
      }
}

}  // namespace
