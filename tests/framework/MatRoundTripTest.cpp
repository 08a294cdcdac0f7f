// A MAT file saved by the serializer loads back, through the "mat" decoder and the instance
// translators, as an object whose JSON equals the original's.
#include <gtest/gtest.h>

#include "MatFixtures.h"
#include "MatPump.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/Serializer.h"

namespace {

TEST(MatRoundTrip, LoadedObjectHasTheOriginalsJson) {
  ScratchDir dir;
  const std::string path = dir / "pump.mat";
  String original;
  {
    Object valve("r/valve");
    MatPump pump("r/pump");
    pump.fill(&valve);
    Serializer serializer;
    serializer.setFormat(Serializer::Format::MATLAB);
    Instance instance(&pump, pump.getDescriptor());
    ASSERT_EQ(serializer.save(instance, Path(path.c_str()), nullptr), STATUS_SUCCESS);
    ASSERT_EQ(instanceToString(instance, original), STATUS_SUCCESS);
  }
  const Object* loaded = InstanceLoader<Object>::loadFromFile(Path(path.c_str()), "mat");
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->getDescriptor(), MatPump::getClassDescriptor());
  String json;
  EXPECT_EQ(instanceToString(Instance(const_cast<Object*>(loaded), loaded->getDescriptor()), json), STATUS_SUCCESS);
  EXPECT_EQ(std::string(json.get()), std::string(original.get()));
  // The loaded pump and the valve made in place for its link belong to the caller.
  for (const Object* made : {static_cast<const Object*>(static_cast<const MatPump*>(loaded)->peer.get()), loaded})
    if (made) made->getDescriptor()->deleteInstance(const_cast<Object*>(made));
}

}  // namespace
