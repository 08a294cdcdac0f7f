#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "system/io/Inflate.h"

// zlib is the judge: what it compresses must come back byte for byte, and every stream it
// refuses must be refused here too.
namespace {

using Bytes = std::vector<Byte>;
using Vexa::InflateResult;

// zlib's own reading of a stream: the output when the stream ends inside the input.
std::optional<Bytes> zlibInflate(const Bytes& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Byte*>(stream.data());
  z.avail_in = uInt(stream.size());
  Bytes out;
  int result = Z_OK;
  while (result == Z_OK) {
    const size_t had = out.size();
    out.resize(had + 65536);
    z.next_out = out.data() + had;
    z.avail_out = 65536;
    result = inflate(&z, Z_NO_FLUSH);
    out.resize(had + 65536 - z.avail_out);
  }
  inflateEnd(&z);
  if (result != Z_STREAM_END) return std::nullopt;
  return out;
}

Bytes zlibDeflate(const Bytes& data, int level, int strategy, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, uLong(data.size())));
  z.next_in = const_cast<Byte*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes sample(const std::string& kind, size_t size) {
  std::mt19937 random(unsigned(size) * 31 + unsigned(kind.size()));
  Bytes data;
  if (kind == "random") {
    while (data.size() < size) data.push_back(Byte(random()));
  } else if (kind == "text") {
    static const char* const words[] = {"step ", "overrun ", "signal ", "acquisition ", "model\n", "rate ", "host ", "a "};
    while (data.size() < size)
      for (const char* w = words[random() % 8]; *w; ++w) data.push_back(Byte(*w));
  } else if (kind == "runs") {
    // Runs of up to 300 bytes: matches of distance 1 that overlap the bytes they write.
    while (data.size() < size) data.insert(data.end(), random() % 300 + 1, Byte(random() % 4));
  } else {
    // A sampled sine as little-endian doubles, as a MAT file holds a signal.
    for (size_t i = 0; data.size() < size; ++i) {
      const double v = std::sin(double(i) * 0.01);
      Byte b[8];
      std::memcpy(b, &v, 8);
      data.insert(data.end(), b, b + 8);
    }
  }
  data.resize(size);
  return data;
}

struct Compression {
  const char* name;
  int level, strategy, windowBits;
};

TEST(Inflate, ReadsBackWhatZlibDeflatesAndRefusesItsCutsCapsAndBadSums) {
  const Compression compressions[] = {
      {"level 0", 0, Z_DEFAULT_STRATEGY, 15}, {"level 1", 1, Z_DEFAULT_STRATEGY, 15},
      {"level 6", 6, Z_DEFAULT_STRATEGY, 15}, {"level 9", 9, Z_DEFAULT_STRATEGY, 15},
      {"fixed", 6, Z_FIXED, 15},              {"small window", 9, Z_DEFAULT_STRATEGY, 9},
  };
  for (const char* kind : {"random", "text", "runs", "doubles"})
    for (size_t size : {size_t(0), size_t(1), size_t(5000), size_t(200000)})
      for (const Compression& c : compressions) {
        SCOPED_TRACE(std::string(kind) + ", " + std::to_string(size) + " bytes, " + c.name);
        const Bytes data = sample(kind, size);
        const Bytes stream = zlibDeflate(data, c.level, c.strategy, c.windowBits);
        Bytes out;
        size_t consumed = 0;

        // Byte-exact, and the bytes after the trailer are left unread.
        Bytes padded = stream;
        padded.insert(padded.end(), {'t', 'a', 'i', 'l'});
        ASSERT_EQ(Vexa::inflateZlib(padded.data(), padded.size(), size, out, &consumed), InflateResult::Done);
        ASSERT_TRUE(out == data);
        EXPECT_EQ(consumed, stream.size());

        // The cap is a hard limit: exactly the output passes, one byte less does not.
        if (size > 0) {
          EXPECT_EQ(Vexa::inflateZlib(stream.data(), stream.size(), size - 1, out), InflateResult::OverLimit);
        }

        // A changed Adler-32, which zlib refuses too.
        for (size_t at = stream.size() - 4; at < stream.size(); ++at) {
          Bytes bad = stream;
          bad[at] ^= 0x10;
          EXPECT_FALSE(zlibInflate(bad));
          EXPECT_EQ(Vexa::inflateZlib(bad.data(), bad.size(), size, out), InflateResult::BadChecksum) << "byte " << at;
        }

        // Every 7th prefix, and one cut inside the trailer, ends inside the stream.
        if (size > 5000) continue;
        std::vector<size_t> cuts;
        for (size_t n = 0; n < stream.size(); n += 7) cuts.push_back(n);
        cuts.push_back(stream.size() - 1);
        for (size_t n : cuts) {
          const Bytes prefix(stream.begin(), stream.begin() + std::ptrdiff_t(n));
          EXPECT_FALSE(zlibInflate(prefix));
          ASSERT_EQ(Vexa::inflateZlib(prefix.data(), prefix.size(), size, out), InflateResult::CutShort)
              << "cut at " << n << " of " << stream.size();
        }
      }
}

// Streams written bit by bit, for the faults zlib's compressor never makes.
class StreamWriter {
 public:
  explicit StreamWriter(Byte cmf = 0x78, bool dictionary = false) {
    const Byte flg = dictionary ? 0x20 : 0;
    bytes = {cmf, Byte(flg + (31 - (cmf * 256 + flg) % 31) % 31)};
  }
  // Header fields go least significant bit first.
  StreamWriter& bits(U32 value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1);
    return *this;
  }
  // Huffman codes go most significant bit first.
  StreamWriter& code(U32 value, int length) {
    for (int i = length - 1; i >= 0; --i) put((value >> i) & 1);
    return *this;
  }
  // A symbol of the fixed literal/length code.
  StreamWriter& fixed(int symbol) {
    return symbol < 144 ? code(0x30 + symbol, 8) : symbol < 256 ? code(0x190 + symbol - 144, 9)
                                                : symbol < 280 ? code(symbol - 256, 7) : code(0xc0 + symbol - 280, 8);
  }
  StreamWriter& raw(std::initializer_list<Byte> more) {
    used = 0;
    bytes.insert(bytes.end(), more);
    return *this;
  }
  // Pads to a byte and appends the Adler-32 of what the stream should inflate to.
  Bytes end(const std::string& expected) {
    const uLong sum = adler32(1, reinterpret_cast<const Byte*>(expected.data()), uInt(expected.size()));
    used = 0;
    for (int shift : {24, 16, 8, 0}) bytes.push_back(Byte(sum >> shift));
    return bytes;
  }
  Bytes bytes;

 private:
  void put(U32 bit) {
    if (used == 0) bytes.push_back(0);
    bytes.back() |= Byte(bit << used);
    used = (used + 1) % 8;
  }
  int used = 0;
};

TEST(Inflate, HandMadeStreamsAreJudgedAsZlibJudgesThem) {
  // A dynamic block header: last, type 2, the counts, then the code-length code lengths.
  auto dynamic = [](U32 literals, U32 distances, U32 lengthCodes) {
    StreamWriter w;
    w.bits(1, 1).bits(2, 2).bits(literals - 257, 5).bits(distances - 1, 5).bits(lengthCodes - 4, 4);
    return w;
  };
  struct Case {
    const char* what;
    Bytes stream;
    InflateResult expected;
    std::string output;
  };
  const Case cases[] = {
      {"empty input", {}, InflateResult::CutShort, ""},
      {"header only", StreamWriter().bytes, InflateResult::CutShort, ""},
      {"a stored block", StreamWriter().bits(1, 1).bits(0, 2).raw({5, 0, 0xfa, 0xff, 'h', 'e', 'l', 'l', 'o'}).end("hello"),
       InflateResult::Done, "hello"},
      {"an empty stored block", StreamWriter().bits(1, 1).bits(0, 2).raw({0, 0, 0xff, 0xff}).end(""), InflateResult::Done, ""},
      {"a stored length without its complement",
       StreamWriter().bits(1, 1).bits(0, 2).raw({5, 0, 0xfa, 0xfe, 'h', 'e', 'l', 'l', 'o'}).end("hello"),
       InflateResult::BadBlock, ""},
      {"a stored block longer than the input", StreamWriter().bits(1, 1).bits(0, 2).raw({5, 0, 0xfa, 0xff, 'h', 'e'}).bytes,
       InflateResult::CutShort, ""},
      {"check bits that do not divide", {0x78, 0x9d, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, InflateResult::BadHeader, ""},
      {"a method other than deflate", StreamWriter(0x77).bits(1, 1).bits(1, 2).fixed(256).end(""), InflateResult::BadHeader, ""},
      {"a window over 32 KiB", StreamWriter(0x88).bits(1, 1).bits(1, 2).fixed(256).end(""), InflateResult::BadHeader, ""},
      {"a preset dictionary", StreamWriter(0x78, true).raw({0, 0, 0, 1}).bits(1, 1).bits(1, 2).fixed(256).end(""),
       InflateResult::BadHeader, ""},
      {"the reserved block type", StreamWriter().bits(1, 1).bits(3, 2).end(""), InflateResult::BadBlock, ""},
      {"a run copied from its own bytes", StreamWriter().bits(1, 1).bits(1, 2).fixed('a').fixed(257).code(0, 5).fixed(256).end("aaaa"),
       InflateResult::Done, "aaaa"},
      {"a distance before the first byte",
       StreamWriter().bits(1, 1).bits(1, 2).fixed('a').fixed(257).code(1, 5).fixed(256).end("aaaa"), InflateResult::TooFarBack, ""},
      {"a copy with no byte before it", StreamWriter().bits(1, 1).bits(1, 2).fixed(257).code(0, 5).fixed(256).end("aaa"),
       InflateResult::TooFarBack, ""},
      {"length symbol 286", StreamWriter().bits(1, 1).bits(1, 2).fixed('a').fixed(286).code(0, 5).fixed(256).end("a"),
       InflateResult::BadCode, ""},
      {"distance symbol 30", StreamWriter().bits(1, 1).bits(1, 2).fixed('a').fixed(257).code(30, 5).fixed(256).end("aaaa"),
       InflateResult::BadCode, ""},
      {"a block that is not the last, then the end of input", StreamWriter().bits(0, 1).bits(1, 2).fixed(256).bytes,
       InflateResult::CutShort, ""},
      {"287 literal/length codes", dynamic(287, 1, 4).bits(1, 3).bits(0, 3).bits(0, 3).bits(1, 3).end(""),
       InflateResult::BadCode, ""},
      {"an over-full code-length code", dynamic(257, 1, 19).bits(0x49249249, 30).bits(0x49249249, 27).end(""),
       InflateResult::BadCode, ""},
      // Code lengths 0 and 16 of one bit each: 16 comes first, with nothing to repeat.
      {"a repeat with nothing before it", dynamic(257, 1, 4).bits(1, 3).bits(0, 3).bits(0, 3).bits(1, 3).code(1, 1).end(""),
       InflateResult::BadCode, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Bytes> judged = zlibInflate(c.stream);
    EXPECT_EQ(judged.has_value(), c.expected == InflateResult::Done);
    Bytes out;
    const InflateResult result = Vexa::inflateZlib(c.stream.data(), c.stream.size(), 1024, out);
    EXPECT_EQ(result, c.expected) << Vexa::toText(result);
    if (c.expected == InflateResult::Done) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.output);
    }
  }
}

}  // namespace
