#include "framework/serialization/MatioFile.h"

#include <matio.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "framework/serialization/Decoder.h"
#include "system/core/Log.h"
#include "system/io/Inflate.h"
#include "system/io/Stream.h"

namespace {

const char* const fileSource = "ComponentCommon/Wrappers/Matio/File";

// matio's own messages (a corrupt file's details) go to the framework log, not to stderr.
void matioLog(int level, char* message) {
  if (!message) return;
  Log::logFormat(level & (MATIO_LOG_LEVEL_ERROR | MATIO_LOG_LEVEL_CRITICAL) ? Log::ERROR : Log::WARNING,
                 "matio: %0", message);
}

void initializeMatioLog() {
  static std::once_flag once;
  std::call_once(once, [] { Mat_LogInitFunc("vexa", matioLog); });
}

bool isAcceptablePath(const Path& path) {
  if (path.getCount() == 0) return false;
  const char* p = path.get();
  for (int i = 0; i < path.getCount(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

size_t elementCount(const matvar_t* v) {
  if (!v || v->rank <= 0 || !v->dims) return 0;
  size_t n = 1;
  for (int i = 0; i < v->rank; ++i) n *= v->dims[i];
  return n;
}

bool isNumericClass(int c) { return c == MAT_C_DOUBLE || c == MAT_C_SINGLE || (c >= MAT_C_INT8 && c <= MAT_C_UINT64); }

void appendUtf8(String& out, unsigned code) {
  if (code < 0x80) {
    out.pushBackItem(char(code));
  } else if (code < 0x800) {
    out.pushBackItem(char(0xc0 | (code >> 6)));
    out.pushBackItem(char(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out.pushBackItem(char(0xe0 | (code >> 12)));
    out.pushBackItem(char(0x80 | ((code >> 6) & 0x3f)));
    out.pushBackItem(char(0x80 | (code & 0x3f)));
  } else {
    out.pushBackItem(char(0xf0 | (code >> 18)));
    out.pushBackItem(char(0x80 | ((code >> 12) & 0x3f)));
    out.pushBackItem(char(0x80 | ((code >> 6) & 0x3f)));
    out.pushBackItem(char(0x80 | (code & 0x3f)));
  }
}

// The UTF-16 units of a text, when it is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF); false for any other bytes.
bool toUtf16(const String& text, List<U16>& units) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.get());
  const int n = text.getCount();
  units.setEmpty();
  for (int i = 0; i < n;) {
    unsigned c = p[i];
    int extra = c < 0x80 ? 0 : (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
    if (extra < 0 || i + extra >= n) return false;
    unsigned code = extra == 0 ? c : c & (0x3f >> extra);
    for (int k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      code = code << 6 | (p[i + k] & 0x3f);
    }
    static const unsigned least[4] = {0, 0x80, 0x800, 0x10000};
    if (code < least[extra] || code > 0x10ffff || (code >= 0xd800 && code < 0xe000)) return false;
    if (code < 0x10000) {
      units.pushBackItem(U16(code));
    } else {
      units.pushBackItem(U16(0xd800 | ((code - 0x10000) >> 10)));
      units.pushBackItem(U16(0xdc00 | ((code - 0x10000) & 0x3ff)));
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

namespace Matio {

VariableTypes::Type classify(const matvar_t* v) {
  if (!v || !v->dims) return VariableTypes::Unknown;
  bool many;
  if (v->rank >= 3)
    many = true;
  else if (v->rank == 2)
    many = v->dims[0] > 1 || v->dims[1] > 1;
  else if (v->rank == 1)
    many = v->dims[0] > 1;
  else
    return VariableTypes::Unknown;
  switch (v->class_type) {
    case MAT_C_CELL: return many ? VariableTypes::CellArray : VariableTypes::Cell;
    case MAT_C_STRUCT: return many ? VariableTypes::StructureArray : VariableTypes::Structure;
    case MAT_C_CHAR: return VariableTypes::String;
    default:
      if (isNumericClass(v->class_type)) return many ? VariableTypes::DoubleArray : VariableTypes::Double;
      return VariableTypes::Unknown;
  }
}

Status File::open(const Path& path, FileModes::Type mode) {
  initializeMatioLog();
  close();
  if (!isAcceptablePath(path)) {
    Log::logFormat(Log::ERROR, "MAT file path refused: \"%0\"", path);
    return STATUS_FAILURE;
  }
  bool exists = FileSystem::fileExists(path);
  if (exists && mode == FileModes::WRITE) {
    if (FileSystem::deleteFile(path) == STATUS_FAILURE)
      return Log::report(STATUS_FAILURE, "FileSystem::deleteFile(file)",
                         "Status Matio::File::open(const Path &, Matio::FileModes::Type)", fileSource, __LINE__);
    exists = false;
  }
  if (mode == FileModes::READ && exists && !hasWholeElements(path)) {
    Log::logFormat(Log::ERROR,
                   "MAT file refused: \"%0\" is cut short, or its elements do not fill it or claim more than they hold",
                   path);
    return STATUS_FAILURE;
  }
  if (exists || mode == FileModes::READ) {
    handle = Mat_Open(path.get(), mode == FileModes::READ ? MAT_ACC_RDONLY : MAT_ACC_RDWR);
  } else {
    Path parent = path.getParent();
    std::error_code ignored;
    if (parent.getCount() > 0) std::filesystem::create_directories(parent.get(), ignored);
    handle = Mat_CreateVer(path.get(), nullptr, MAT_FT_MAT5);
  }
  return handle ? STATUS_SUCCESS : STATUS_FAILURE;
}

namespace {

// The layout of a version-5 file, checked before matio reads it. matio reports a variable cut
// short like the end of the file, so a truncated file would read as a shorter valid one; and it
// believes the dimensions it reads, so a damaged count makes it allocate and walk millions of
// elements that are not there. Here the top-level elements must chain from the 128-byte header
// exactly to the end of the file, every structure or cell may claim no more elements than its
// bytes can hold, and every text or number no more than its data holds. A compressed element
// is inflated and checked the same way (deflate bounds what a few bytes can inflate to).
class LayoutCheck {
 public:
  LayoutCheck(const unsigned char* bytes, size_t size, bool swapped = false)
      : p(bytes), size(size), swapped(swapped) {}

  bool run() {
    if (size < 128) return false;
    swapped = p[126] == 'M' && p[127] == 'I';
    if (!swapped && !(p[126] == 'I' && p[127] == 'M')) return false;
    size_t at = 128;
    while (at < size) {
      U32 type, bytes;
      size_t data;
      if (!tag(at, size, type, bytes, data) || data + bytes > size) return false;
      if (type == MAT_T_MATRIX && !matrix(data, data + bytes, 0)) return false;
      if (type == MAT_T_COMPRESSED && !compressed(data, bytes)) return false;
      // Uncompressed elements are padded to 8 bytes; compressed ones are not.
      at = data + (type == MAT_T_COMPRESSED ? bytes : (U64(bytes) + 7) & ~U64(7));
    }
    return at == size;
  }

 private:
  U32 word(size_t at) const {
    return swapped ? U32(p[at]) << 24 | U32(p[at + 1]) << 16 | U32(p[at + 2]) << 8 | U32(p[at + 3])
                   : U32(p[at]) | U32(p[at + 1]) << 8 | U32(p[at + 2]) << 16 | U32(p[at + 3]) << 24;
  }
  // A tag at `at` (before `end`): its type, byte count and where its data starts. Small
  // elements keep up to 4 bytes inside the tag.
  bool tag(size_t at, size_t end, U32& type, U32& bytes, size_t& data) const {
    if (at + 8 > end) return false;
    U32 first = word(at);
    if (first >> 16) {
      type = first & 0xffff;
      bytes = first >> 16;
      data = at + 4;
      return bytes <= 4;
    }
    type = first;
    bytes = word(at + 4);
    data = at + 8;
    return data + U64(bytes) <= end;
  }
  static size_t padded(size_t data, U32 bytes, bool small) { return small ? data + 4 : data + ((U64(bytes) + 7) & ~U64(7)); }

  // The whole zlib stream, which must end within the element; bytes after its trailer are left
  // unread, as zlib leaves them. Deflate expands at most 1032 to 1, which caps the output.
  bool compressed(size_t at, U32 bytes) const {
    std::vector<Byte> inflated;
    if (Vexa::inflateZlib(p + at, bytes, size_t(bytes) * 1032 + 1024, inflated) != Vexa::InflateResult::Done)
      return false;
    LayoutCheck inner(inflated.data(), inflated.size(), swapped);
    U32 type, length;
    size_t data;
    if (!inner.tag(0, inflated.size(), type, length, data)) return false;
    return type != MAT_T_MATRIX || inner.matrix(data, data + length, 0);
  }

  // The data element at `at` holds `count` elements of its own type (a character in UTF-8 takes
  // at least one byte).
  bool holds(size_t at, size_t end, U64 count, size_t& next) const {
    U32 type, bytes;
    size_t data;
    if (!tag(at, end, type, bytes, data)) return false;
    const size_t element = Mat_SizeOf(static_cast<matio_types>(type));
    next = padded(data, bytes, data == at + 4);
    return element != 0 && count <= bytes / element;
  }

  bool matrix(size_t at, size_t end, int depth) {
    if (at == end) return true;  // an empty matrix
    // Only bounds the recursion here and in matio: the decoder refuses nesting beyond its own
    // limit with its own message, so values inside the deepest structures it takes pass here.
    if (depth > 2 * Decoder::maxDepth) return false;
    U32 type, bytes;
    size_t data;
    // Array flags, then the dimensions. matio reads the flags as two words whatever their tag
    // claims, so a longer claim would have this check walk another layout than matio's.
    if (!tag(at, end, type, bytes, data) || bytes != 8) return false;
    const U32 flags = word(data);
    const U32 classType = flags & 0xff;
    at = padded(data, bytes, data == at + 4);
    if (!tag(at, end, type, bytes, data) || bytes < 8 || bytes % 4) return false;
    U64 count = 1;
    for (U32 i = 0; i < bytes / 4; ++i) {
      count *= word(data + 4 * i);
      if (count > end) return false;  // more elements than bytes
    }
    at = padded(data, bytes, data == at + 4);
    if (!tag(at, end, type, bytes, data)) return false;  // the name
    at = padded(data, bytes, data == at + 4);
    U64 members = count;
    if (classType == MAT_C_OBJECT) {
      if (!tag(at, end, type, bytes, data)) return false;  // the class name
      at = padded(data, bytes, data == at + 4);
    }
    if (classType == MAT_C_STRUCT || classType == MAT_C_OBJECT) {
      if (!tag(at, end, type, bytes, data) || bytes < 4) return false;
      U32 length = word(data);
      at = padded(data, bytes, data == at + 4);
      // matio reads whole names only and goes on after them, not after the element's claim.
      if (!tag(at, end, type, bytes, data) || length == 0 || bytes % length) return false;
      members = count * (bytes / length);
      at = padded(data, bytes, data == at + 4);
    } else if (classType == MAT_C_CHAR || isNumericClass(int(classType))) {
      // The real part, then the imaginary one of a complex number.
      size_t next;
      // An empty array may leave its data out; a data element it has must still fit (matio
      // takes its byte count as it stands).
      if (count == 0) return at == end || holds(at, end, 0, next);
      return holds(at, end, count, next) && (!(flags & 0x800) || holds(next, end, count, next));
    } else if (classType != MAT_C_CELL) {
      return true;  // sparse data and the rest are sized by their own tags
    }
    // Every member is a matrix element of at least a tag.
    if (members * 8 > end - at) return false;
    for (U64 m = 0; m < members; ++m) {
      if (!tag(at, end, type, bytes, data) || type != MAT_T_MATRIX) return false;
      if (!matrix(data, data + bytes, depth + 1)) return false;
      at = padded(data, bytes, false);
      if (at > end) return false;
    }
    return true;
  }

  const unsigned char* p;
  size_t size;
  bool swapped = false;
};

}  // namespace

bool File::hasWholeElements(const Path& path) {
  int fd = ::open(path.get(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // matio reports what it cannot open
  struct stat st;
  bool whole = false;
  if (fstat(fd, &st) == 0 && st.st_size >= 128) {
    void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      whole = LayoutCheck(static_cast<const unsigned char*>(map), size_t(st.st_size)).run();
      munmap(map, size_t(st.st_size));
    }
  }
  ::close(fd);
  return whole;
}

void File::close() {
  if (!handle) return;
  Mat_Close(handle);
  handle = nullptr;
}

Variable* File::getNextVar() {
  if (!handle) return nullptr;
  matvar_t* v = Mat_VarReadNextInfo(handle);
  return v ? new Variable(handle, v, true) : nullptr;
}

Variable* File::adopt(matvar_t* created) {
  if (!created) return nullptr;
  Variable* v = new Variable(handle, created, true);
  v->loaded = true;
  return v;
}

// matio widens 8-bit characters to 16-bit ones through a signed char, so bytes above 127
// would come back as other, longer texts. UTF-8 goes as its UTF-16 units, the characters other
// tools read (ASCII gives the same file as before); other bytes go unsigned, which matio keeps
// as they are. Either form reads back byte for byte.
Variable* File::createVariable(const String& name, const String& text) {
  List<U16> units;
  if (toUtf16(text, units)) {
    size_t dims[2] = {1, size_t(units.getCount())};
    return adopt(Mat_VarCreate(name.get(), MAT_C_CHAR, MAT_T_UINT16, 2, dims, units.get(), 0));
  }
  size_t dims[2] = {1, size_t(text.getCount())};
  return adopt(Mat_VarCreate(name.get(), MAT_C_CHAR, MAT_T_UINT8, 2, dims, const_cast<char*>(text.get()), 0));
}

Variable* File::createVariable(const String& name, double value) {
  size_t dims[2] = {1, 1};
  return adopt(Mat_VarCreate(name.get(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &value, 0));
}

Variable* File::createVariable(const String& name, const List<double>& values) {
  return createVariable(name, values, 1, values.getCount());
}

Variable* File::createVariable(const String& name, const List<double>& values, int rows, int columns) {
  if (rows < 0 || columns < 0 || I64(rows) * columns != values.getCount()) return nullptr;
  size_t dims[2] = {size_t(rows), size_t(columns)};
  return adopt(Mat_VarCreate(name.get(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, const_cast<double*>(values.get()), 0));
}

Variable* File::createVariable(const String& name, const void* data, int classType, int dataType, int rows,
                               int columns, int options) {
  if (rows < 0 || columns < 0) return nullptr;
  size_t dims[2] = {size_t(rows), size_t(columns)};
  return adopt(Mat_VarCreate(name.get(), matio_classes(classType), matio_types(dataType), 2, dims,
                             const_cast<void*>(data), options));
}

Variable* File::createVariable(const String& name, const List<Variable*>& members) {
  List<List<Variable*> > rows;
  rows.pushBackItem(members);
  return createVariable(name, rows);
}

Variable* File::createVariable(const String& name, const List<List<Variable*> >& rows) {
  Integer width = rows.isEmpty() ? 0 : rows[0].getCount();
  for (Integer r = 0; r < rows.getCount(); ++r) {
    const List<Variable*>& row = rows[r];
    bool same = row.getCount() == width;
    for (Integer m = 0; same && m < width; ++m)
      same = row[m] && rows[0][m] && row[m]->getName() == rows[0][m]->getName();
    if (!same) {
      Log::logFormat(Log::ERROR,
                     "MAT structure array \"%0\" refused: element %1 has other members than the first element",
                     name, r);
      return nullptr;
    }
  }
  // matio finds the field count from the null end, so the array holds exactly N x M entries,
  // every one a variable with a name (matio copies each name without looking).
  for (const List<Variable*>& row : rows)
    for (Variable* member : row)
      if (!member->getHandle() || !member->getHandle()->name) {
        Log::logFormat(Log::ERROR, "MAT structure array \"%0\" refused: a member has no name", name);
        return nullptr;
      }
  List<matvar_t*> fields;
  fields.setCapacity(rows.getCount() * width + 1);
  for (const List<Variable*>& row : rows)
    for (Variable* member : row) fields.pushBackItem(member->getHandle());
  fields.pushBackItem(nullptr);
  size_t dims[2] = {1, size_t(rows.isEmpty() ? 1 : rows.getCount())};
  // Without members matio still copies one pointer per element from the table, which holds
  // only its null end: an array of elements without members is made without a table.
  matvar_t* made =
      Mat_VarCreate(name.get(), MAT_C_STRUCT, MAT_T_STRUCT, 2, dims, width == 0 ? nullptr : fields.get(), 0);
  if (!made) return nullptr;
  for (const List<Variable*>& row : rows)
    for (Variable* member : row) member->setDestroyable(false);
  return adopt(made);
}

Variable* File::createCellArray(const String& name, const List<Variable*>& elements) {
  List<matvar_t*> cells;
  for (Variable* element : elements) {
    if (!element) return nullptr;
    cells.pushBackItem(element->getHandle());
  }
  size_t dims[2] = {1, size_t(cells.getCount())};
  matvar_t* made =
      Mat_VarCreate(name.get(), MAT_C_CELL, MAT_T_CELL, 2, dims, cells.isEmpty() ? nullptr : cells.get(), 0);
  if (!made) return nullptr;
  for (Variable* element : elements) element->setDestroyable(false);
  return adopt(made);
}

Variable::Variable(mat_t* file, matvar_t* variable, bool destroyable)
    : fileHandle(file), handle(variable), destroyable(destroyable) {
  if (handle && handle->name) name = handle->name;
  // A file's variable is read when first needed (matio may have read part of it already);
  // members come from a container that was read.
  loaded = !destroyable || !file || !handle;
  setDataType();
}

Variable::Variable(mat_t* file, matvar_t* variable, int element)
    : fileHandle(file), handle(variable), destroyable(false), element(element), isElement(true), loaded(true) {
  if (handle && handle->name) name = handle->name;
  if (handle->class_type == MAT_C_STRUCT)
    type = VariableTypes::Structure;
  else if (isNumericClass(handle->class_type))
    type = VariableTypes::Double;
}

Variable::~Variable() {
  if (destroyable && handle) Mat_VarFree(handle);
}

void Variable::setDataType() {
  if (!isElement) type = classify(handle);
}

Status Variable::checkData() {
  if (loaded) return STATUS_SUCCESS;
  if (!fileHandle || !handle || Mat_VarReadDataAll(fileHandle, handle) != 0) return STATUS_FAILURE;
  loaded = true;
  return STATUS_SUCCESS;
}

int Variable::getStructFieldsCount() const {
  if (!handle || handle->class_type != MAT_C_STRUCT) return 0;
  return int(Mat_VarGetNumberOfFields(handle));
}

Variable* Variable::member(matvar_t* field) { return field ? new Variable(fileHandle, field, false) : nullptr; }

// matio indexes a structure's or cell's pointer array without looking at its size; a damaged
// file can leave it shorter than the dimensions say, or missing.
bool Variable::holdsPointers(size_t count) const {
  return handle->data && handle->data_size == int(sizeof(matvar_t*)) && handle->nbytes / sizeof(matvar_t*) >= count;
}

Variable* Variable::getStructField(const String& fieldName) {
  if (!handle || handle->class_type != MAT_C_STRUCT || checkData() == STATUS_FAILURE) return nullptr;
  size_t fields = size_t(getStructFieldsCount());
  if (size_t(element) >= elementCount(handle) || !holdsPointers((size_t(element) + 1) * fields)) return nullptr;
  // The names are looked at here rather than by matio, which compares them without asking
  // whether a damaged file left one of them out.
  char* const* names = Mat_VarGetStructFieldnames(handle);
  if (!names) return nullptr;
  for (size_t i = 0; i < fields; ++i)
    if (names[i] && fieldName == String(names[i])) return getStructField(int(i));
  return nullptr;
}

Variable* Variable::getStructField(int index) {
  if (!handle || handle->class_type != MAT_C_STRUCT || index < 0 || checkData() == STATUS_FAILURE) return nullptr;
  size_t fields = size_t(getStructFieldsCount());
  if (size_t(element) >= elementCount(handle) || size_t(index) >= fields ||
      !holdsPointers((size_t(element) + 1) * fields))
    return nullptr;
  return member(Mat_VarGetStructFieldByIndex(handle, size_t(index), size_t(element)));
}

int Variable::getArrayItemsCount() const {
  if (!handle || !handle->dims) return 0;
  if (handle->rank == 2) return int(handle->dims[0] * handle->dims[1]);
  if (handle->rank == 1) return int(handle->dims[0]);
  return 0;
}

Variable* Variable::getArrayItem(int index) {
  if (!handle || handle->rank == 0 || index < 0 || index >= getArrayItemsCount()) return nullptr;
  if (checkData() == STATUS_FAILURE) return nullptr;
  switch (type) {
    case VariableTypes::StructureArray:
    case VariableTypes::DoubleArray:
      return new Variable(fileHandle, handle, index);
    case VariableTypes::Cell:
    case VariableTypes::CellArray:
      return holdsPointers(size_t(index) + 1) ? member(Mat_VarGetCell(handle, index)) : nullptr;
    default: return nullptr;
  }
}

Status Variable::getData(String& text) {
  if (!handle || handle->class_type != MAT_C_CHAR || checkData() == STATUS_FAILURE) return STATUS_FAILURE;
  text.setEmpty();
  if (!handle->data || handle->nbytes == 0) return STATUS_SUCCESS;
  switch (handle->data_type) {
    case MAT_T_INT8:
    case MAT_T_UINT8:
    case MAT_T_UTF8:
      // The dimensions bound the text: a character takes at most four bytes.
      text.set(static_cast<const char*>(handle->data), int(std::min<size_t>(handle->nbytes, 4 * elementCount(handle))));
      return STATUS_SUCCESS;
    case MAT_T_INT16:
    case MAT_T_UINT16:
    case MAT_T_UTF16: {
      // UTF-16 units, a surrogate pair as one character; a lone surrogate keeps its own code.
      const unsigned char* p = static_cast<const unsigned char*>(handle->data);
      const size_t units = std::min<size_t>(handle->nbytes / 2, 2 * elementCount(handle));
      for (size_t i = 0; i < units; ++i) {
        unsigned code = unsigned(p[2 * i]) | unsigned(p[2 * i + 1]) << 8;
        unsigned next = i + 1 < units ? unsigned(p[2 * i + 2]) | unsigned(p[2 * i + 3]) << 8 : 0;
        if (code >= 0xd800 && code < 0xdc00 && next >= 0xdc00 && next < 0xe000) {
          code = 0x10000 + ((code - 0xd800) << 10) + (next - 0xdc00);
          ++i;
        }
        appendUtf8(text, code);
      }
      return STATUS_SUCCESS;
    }
    default: return STATUS_FAILURE;
  }
}

Status Variable::getData(double& value) {
  if (!handle || handle->class_type != MAT_C_DOUBLE || checkData() == STATUS_FAILURE) return STATUS_FAILURE;
  size_t count = elementCount(handle);
  if (!handle->data || count == 0) {
    U64 words = 0x7ff0000080000001ULL;
    std::memcpy(&value, &words, sizeof value);
    return STATUS_SUCCESS;
  }
  if (size_t(element) >= count || (!handle->isComplex && handle->nbytes < count * sizeof(double)))
    return STATUS_FAILURE;
  // Complex data keeps the real parts first.
  const void* real = handle->isComplex ? static_cast<const mat_complex_split_t*>(handle->data)->Re : handle->data;
  if (!real) return STATUS_FAILURE;
  std::memcpy(&value, static_cast<const char*>(real) + size_t(element) * sizeof(double), sizeof value);
  return STATUS_SUCCESS;
}

Status Variable::getNumber(double& value) {
  if (!handle || !isNumericClass(handle->class_type)) return STATUS_FAILURE;
  if (handle->class_type == MAT_C_DOUBLE) return getData(value);
  if (checkData() == STATUS_FAILURE || !handle->data || handle->isComplex) return STATUS_FAILURE;
  size_t size = Mat_SizeOfClass(handle->class_type);
  if (size == 0 || size_t(element) >= elementCount(handle) || handle->nbytes < elementCount(handle) * size)
    return STATUS_FAILURE;
  const char* p = static_cast<const char*>(handle->data) + size_t(element) * size;
  switch (handle->class_type) {
    case MAT_C_SINGLE: { float v; std::memcpy(&v, p, 4); value = v; break; }
    case MAT_C_INT8: { int8_t v; std::memcpy(&v, p, 1); value = v; break; }
    case MAT_C_UINT8: { uint8_t v; std::memcpy(&v, p, 1); value = v; break; }
    case MAT_C_INT16: { int16_t v; std::memcpy(&v, p, 2); value = v; break; }
    case MAT_C_UINT16: { uint16_t v; std::memcpy(&v, p, 2); value = v; break; }
    case MAT_C_INT32: { int32_t v; std::memcpy(&v, p, 4); value = v; break; }
    case MAT_C_UINT32: { uint32_t v; std::memcpy(&v, p, 4); value = v; break; }
    case MAT_C_INT64: { int64_t v; std::memcpy(&v, p, 8); value = double(v); break; }
    case MAT_C_UINT64: { uint64_t v; std::memcpy(&v, p, 8); value = double(v); break; }
    default: return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

Status Variable::save() {
  if (!fileHandle || !handle) return STATUS_FAILURE;
  return Mat_VarWrite(fileHandle, handle, MAT_COMPRESSION_NONE) == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
}

}  // namespace Matio

bool FileVarsEnumerable::getNext(Matio::Variable*& item) {
  item = file ? file->getNextVar() : nullptr;
  return item != nullptr;
}

VarVarsEnumerable::VarVarsEnumerable(Matio::Variable* const& variable) : variable(variable) {
  if (!variable) return;
  switch (variable->getDataType()) {
    case VariableTypes::Structure: count = variable->getStructFieldsCount(); break;
    case VariableTypes::DoubleArray:
    case VariableTypes::StringArray:
    case VariableTypes::StructureArray:
    case VariableTypes::Cell:
    case VariableTypes::CellArray: count = variable->getArrayItemsCount(); break;
    default: break;
  }
}

bool VarVarsEnumerable::getNext(Matio::Variable*& item) {
  item = nullptr;
  while (!item && index < count) {
    int i = index++;
    item = variable->getDataType() == VariableTypes::Structure ? variable->getStructField(i)
                                                               : variable->getArrayItem(i);
  }
  return item != nullptr;
}
