#pragma once
// A named place of the model: its path and its typed address.
#include "framework/reflection/Instance.h"
#include "system/text/String.h"

struct DataPointInstance {
  String name;
  Instance instance;
};
