#include "system/io/Inflate.h"

#include <cstring>

namespace Vexa {
namespace {

constexpr int maxBits = 15;         // the longest Huffman code deflate allows
constexpr int literalSymbols = 288; // 0-255 literals, 256 end of block, 257-287 lengths
constexpr int distanceSymbols = 30; // 30 and 31 exist in the fixed code but are never valid

constexpr int fastBits = 9;         // codes this short are found with one table look-up

// Bits of the input, least significant first. Bits past the end read as zero; consuming one
// of them sets `cut`, so the decoder tests `cut` once per symbol or header, not per bit.
class BitInput {
 public:
  BitInput(const Byte* bytes, size_t count) : bytes(bytes), count(count) {}

  // At least `need` bits (up to 56) in the buffer, those past the input as zeros.
  void fill(int need) {
    if (held >= need) return;
    while (held <= 56 && at < count) {
      buffer |= U64(bytes[at++]) << held;
      held += 8;
    }
  }
  U32 peek() const { return U32(buffer); }
  void drop(int n) {
    if (n > held) {
      cut = true;
      n = held;
    }
    buffer >>= n;
    held -= n;
  }
  U32 take(int n) {
    fill(n);
    const U32 value = U32(buffer & ((U64(1) << n) - 1));
    drop(n);
    return value;
  }
  // Drops the rest of the current byte and hands back the whole bytes read ahead, so that
  // stored data and the trailer are read straight from the input.
  void toByteBoundary() {
    at -= size_t(held / 8);
    buffer = 0;
    held = 0;
  }
  bool has(size_t n) const { return !cut && count - at >= n; }
  const Byte* here() const { return bytes + at; }
  void skip(size_t n) { at += n; }
  size_t position() const { return at; }

  bool cut = false;

 private:
  const Byte* bytes;
  size_t count;
  size_t at = 0;
  U64 buffer = 0;  // bits above `held` are zero
  int held = 0;
};

// A canonical Huffman code as the number of codes of each length and the symbols in code
// order, with a table for the short codes, which carry most symbols; longer ones are found by
// walking the lengths. Its size is fixed: nothing grows with the input.
struct HuffmanCode {
  U16 count[maxBits + 1] = {};
  U16 symbol[literalSymbols] = {};
  // By the next fastBits bits of input: symbol << 4 | code length, 0 for a longer code.
  U16 fast[1 << fastBits] = {};
  int used = 0;  // symbols with a code

  // Over-subscribed: < 0; complete: 0; incomplete: the number of codes left unused.
  constexpr int build(const U8* lengths, int n) {
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    used = n - count[0];
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= maxBits; ++len) {
      left = 2 * left - count[len];
      if (left < 0) return left;
    }
    U16 next[maxBits + 1] = {};
    for (int len = 1; len < maxBits; ++len) next[len + 1] = U16(next[len] + count[len]);
    for (int s = 0; s < n; ++s)
      if (lengths[s]) symbol[next[lengths[s]]++] = U16(s);
    // Codes arrive most significant bit first, so the table is indexed by the reversed code,
    // with every value of the bits that follow it.
    int code = 0, index = 0;
    for (int len = 1; len <= fastBits; ++len, code <<= 1)
      for (int k = 0; k < count[len]; ++k, ++code, ++index) {
        int reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
        for (int rest = reversed; rest < (1 << fastBits); rest += 1 << len) fast[rest] = U16(symbol[index] << 4 | len);
      }
    return left;
  }
  // As zlib judges a code: complete, or a lone code of one bit (a block that only ends, or a
  // single distance); a distance code may also be empty when the block copies nothing.
  bool acceptable(int left, bool emptyAllowed) const {
    return left == 0 || (left > 0 && ((used == 1 && count[1] == 1) || (emptyAllowed && used == 0)));
  }

  // The next symbol, or -1 for a bit sequence the code does not hold.
  int decode(BitInput& in) const {
    in.fill(maxBits);
    const U32 bits = in.peek();
    if (const U16 entry = fast[bits & ((1u << fastBits) - 1)]) {
      in.drop(entry & 15);
      return entry >> 4;
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= maxBits; ++len) {
      code |= int(bits >> (len - 1)) & 1;
      const int n = count[len];
      if (code - first < n) {
        in.drop(len);
        return symbol[index + code - first];
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    in.drop(maxBits);  // sets `cut` when the code ran past the input
    return -1;
  }
};

// Base values and extra bits of the length symbols 257-285 and of the distance symbols.
struct Ranges {
  U16 lengthBase[29] = {};
  U8 lengthExtra[29] = {};
  U16 distanceBase[distanceSymbols] = {};
  U8 distanceExtra[distanceSymbols] = {};
  constexpr Ranges() {
    int base = 3;
    for (int i = 0; i < 28; ++i) {
      lengthExtra[i] = U8(i < 8 ? 0 : (i - 4) / 4);
      lengthBase[i] = U16(base);
      base += 1 << lengthExtra[i];
    }
    lengthBase[28] = 258;  // the longest match has a symbol of its own
    base = 1;
    for (int i = 0; i < distanceSymbols; ++i) {
      distanceExtra[i] = U8(i < 4 ? 0 : (i - 2) / 2);
      distanceBase[i] = U16(base);
      base += 1 << distanceExtra[i];
    }
  }
};
constexpr Ranges ranges;
static_assert(ranges.lengthBase[27] == 227 && ranges.distanceBase[29] == 24577);

struct FixedCodes {
  HuffmanCode literals, distances;
  constexpr FixedCodes() {
    U8 lengths[literalSymbols] = {};
    for (int s = 0; s < literalSymbols; ++s) lengths[s] = U8(s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
    literals.build(lengths, literalSymbols);
    for (int s = 0; s < distanceSymbols; ++s) lengths[s] = 5;
    distances.build(lengths, distanceSymbols);
  }
};
constexpr FixedCodes fixedCodes;

U32 adler32(const Byte* bytes, size_t count) {
  constexpr U32 modulus = 65521;
  // The most bytes whose sums cannot overflow 32 bits before reducing them.
  constexpr size_t run = 5552;
  U32 a = 1, b = 0;
  while (count) {
    size_t n = count < run ? count : run;
    count -= n;
    while (n--) {
      a += *bytes++;
      b += a;
    }
    a %= modulus;
    b %= modulus;
  }
  return b << 16 | a;
}

class Inflater {
 public:
  Inflater(const Byte* input, size_t count, size_t limit, std::vector<Byte>& out)
      : in(input, count), limit(limit), out(out) {}

  InflateResult run() {
    const U32 cmf = in.take(8), flg = in.take(8);
    if (in.cut) return InflateResult::CutShort;
    // Deflate, a window of at most 32 KiB, check bits, no preset dictionary.
    if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20))
      return InflateResult::BadHeader;
    for (bool last = false; !last;) {
      last = in.take(1) != 0;
      const U32 type = in.take(2);
      InflateResult r = type == 0   ? stored()
                        : type == 1 ? codes(fixedCodes.literals, fixedCodes.distances)
                        : type == 2 ? dynamic()
                                    : InflateResult::BadBlock;
      if (in.cut) return InflateResult::CutShort;  // whatever failed, it read past the end
      if (r != InflateResult::Done) return r;
    }
    in.toByteBoundary();
    if (!in.has(4)) return InflateResult::CutShort;
    const Byte* t = in.here();
    const U32 expected = U32(t[0]) << 24 | U32(t[1]) << 16 | U32(t[2]) << 8 | U32(t[3]);
    in.skip(4);
    return adler32(out.data(), out.size()) == expected ? InflateResult::Done : InflateResult::BadChecksum;
  }

  size_t consumed() const { return in.position(); }

 private:
  InflateResult stored() {
    in.toByteBoundary();
    if (!in.has(4)) return InflateResult::CutShort;
    const Byte* h = in.here();
    const U32 length = U32(h[0]) | U32(h[1]) << 8;
    if ((U32(h[2]) | U32(h[3]) << 8) != (~length & 0xffff)) return InflateResult::BadBlock;
    in.skip(4);
    if (!in.has(length)) return InflateResult::CutShort;
    if (length > limit - out.size()) return InflateResult::OverLimit;
    out.insert(out.end(), in.here(), in.here() + length);
    in.skip(length);
    return InflateResult::Done;
  }

  InflateResult dynamic() {
    // The order in which the code-length code's lengths are sent.
    static constexpr U8 order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int literalCount = int(in.take(5)) + 257;
    const int distanceCount = int(in.take(5)) + 1;
    const int lengthCodes = int(in.take(4)) + 4;
    if (literalCount > 286 || distanceCount > distanceSymbols) return InflateResult::BadCode;

    U8 lengths[literalSymbols + distanceSymbols] = {};
    for (int i = 0; i < lengthCodes; ++i) lengths[order[i]] = U8(in.take(3));
    HuffmanCode lengthCode;
    if (lengthCode.build(lengths, 19) != 0) return InflateResult::BadCode;

    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
      const int symbol = lengthCode.decode(in);
      if (symbol < 0) return InflateResult::BadCode;
      if (symbol < 16) {
        lengths[i++] = U8(symbol);
        continue;
      }
      U8 repeated = 0;
      int times;
      if (symbol == 16) {
        if (i == 0) return InflateResult::BadCode;  // nothing to repeat
        repeated = lengths[i - 1];
        times = 3 + int(in.take(2));
      } else if (symbol == 17) {
        times = 3 + int(in.take(3));
      } else {
        times = 11 + int(in.take(7));
      }
      if (times > total - i) return InflateResult::BadCode;
      while (times--) lengths[i++] = repeated;
    }
    if (lengths[256] == 0) return InflateResult::BadCode;  // a block that cannot end

    HuffmanCode literals, distances;
    if (!literals.acceptable(literals.build(lengths, literalCount), false) ||
        !distances.acceptable(distances.build(lengths + literalCount, distanceCount), true))
      return InflateResult::BadCode;
    return codes(literals, distances);
  }

  InflateResult codes(const HuffmanCode& literals, const HuffmanCode& distances) {
    for (;;) {
      int symbol = literals.decode(in);
      if (in.cut) return InflateResult::CutShort;
      if (symbol < 0) return InflateResult::BadCode;
      if (symbol < 256) {
        if (out.size() >= limit) return InflateResult::OverLimit;
        out.push_back(Byte(symbol));
        continue;
      }
      if (symbol == 256) return InflateResult::Done;
      symbol -= 257;
      if (symbol >= 29) return InflateResult::BadCode;
      const size_t length = ranges.lengthBase[symbol] + in.take(ranges.lengthExtra[symbol]);
      symbol = distances.decode(in);
      if (symbol < 0 || symbol >= distanceSymbols) return InflateResult::BadCode;
      const size_t distance = ranges.distanceBase[symbol] + in.take(ranges.distanceExtra[symbol]);
      if (in.cut) return InflateResult::CutShort;
      if (distance > out.size()) return InflateResult::TooFarBack;
      if (length > limit - out.size()) return InflateResult::OverLimit;
      // Byte by byte: a copy may overlap the bytes it writes (a run).
      size_t at = out.size();
      out.resize(at + length);
      for (Byte* p = out.data() + at; at < out.size(); ++at, ++p) *p = *(p - distance);
    }
  }

  BitInput in;
  size_t limit;
  std::vector<Byte>& out;
};

}  // namespace

InflateResult inflateZlib(const Byte* input, size_t count, size_t limit, std::vector<Byte>& output,
                          size_t* consumed) {
  output.clear();
  Inflater inflater(input, input ? count : 0, limit, output);
  const InflateResult result = inflater.run();
  if (consumed) *consumed = inflater.consumed();
  return result;
}

const char* toText(InflateResult result) {
  switch (result) {
    case InflateResult::Done: return "done";
    case InflateResult::CutShort: return "stream cut short";
    case InflateResult::BadHeader: return "bad zlib header";
    case InflateResult::BadBlock: return "bad block";
    case InflateResult::BadCode: return "bad code";
    case InflateResult::TooFarBack: return "distance too far back";
    case InflateResult::OverLimit: return "output over the limit";
    case InflateResult::BadChecksum: return "Adler-32 mismatch";
  }
  return "unknown";
}

}  // namespace Vexa
