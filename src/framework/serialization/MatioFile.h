#pragma once
// A thin layer over matio: one open MAT file (version 5), its variables classified by class and
// shape, and enumerables over the variables of a file and the members of a variable. Every
// variable handed out belongs to the caller; members and array elements do not own the matio
// variable they show, their container does.
#include "system/containers/Enumerable.h"
#include "system/containers/List.h"
#include "system/core/Types.h"
#include "system/text/Path.h"
#include "system/text/String.h"

struct _mat_t;
struct matvar_t;
typedef struct _mat_t mat_t;

struct VariableTypes {
  enum Type {
    Unknown = 0,
    Double = 1,
    String = 2,
    Structure = 3,
    Cell = 4,
    DoubleArray = 5,
    StringArray = 6,
    StructureArray = 7,
    CellArray = 8
  };
};

namespace Matio {

struct FileModes {
  enum Type { READ = 0, WRITE = 1, APPEND = 2 };
};

class Variable;

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  // READ opens an existing file; WRITE always starts a new, empty file (an old one is deleted,
  // missing folders are made); APPEND opens an existing file or makes a new one. Empty paths
  // and paths holding NUL or control characters are refused.
  Status open(const Path& path, FileModes::Type mode);
  void close();
  bool isOpen() const { return handle != nullptr; }
  // The next variable's description (its data is read when first needed); null at the end.
  Variable* getNextVar();

  // New owning variables (rank 2), or null when matio refuses them. matio copies the data.
  Variable* createVariable(const String& name, const String& text);
  Variable* createVariable(const String& name, double value);
  Variable* createVariable(const String& name, const List<double>& values);
  Variable* createVariable(const String& name, const List<double>& values, int rows, int columns);
  Variable* createVariable(const String& name, const void* data, int classType, int dataType, int rows, int columns,
                           int options);
  // A 1x1 structure of the members, in order; on success the structure owns them.
  Variable* createVariable(const String& name, const List<Variable*>& members);
  // A 1xN structure array, one row of members per element. Every row must hold the first row's
  // member names in the same order, since a MAT structure array has one field list: other rows
  // are refused (null, logged) and keep their members. No rows: a 1x1 structure without fields.
  Variable* createVariable(const String& name, const List<List<Variable*> >& rows);
  // A 1xN cell array of the elements, in order; on success the array owns them.
  Variable* createCellArray(const String& name, const List<Variable*>& elements);

  mat_t* getHandle() const { return handle; }

 private:
  Variable* adopt(matvar_t* created);
  static bool hasWholeElements(const Path& path);
  mat_t* handle = nullptr;
};

class Variable {
 public:
  Variable(mat_t* file, matvar_t* variable, bool destroyable);
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;
  ~Variable();

  const String& getName() const { return name; }
  VariableTypes::Type getDataType() const { return type; }
  int getStructFieldsCount() const;
  // Members of a structure (of this element, for an array element); non-owning, null when
  // missing or when the data cannot be read.
  Variable* getStructField(const String& fieldName);
  Variable* getStructField(int index);
  int getArrayItemsCount() const;
  // Element index of a structure array, as a structure that keeps the array's name.
  Variable* getArrayItem(int index);
  // Text of a char variable: 8-bit data as bytes, 16-bit data as UTF-16 turned into UTF-8.
  // -1 for another class or unreadable data.
  Status getData(String& text);
  // First element of a double variable; an empty one gives the NaN words 0x7ff00000 and
  // 0x80000001. -1 for another class, integer and single classes included.
  Status getData(double& value);
  // Element of any numeric class (integers, single, logical) as a double; -1 otherwise.
  Status getNumber(double& value);
  // -1 when matio could not write the variable.
  Status save();
  Status checkData();
  void setDataType();

  matvar_t* getHandle() const { return handle; }
  bool isDestroyable() const { return destroyable; }
  void setDestroyable(bool value) { destroyable = value; }

 private:
  friend class File;
  Variable(mat_t* file, matvar_t* variable, int element);
  Variable* member(matvar_t* field);
  bool holdsPointers(size_t count) const;

  mat_t* fileHandle;
  matvar_t* handle;
  bool destroyable;
  String name;
  VariableTypes::Type type = VariableTypes::Unknown;
  int element = 0;         // the element of handle this variable shows
  bool isElement = false;  // an element of an array, classified as one value
  bool loaded = false;     // data read (always for variables made here and for members)
};

// Classification of a matio variable (rank and dimensions, then class).
VariableTypes::Type classify(const matvar_t* variable);

}  // namespace Matio

class FileVarsEnumerable : public Enumerable<Matio::Variable*> {
 public:
  explicit FileVarsEnumerable(Matio::File* const& file) : file(file) {}
  bool getNext(Matio::Variable*& item) override;

 private:
  Matio::File* file;
};

// Members of a structure or elements of a structure array; none for double, text and cell
// arrays, whose elements are not variables of their own.
class VarVarsEnumerable : public Enumerable<Matio::Variable*> {
 public:
  explicit VarVarsEnumerable(Matio::Variable* const& variable);
  bool getNext(Matio::Variable*& item) override;

 private:
  Matio::Variable* variable;
  int index = 0;
  int count = 0;
};
