#pragma once
// Parameters and hosts for block tests.
#include <string>
#include <vector>

#include "simulink/SfunctionHost.h"

namespace blocktest {

using Param = Vexa::SfunctionHost::ChildSpec::Param;

inline Param num(double v) { return Param{1, 1, {v}}; }
inline Param text(const std::string& s) {
  Param p{1, static_cast<int>(s.size()), {}};
  for (unsigned char c : s) p.values.push_back(c);
  if (s.empty()) p.rows = 0;
  return p;
}
inline Param nums(std::vector<double> v) { return Param{1, static_cast<int>(v.size()), std::move(v)}; }

}  // namespace blocktest
