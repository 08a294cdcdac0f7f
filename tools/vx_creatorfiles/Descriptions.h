#pragma once
// A description of a model's signal or parameter entry, for its creator data file record.

namespace creatorfiles {

struct Description {
  unsigned entry;
  const char* text;
};

}  // namespace creatorfiles
