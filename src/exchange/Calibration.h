#pragma once
// The records of a calibration file: per exchanger, its data points, each with a linear
// calibration (gain, offset) and the range a user may give it. They exist to be loaded, saved
// and edited through reflection; nothing else reads them.
#include "framework/object/RecordText.h"
#include "framework/reflection/GenericDescriptor.h"
#include "system/containers/List.h"
#include "system/core/Types.h"
#include "system/text/String.h"

class CalibrationParam {
 public:
  // "CalibrationParam": "dataPointName", "gain", "offset", "minUser", "maxUser".
  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  // Splits "Bus1/V[3]" into the base name "Bus1/V" and the index 3. A name without "[" is its
  // own base name and leaves the index as it was; an index that is no unsigned number too.
  void ParseDataPointName();

  String dataPointName;
  String baseName;
  U32 index = 0;
  double gain = 1.0;
  double offset = 0.0;
  double minUser = -16.0;
  double maxUser = 16.0;
};

class CalibrationData {
 public:
  // "CalibrationData": "exchangerId", "dataPoints".
  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  String exchangerId;
  List<CalibrationParam> dataPoints;
};

class CalibrationFile {
 public:
  // "CalibrationFile": "exchangers".
  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  List<CalibrationData> exchangers;
};

// Their JSON text through their descriptors ("[<class>]" when it cannot be made), appended.
template <>
struct IsReflectedRecord<CalibrationData> : std::true_type {};
template <>
struct IsReflectedRecord<CalibrationParam> : std::true_type {};
