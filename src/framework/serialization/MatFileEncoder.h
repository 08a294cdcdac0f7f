#pragma once
// Writes an instance as a MAT file (version 5) through the matio wrapper: the top-level object
// becomes a 1x1 structure whose first field "type__class" names its class, numbers become 1x1
// doubles, other scalars char arrays, nested structures structure fields, lists of structures
// 1xN structure arrays and lists of plain numbers or texts 1xN cell arrays. The tree is built
// in memory and written when the top-level structure is complete.
#include "framework/serialization/Encoder.h"
#include "framework/serialization/MatioFile.h"
#include "system/containers/List.h"

class MatFileEncoder : public Encoder {
 public:
  struct ListItem {
    enum Type { Unknown = 0, String = 1, Double = 2, Structure = 3 };
  };

  // The plain items of a list, asked for the list's variable when the list ends.
  class ListItemsBase {
   public:
    virtual ~ListItemsBase() = default;
    virtual void pushBackItem(const String&) {}
    virtual void pushBackItem(double) {}
    virtual Matio::Variable* createVariable(Matio::File* file, const String& name) = 0;
  };
  class F64ListItems : public ListItemsBase {
   public:
    void pushBackItem(double value) override { mData.pushBackItem(value); }
    Matio::Variable* createVariable(Matio::File* file, const String& name) override;
    List<F64> mData;
  };
  class StringListItems : public ListItemsBase {
   public:
    void pushBackItem(const String& value) override { mData.pushBackItem(value); }
    Matio::Variable* createVariable(Matio::File* file, const String& name) override;
    List<String> mData;
  };

  // One open structure, list or list element.
  struct Variable {
    ~Variable();
    void setListItemsType(ListItem::Type type);
    List<Matio::Variable*> fields;
    List<List<Matio::Variable*> > items;
    String name;
    String type;
    bool isTopObject = false;
    ListItemsBase* itemsList = nullptr;
  };

  MatFileEncoder(const Path& path, Serializer_Indentation indentation, Serializer_NewLine newLine);
  ~MatFileEncoder() override;

  bool writeStartDocument(const Instance& instance, const String& inlineHeader) override;
  void writeEndDocument() override;
  void writeObjectHeader(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) override;
  void writeObjectFooter(const String& name, const Descriptor* descriptor, bool isList, bool isListItem) override;
  void writeFieldValue(const String& name, const String& value, const Descriptor* descriptor,
                       bool isListItem) override;
  void writeLinkedObjectHeader(const String& name, const Descriptor* descriptor, bool isListItem) override;
  void writeLinkedObjectFooter(const String& name, const Descriptor* descriptor, bool isListItem) override;

  bool pushVariable(Variable* v);
  void popVariable();
  Variable* getCurrentOwner() const { return variables.isEmpty() ? nullptr : variables.getBackItem(); }

  // A MATLAB identifier for an object's short name: other characters become '_', a name that
  // does not start with a letter gets an "x" before it, at most 63 characters.
  static String toVariableName(const String& text);

 private:
  void appendMember(Matio::Variable* member);

  Matio::File* matFile = nullptr;
  List<Variable*> variables;
  Variable* currentVariable = nullptr;
  bool written = false;  // the top-level structure is in the file
};
