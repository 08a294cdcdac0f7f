#pragma once
// Reading MAT files: the parser walks the file's variables and their members through the
// matio wrapper and reports structures, arrays and fields; the decoder turns those into
// translator events, so a file written by MatFileEncoder reads back as the object it came
// from. MAT files are read by path only.
#include "framework/serialization/Decoder.h"
#include "framework/serialization/MatioFile.h"
#include "system/containers/List.h"

class MatDecoderParser : public FileBasedDecoder {
 public:
  struct ExtraStructure {
    enum States { None = 0, Available = 1, Active = 2 };
    String name;
    States state = None;
  };
  // One level of the walk: the variables of the file, or the members of handle.
  struct VariableState {
    ~VariableState() { delete handle; }
    StoredEnumerator<Matio::Variable*> e;
    Matio::Variable* handle = nullptr;
    ExtraStructure extraStructure;
    // Elements of a cell or numeric array: values without a name.
    bool unnamedItems = false;
  };

  explicit MatDecoderParser(DecoderTranslator* translator) : FileBasedDecoder(translator) {}
  ~MatDecoderParser() override;

  Status parsePath(const Path& path) override;
  Status continueParse(DecoderContext& context, bool& finished) override;
  void pushExtraStructure(const String& name);

 protected:
  virtual Status onStructureBegin(DecoderContext& context, const String& name, const String& typeClass,
                                  bool isSingleItemStructure, bool& continueParse) = 0;
  virtual Status onStructureBegin(DecoderContext& context, const String& name, bool isSingleItemStructure,
                                  bool& continueParse) = 0;
  virtual Status onArrayBegin(DecoderContext& context, const String& name, bool& continueParse) = 0;
  virtual Status onStructureEnd(DecoderContext& context, bool& continueParse) = 0;
  virtual Status onField(DecoderContext& context, const String& name, const String& value,
                         bool isSingleItemStructure, bool& continueParse) = 0;
  virtual Status onField(DecoderContext& context, const String& name, double value, bool isSingleItemStructure,
                         bool& continueParse) = 0;

 private:
  Status step(DecoderContext& context, bool& finished, bool& continueParse);
  Status onVariable(DecoderContext& context, VariableState* state, Matio::Variable* variable, bool& continueParse);
  void releaseStates();
  template <class V>
  Status deliver(DecoderContext& context, Matio::Variable* variable, V& value, bool isSingleItemStructure,
                 bool& continueParse, const char* expression);

  Matio::File matFile;
  List<VariableState*> states;
  String fileName;
};

class MatDecoder : public MatDecoderParser {
 public:
  struct Level {
    enum Type { Normal = 0, List = 1, ListItem = 2, SingleListItem = 3 };
  };

  explicit MatDecoder(DecoderTranslator* translator) : MatDecoderParser(translator) {}

 protected:
  Status onStructureBegin(DecoderContext& context, const String& name, const String& typeClass,
                          bool isSingleItemStructure, bool& continueParse) override;
  Status onStructureBegin(DecoderContext& context, const String& name, bool isSingleItemStructure,
                          bool& continueParse) override;
  Status onArrayBegin(DecoderContext& context, const String& name, bool& continueParse) override;
  Status onStructureEnd(DecoderContext& context, bool& continueParse) override;
  Status onField(DecoderContext& context, const String& name, const String& value, bool isSingleItemStructure,
                 bool& continueParse) override;
  Status onField(DecoderContext& context, const String& name, double value, bool isSingleItemStructure,
                 bool& continueParse) override;

 private:
  template <class V>
  Status field(DecoderContext& context, const String& name, const V& value, bool isSingleItemStructure,
               bool& continueParse);

  List<Level::Type> levels;
};
