#pragma once
// The second model's reference trace, as the independent numpy script computes it from the
// model's equations (tolvane_reference.py beside this file), and the comparison of a model
// value with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane_ref {

// Columns by name ("s6", "s17_4", ...), one value per step from step 0.
struct Trace {
  std::map<std::string, std::vector<double>> columns;
  std::size_t steps = 0;
  const std::vector<double>& operator[](const std::string& name) const {
    static const std::vector<double> none;
    auto it = columns.find(name);
    if (it == columns.end()) ADD_FAILURE() << "no column " << name << " in the reference trace";
    return it == columns.end() ? none : it->second;
  }
  // The scale a column's error is measured against: its largest magnitude, at least 1.
  double scale(const std::string& name) const {
    double m = 1.0;
    for (double v : (*this)[name]) m = std::max(m, std::fabs(v));
    return m;
  }
};

// Runs the script for `steps` steps with the receive block answering `received` (three
// values, "1,2,3"); an empty trace (and a test failure) when it cannot run.
inline Trace compute(std::size_t steps, const std::string& received = "1,2,3") {
  Trace t;
  const char* src = std::getenv("VX_SOURCE_DIR");
  char tmpl[] = "/tmp/vx_tolvane_ref_XXXXXX";
  const int fd = ::mkstemp(tmpl);
  if (fd < 0) {
    ADD_FAILURE() << "no temporary file for the reference trace";
    return t;
  }
  ::close(fd);
  // Debian's Python, where python3-numpy lives.
  const std::string command = std::string("/usr/bin/python3 ") + (src ? src : ".") +
                              "/tests/tolvane__1_sm/tolvane_reference.py --steps " + std::to_string(steps) +
                              " --received=" + received + " --out " + tmpl;
  const int rc = std::system(command.c_str());
  std::FILE* f = std::fopen(tmpl, "r");
  std::string text;
  if (f) {
    char buf[1 << 16];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  ::unlink(tmpl);
  if (rc != 0) {
    ADD_FAILURE() << command << " failed (" << rc << ")";
    return t;
  }
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> names;
  if (std::getline(in, line)) {
    std::istringstream h(line);
    for (std::string n; std::getline(h, n, ',');) names.push_back(n);
  }
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::size_t i = 0;
    for (std::string v; std::getline(l, v, ',') && i < names.size(); ++i)
      t.columns[names[i]].push_back(std::strtod(v.c_str(), nullptr));
    ++t.steps;
  }
  return t;
}

// Within 1e-12 of the column's scale: values near a zero crossing are judged against the
// column's size, not their own.
inline bool close(double value, double reference, double scale) {
  return std::fabs(value - reference) <= 1e-12 * scale;
}

}  // namespace tolvane_ref
