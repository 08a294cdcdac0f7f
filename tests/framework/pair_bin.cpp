// pair_bin FILE writes (into a new FILE) the binary forms of Pair<U64,F64>(5, 1.5), Pair<String,String>("ab", "")
// and one sample of every other pair type that has a binary form, in that order, through the
// pair descriptors. pair_bin --check FILE reads them back through the same descriptors and
// exits 0 when every sample reads back equal and the file is consumed exactly, and when the
// Field, Method and Link pairs have no binary form and write their key only.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <tuple>
#include <vector>

#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "system/core/CommandLine.h"

namespace {

const auto samples = std::make_tuple(
    Pair<U64, F64>(5, 1.5), Pair<String, String>("ab", ""), Pair<String, U32>("ab", 7), Pair<I32, I32>(-3, 4),
    Pair<U64, F32>(6, 2.5f), Pair<U64, I64>(7, -8), Pair<U64, I32>(8, -9), Pair<U64, I16>(9, -10),
    Pair<U64, I8>(10, -11), Pair<U64, U64>(11, 0x8000000000000001ull), Pair<U64, U32>(12, 4000000000u),
    Pair<U64, U16>(13, 65535), Pair<U64, U8>(14, 255), Pair<U64, char>(15, 'z'), Pair<U64, bool>(16, true));

template <class P>
const Descriptor* typeOf(const P&) {
  return DescriptorHelper<P>::getDescriptor();
}

// A new file only: an existing one (perhaps not ours) is refused, never replaced.
int write(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "pair_bin: cannot create %s: %s\n", path,
                 errno == EEXIST ? "it exists (pair_bin writes a new file only)" : std::strerror(errno));
    return 1;
  }
  Writer writer;
  auto one = [&](const auto& pair) {
    typeOf(pair)->binarize(Instance(const_cast<void*>(static_cast<const void*>(&pair)), typeOf(pair)), &writer);
  };
  std::apply([&](const auto&... pair) { (one(pair), ...); }, samples);
  const char* data = writer.getData().get();
  for (Integer left = writer.getCount(); left > 0;) {
    const ssize_t n = ::write(fd, data, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "pair_bin: cannot write %s: %s\n", path, std::strerror(errno));
      ::close(fd);
      ::unlink(path);
      return 1;
    }
    data += n;
    left -= Integer(n);
  }
  return ::close(fd) == 0 ? 0 : 1;
}

// The pairs without a binary form write their key's string form only.
template <class P>
int keyOnly(P pair) {
  const Descriptor* type = typeOf(pair);
  Writer writer;
  Status status = type->binarize(Instance(&pair, type), &writer);
  bool ok = !type->canBinarize() && status == STATUS_SUCCESS && writer.getCount() == 4 + pair.index.getCount();
  std::printf("%s canBinarize %d, %d bytes\n", type->getTypeName().get(), int(type->canBinarize()), writer.getCount());
  return ok ? 0 : 1;
}

int check(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pair_bin: cannot open %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Reader reader(bytes.data(), Integer(bytes.size()));
  int failures = 0;
  std::apply(
      [&](const auto&... expected) {
        auto one = [&](const auto& sample) {
          using P = std::remove_cvref_t<decltype(sample)>;
          P back{typename P::IndexType(), typename P::ValueType()};
          const Descriptor* type = typeOf(sample);
          Status status = type->unbinarize(&reader, Instance(&back, type));
          bool equal = status == STATUS_SUCCESS && back == sample;
          std::printf("%s %s\n", type->getTypeName().get(), equal ? "equal" : "DIFFERS");
          failures += !equal;
        };
        (one(expected), ...);
      },
      samples);
  std::printf("left %d of %d bytes\n", reader.getRemaining(), int(bytes.size()));
  failures += reader.getRemaining() != 0;
  failures += keyOnly(Pair<String, Field>("field", Field()));
  failures += keyOnly(Pair<String, Method>("method", Method()));
  failures += keyOnly(Pair<String, Link<Descriptor>>("link", Link<Descriptor>(Descriptor::getClassDescriptor())));
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const char* const kUsage =
      "usage: pair_bin FILE | pair_bin --check FILE\n"
      "  FILE          writes the binary forms of the pair samples into FILE, a new file\n"
      "                (an existing FILE is refused)\n"
      "  --check FILE  reads them back from FILE and prints each sample's outcome\n";
  if (Vexa::commandLineAsksHelp(argc, argv)) return Vexa::commandLineHelp(kUsage);
  // A word that begins with '-' is an option, never the name of the file to write.
  if (argc == 2 && argv[1][0] != '-') return write(argv[1]);
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return check(argv[2]);
  if (argc >= 2 && argv[1][0] == '-' && std::strcmp(argv[1], "--check") != 0)
    return Vexa::commandLineError(kUsage, "pair_bin: unknown option: %s", argv[1]);
  return Vexa::commandLineError(kUsage, "pair_bin: one file, or --check and one file, are needed");
}
