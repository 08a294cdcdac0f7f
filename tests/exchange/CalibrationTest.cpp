// Calibration records: their defaults, their reflection, and the split of a point name.
#include <gtest/gtest.h>

#include <string>

#include "exchange/Calibration.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Field.h"

namespace {

std::string text(const String& s) { return std::string(s.get(), size_t(s.getCount())); }

TEST(CalibrationRecords, DefaultsAreAUnitCalibrationOverTheUserRange) {
  CalibrationParam param;
  EXPECT_EQ(param.gain, 1.0);
  EXPECT_EQ(param.offset, 0.0);
  EXPECT_EQ(param.minUser, -16.0);
  EXPECT_EQ(param.maxUser, 16.0);
  EXPECT_TRUE(param.dataPointName.isEmpty());

  // Instances made by the descriptor, as a file load makes them, get the same defaults.
  const Descriptor* type = CalibrationParam::getClassDescriptor();
  ASSERT_NE(type, nullptr);
  auto* made = static_cast<CalibrationParam*>(type->createInstance());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->maxUser, 16.0);
  type->deleteInstance(made);

  const Field* minUser = type->getField("minUser");
  ASSERT_NE(minUser, nullptr);
  EXPECT_EQ(text(minUser->uiName), "User minimum value");
  EXPECT_EQ(minUser->uiParameters, Integer(Field::VISIBLE));
  EXPECT_EQ(type->getField("baseName"), nullptr);
  EXPECT_NE(CalibrationFile::getClassDescriptor()->getField("exchangers"), nullptr);
  EXPECT_NE(CalibrationData::getClassDescriptor()->getField("dataPoints"), nullptr);
}

TEST(CalibrationRecords, PointNameSplitsIntoBaseNameAndIndex) {
  struct Case {
    const char* name;
    const char* base;
    U32 index;
  } cases[] = {
      {"Bus1/V[3]", "Bus1/V", 3},
      {"a[1][2]", "a", 1},
      // No index, or one that is no unsigned number: the index stays as it was.
      {"Bus1/V", "Bus1/V", 77},
      {"Bus1/V[x]", "Bus1/V", 77},
      {"Bus1/V[-1]", "Bus1/V", 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalibrationParam param;
    param.index = 77;
    param.dataPointName = c.name;
    param.ParseDataPointName();
    EXPECT_EQ(text(param.baseName), c.base);
    EXPECT_EQ(param.index, c.index);
  }
}

}  // namespace
