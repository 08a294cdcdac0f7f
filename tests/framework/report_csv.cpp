// report_csv FILE: writes a table of two meters with ReportData: the header, then one line per
// meter. A meter's own fields come before those of its base; "computed" has no getter, so its
// cells stay empty; the second meter's texts hold commas, quotes and a line break.
#include <cstdio>

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"
#include "framework/serialization/ReportData.h"

struct Station {
  String id;
  F64 flow = 0;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Station>::build("CsvTest::Station", [](auto& b) {
      b.field("id", &Station::id);
      b.field("flow", &Station::flow);
    });
  }
};

struct Meter : Station {
  String note;
  F64 reading = 0;
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Meter, Station>::build("CsvTest::Meter", [](auto& b) {
      b.field("note", &Meter::note);
      b.field("reading", &Meter::reading);
      b.template virtualField<F64>("computed");
    });
  }
};

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: report_csv FILE\n");
    return 2;
  }
  Meter meters[2];
  meters[0].id = "m1";
  meters[0].flow = 2;
  meters[0].note = "plain";
  meters[0].reading = 1.5;
  meters[1].id = "m,2";
  meters[1].flow = -0.25;
  meters[1].note = "say \"hi\",\nthen go";
  meters[1].reading = 3;
  FileStream file;
  if (ReportData::openFile(Path(argv[1]), file) == STATUS_FAILURE) return 1;
  {
    Writer writer(&file);
    const Descriptor* type = Meter::getClassDescriptor();
    ReportData::writeHeader(writer, type);
    for (Meter& m : meters) ReportData::writeItem(writer, Instance(&m, type), type);
    writer.flushBuffer();
  }
  file.close();
  return file.getStatus() == STATUS_FAILURE ? 1 : 0;
}
