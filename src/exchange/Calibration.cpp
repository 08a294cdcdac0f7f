#include "exchange/Calibration.h"

#include "framework/reflection/Field.h"
#include "framework/reflection/ListDescriptor.h"
#include "system/text/Stringizer.h"

namespace {
void describe(Field* field, const char* uiName, Integer uiParameters) {
  if (!field) return;
  field->uiName = uiName;
  field->uiParameters = uiParameters;
}
}  // namespace

const Descriptor* CalibrationParam::getClassDescriptor() {
  return ClassDescriptorBuilder<CalibrationParam>::build("CalibrationParam", [](auto& b) {
    describe(b.field("dataPointName", &CalibrationParam::dataPointName), "DataPoint Name", Field::VISIBLE);
    describe(b.field("gain", &CalibrationParam::gain), "Calibration Gain", Field::VISIBLE);
    describe(b.field("offset", &CalibrationParam::offset), "Calibration offset", Field::VISIBLE);
    describe(b.field("minUser", &CalibrationParam::minUser), "User minimum value", Field::VISIBLE);
    describe(b.field("maxUser", &CalibrationParam::maxUser), "User maximum value", Field::VISIBLE);
  });
}

const Descriptor* CalibrationData::getClassDescriptor() {
  return ClassDescriptorBuilder<CalibrationData>::build("CalibrationData", [](auto& b) {
    describe(b.field("exchangerId", &CalibrationData::exchangerId), "Exchanger Id", Field::VISIBLE);
    describe(b.field("dataPoints", &CalibrationData::dataPoints), "List of DataPoint", Field::VISIBLE);
  });
}

const Descriptor* CalibrationFile::getClassDescriptor() {
  return ClassDescriptorBuilder<CalibrationFile>::build("CalibrationFile", [](auto& b) {
    describe(b.field("exchangers", &CalibrationFile::exchangers), "", Field::HIDDEN);
  });
}

void CalibrationParam::ParseDataPointName() {
  List<String> parts;
  dataPointName.splitString('[', parts);
  if (parts.isEmpty()) return;
  baseName = parts[0];
  if (parts.getCount() < 2) return;
  // "3]": the number is what stands before the bracket that closes it.
  String number = parts[1];
  const int close = number.findIndexOfFirst(']');
  if (close >= 0) number = number.getSubString(0, close);
  stringToValue(number, index);
}

namespace {
// Known by name before the first calibration file is read.
[[maybe_unused]] const bool registrator = CalibrationFile::getClassDescriptor() &&
                                          CalibrationData::getClassDescriptor() &&
                                          CalibrationParam::getClassDescriptor() &&
                                          DescriptorHelper<List<CalibrationData>>::getDescriptor() &&
                                          DescriptorHelper<List<CalibrationParam>>::getDescriptor();
}  // namespace
