#pragma once
// A translator that writes each event of a document as one line: "begin NAME",
// "value NAME=TEXT", "value TEXT", "end", and "completed" after the last. Like the instance
// translators it reads each structure's content in a nested parse, which the text format's
// linked blocks need to close in order.
#include <string>

#include "framework/serialization/Decoder.h"

class DocEvents : public DecoderTranslator {
 public:
  std::string lines;

  void* getBeginContextUserData() override { return nullptr; }
  Status onStructureBegin(DecoderContext& context, const String& name) override {
    add("begin ", name);
    DecoderContext inner(context, nullptr);
    return context.getDecoder()->parse(inner);
  }
  Status onStructureEnd(DecoderContext&) override {
    lines += "end\n";
    return STATUS_SUCCESS;
  }
  Status onValue(DecoderContext&, const String& name, const String& value) override {
    add("value ", name + "=" + value);
    return STATUS_SUCCESS;
  }
  Status onValue(DecoderContext& c, const String& name, double value) override {
    return onValue(c, name, String(std::to_string(value).c_str()));
  }
  Status onValue(DecoderContext&, const String& value) override {
    add("value ", value);
    return STATUS_SUCCESS;
  }
  Status onValue(DecoderContext& c, double value) override { return onValue(c, String(std::to_string(value).c_str())); }
  void onCompleted() override { lines += "completed\n"; }

 private:
  void add(const char* what, const String& text) {
    lines += what;
    lines.append(text.get(), size_t(text.getCount()));
    lines += "\n";
  }
};
