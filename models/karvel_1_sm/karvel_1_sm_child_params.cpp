#include "karvel_1_sm/karvel_1_sm_child_params.h"

#include <cmath>
#include <iterator>

#include "karvel_1_sm/karvel_1_sm_master_layout.h"

namespace karvel {

std::vector<Vexa::SfunctionHost::ChildSpec::Param> childDialogParams(int child) {
  std::vector<Vexa::SfunctionHost::ChildSpec::Param> out;
  for (const ChildParams& c : kChildParams) {
    if (c.child != child) continue;
    int entry = c.firstEntry;  // each parameter: a size entry, then a values entry unless empty
    for (int i = 0; i < c.count; ++i) {
      const DialogParam& p = c.params[i];
      Vexa::SfunctionHost::ChildSpec::Param q{p.rows, p.cols, {}};
      if (p.kind == DialogParam::Text) {
        for (const char* t = p.text; *t; ++t) q.values.push_back(static_cast<unsigned char>(*t));
        q.cols = static_cast<int>(q.values.size());
        if (q.cols == 0) q.rows = 0;
      } else if (p.kind == DialogParam::Scalar) {
        q.values.push_back(p.value);
      } else {
        q.values.assign(static_cast<size_t>(p.rows) * static_cast<size_t>(p.cols), 0.0);
      }
      ++entry;
      if (!q.values.empty()) {
        for (const NonFiniteParam& n : kNonFiniteParams)
          if (n.entry == entry) q.values[0] = n.positive ? INFINITY : -INFINITY;
        ++entry;
      }
      out.push_back(std::move(q));
    }
  }
  return out;
}

}  // namespace karvel
