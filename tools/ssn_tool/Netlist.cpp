#include "ssn_tool/Netlist.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

extern "C" void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
                       int* info);

namespace ssntool {
namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A SPICE number with its scale suffix; false when the text is not one.
bool number(const std::string& text, double& out) {
  const std::string t = lower(text);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  if (errno || end == t.c_str() || !std::isfinite(v)) return false;
  std::string rest = end;
  double scale = 1.0;
  static const std::pair<const char*, double> suffixes[] = {{"meg", 1e6}, {"f", 1e-15}, {"p", 1e-12}, {"n", 1e-9},
                                                            {"u", 1e-6}, {"m", 1e-3}, {"k", 1e3}, {"g", 1e9},
                                                            {"t", 1e12}};
  for (const auto& [s, f] : suffixes)
    if (rest.rfind(s, 0) == 0) {
      scale = f;
      rest = rest.substr(std::string(s).size());
      break;
    }
  // Units after the scale (as in 10uF or 5V) are letters only.
  for (char c : rest)
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  out = v * scale;
  return true;
}

// Words of a line with parentheses and '=' as separators of their own.
std::vector<std::string> words(const std::string& line) {
  std::string spaced;
  for (char c : line) {
    if (c == '(' || c == ')' || c == '=' || c == ',') {
      spaced += ' ';
      spaced += c;
      spaced += ' ';
    } else {
      spaced += c;
    }
  }
  std::istringstream in(spaced);
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

}  // namespace

bool parseNetlist(const std::string& text, Netlist& out, std::string& error) {
  out = Netlist{};
  out.nodes = {"0"};
  std::map<std::string, int> nodeOf{{"0", 0}, {"gnd", 0}};
  auto node = [&](const std::string& name) {
    const std::string n = lower(name);
    auto it = nodeOf.find(n);
    if (it != nodeOf.end()) return it->second;
    const int k = int(out.nodes.size());
    out.nodes.push_back(n);
    nodeOf[n] = k;
    return k;
  };
  std::map<std::string, double> models;  // model name -> on-resistance
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  bool first = true;
  auto fail = [&](const std::string& what) {
    error = "line " + std::to_string(lineNo) + ": " + what;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (first) {  // the title line, as in every SPICE deck
      first = false;
      continue;
    }
    const std::vector<std::string> w = words(line);
    if (w.size() == 3 && lower(w[0]) == "*ssn" && lower(w[1]) == "disc") {
      double d = 0;
      if (!number(w[2], d) || (d != 1 && d != 2)) return fail("*ssn disc takes 1 or 2");
      out.disc = int(d);
      continue;
    }
    if (w.empty() || w[0][0] == '*' || w[0][0] == '+') continue;
    const std::string key = lower(w[0]);
    if (key == ".model") {
      if (w.size() < 4 || w[3] != "(") return fail("a model is .model NAME SW(...) or D(...)");
      const std::string type = lower(w[2]);
      const std::string param = type == "sw" ? "ron" : type == "d" ? "rs" : "";
      if (param.empty()) return fail("model type " + w[2] + " is not SW or D");
      double r = -1.0;
      for (size_t i = 4; i + 2 < w.size(); ++i)
        if (lower(w[i]) == param && w[i + 1] == "=" && !number(w[i + 2], r)) return fail("bad " + param);
      if (!(r > 0)) return fail("model " + w[1] + " needs a positive " + param);
      models[lower(w[1])] = r;
      continue;
    }
    if (key == ".tran") {
      if (w.size() < 3 || !number(w[1], out.step) || !number(w[2], out.stop) || !(out.step > 0) ||
          !(out.stop > out.step))
        return fail(".tran needs a positive step and a larger stop time");
      continue;
    }
    if (key[0] == '.') continue;
    NetElement e;
    e.kind = char(std::toupper(static_cast<unsigned char>(key[0])));
    e.name = key;
    if (std::string("RLCVISD").find(e.kind) == std::string::npos) return fail("element " + w[0] + " is not supported");
    if (w.size() < 4) return fail("element " + w[0] + " needs two nodes and a value");
    e.a = node(w[1]);
    e.b = node(w[2]);
    if (e.kind == 'R' || e.kind == 'L' || e.kind == 'C') {
      if (!number(w[3], e.value) || !(e.value > 0)) return fail(w[0] + ": value must be a positive number");
    } else if (e.kind == 'V' || e.kind == 'I') {
      size_t i = 3;
      if (lower(w[i]) == "dc") ++i;
      if (i < w.size() && lower(w[i]) == "pwl") {
        if (i + 1 >= w.size() || w[i + 1] != "(" || w.back() != ")") return fail(w[0] + ": PWL(t v ...)");
        for (size_t k = i + 2; k + 1 < w.size(); ++k) {
          double v = 0;
          if (!number(w[k], v)) return fail(w[0] + ": bad PWL value " + w[k]);
          e.pwl.push_back(v);
        }
        if (e.pwl.size() < 2 || e.pwl.size() % 2) return fail(w[0] + ": PWL needs time and value pairs");
        for (size_t k = 2; k < e.pwl.size(); k += 2)
          if (e.pwl[k] < e.pwl[k - 2]) return fail(w[0] + ": PWL times must not decrease");
      } else if (i < w.size() && lower(w[i]) == "pulse") {
        if (i + 1 >= w.size() || w[i + 1] != "(" || w.back() != ")") return fail(w[0] + ": PULSE(...)");
        for (size_t k = i + 2; k + 1 < w.size(); ++k) {
          double v = 0;
          if (!number(w[k], v)) return fail(w[0] + ": bad PULSE value " + w[k]);
          e.pulse.push_back(v);
        }
        if (e.pulse.size() != 7 || e.pulse[3] < 0 || e.pulse[4] < 0 || e.pulse[5] < 0 ||
            !(e.pulse[6] > e.pulse[3] + e.pulse[4] + e.pulse[5]))
          return fail(w[0] + ": PULSE(v1 v2 td tr tf pw per) with per > tr + pw + tf");
      } else if (i >= w.size() || !number(w[i], e.value)) {
        return fail(w[0] + ": DC value, PWL(...) or PULSE(...)");
      }
    } else if (e.kind == 'S') {
      if (w.size() < 6) return fail(w[0] + ": Sname a b control 0 MODEL");
      e.control = node(w[3]);
      if (node(w[4]) != 0) return fail(w[0] + ": the control voltage is taken against node 0");
      e.model = lower(w[5]);
    } else {
      e.model = lower(w[3]);
    }
    if (e.a == e.b) return fail(w[0] + " joins a node to itself");
    out.elements.push_back(e);
  }
  for (NetElement& e : out.elements) {
    if (e.kind != 'S' && e.kind != 'D') continue;
    auto it = models.find(e.model);
    if (it == models.end()) return fail(e.name + ": no model " + e.model);
    e.value = it->second;
  }
  return true;
}

double sourceValue(const NetElement& e, double t) {
  if (!e.pulse.empty()) {
    const double v1 = e.pulse[0], v2 = e.pulse[1], td = e.pulse[2], tr = e.pulse[3], tf = e.pulse[4],
                 pw = e.pulse[5], per = e.pulse[6];
    if (t < td) return v1;
    const double s = std::fmod(t - td, per);
    if (s < tr) return v1 + (v2 - v1) * s / tr;
    if (s <= tr + pw) return v2;
    if (s < tr + pw + tf) return v2 + (v1 - v2) * (s - tr - pw) / tf;
    return v1;
  }
  if (e.pwl.empty()) return e.value;
  const std::vector<double>& p = e.pwl;
  if (t <= p[0]) return p[1];
  for (size_t k = 2; k < p.size(); k += 2)
    if (t <= p[k]) {
      const double t0 = p[k - 2], t1 = p[k];
      return t1 > t0 ? p[k - 1] + (p[k + 1] - p[k - 1]) * (t - t0) / (t1 - t0) : p[k + 1];
    }
  return p[p.size() - 1];
}

bool netlistNetwork(const Netlist& nl, double h, Network& net, std::vector<std::string>& outputNames,
                    std::string& error) {
  std::vector<const NetElement*> caps, inds, switches, sources, resistors;
  for (const NetElement& e : nl.elements) {
    switch (e.kind) {
      case 'C': caps.push_back(&e); break;
      case 'L': inds.push_back(&e); break;
      case 'S': case 'D': switches.push_back(&e); break;
      case 'V': case 'I': sources.push_back(&e); break;
      default: resistors.push_back(&e); break;
    }
  }
  // Voltage branches of the resistive network: capacitors (their state), voltage sources.
  std::vector<const NetElement*> vbranch(caps);
  for (const NetElement* e : sources)
    if (e->kind == 'V') vbranch.push_back(e);
  const int nN = int(nl.nodes.size()) - 1, nv = int(vbranch.size()), n = nN + nv;
  const int ns = int(caps.size() + inds.size()), nsw = int(switches.size()), nu = nsw + int(sources.size());
  if (n == 0) {
    error = "the circuit has no node";
    return false;
  }
  std::vector<double> M(size_t(n) * n, 0.0);
  auto at = [&](int r, int c) -> double& { return M[size_t(c) * n + r]; };
  for (const NetElement* e : resistors) {
    const double g = 1.0 / e->value;
    if (e->a) at(e->a - 1, e->a - 1) += g;
    if (e->b) at(e->b - 1, e->b - 1) += g;
    if (e->a && e->b) {
      at(e->a - 1, e->b - 1) -= g;
      at(e->b - 1, e->a - 1) -= g;
    }
  }
  for (int k = 0; k < nv; ++k) {
    const NetElement* e = vbranch[size_t(k)];
    if (e->a) at(e->a - 1, nN + k) += 1, at(nN + k, e->a - 1) += 1;
    if (e->b) at(e->b - 1, nN + k) -= 1, at(nN + k, e->b - 1) -= 1;
  }
  // One right-hand side per state, then per input: [caps, inductors; switches, sources].
  const int cols = ns + nu;
  std::vector<double> rhs(size_t(n) * cols, 0.0);
  auto rhsAt = [&](int r, int c) -> double& { return rhs[size_t(c) * n + r]; };
  auto currentSource = [&](const NetElement* e, int col) {  // unit current a -> b through e
    if (e->a) rhsAt(e->a - 1, col) -= 1.0;
    if (e->b) rhsAt(e->b - 1, col) += 1.0;
  };
  for (int k = 0; k < int(caps.size()); ++k) rhsAt(nN + k, k) = 1.0;
  for (int k = 0; k < int(inds.size()); ++k) currentSource(inds[size_t(k)], int(caps.size()) + k);
  for (int k = 0; k < nsw; ++k) currentSource(switches[size_t(k)], ns + k);
  for (int k = 0, vk = int(caps.size()); k < int(sources.size()); ++k) {
    const NetElement* e = sources[size_t(k)];
    if (e->kind == 'V') rhsAt(nN + vk++, ns + nsw + k) = 1.0;
    else currentSource(e, ns + nsw + k);
  }
  std::vector<int> ipiv{};
  ipiv.resize(size_t(n));
  int info = 0;
  dgesv_(&n, &cols, M.data(), &n, ipiv.data(), rhs.data(), &n, &info);
  if (info != 0) {
    error = "the resistive network is singular (a floating node, or a loop of sources and capacitors)";
    return false;
  }
  auto volt = [&](int node, int col) { return node ? rhsAt(node - 1, col) : 0.0; };
  const int ny = nsw + nN + int(inds.size());
  Group g;
  g.A = DoubleTable{ns, ns, std::vector<double>(size_t(ns) * ns)};
  g.B = DoubleTable{ns, nu, std::vector<double>(size_t(ns) * nu)};
  g.C = DoubleTable{ny, ns, std::vector<double>(size_t(ny) * ns)};
  g.D = DoubleTable{ny, nu, std::vector<double>(size_t(ny) * nu)};
  for (int c = 0; c < cols; ++c) {
    auto put = [&](DoubleTable& sx, DoubleTable& ux, int r, double v) {
      if (c < ns) sx.at(r, c) = v;
      else ux.at(r, c - ns) = v;
    };
    for (int k = 0; k < int(caps.size()); ++k) put(g.A, g.B, k, rhsAt(nN + k, c) / caps[size_t(k)]->value);
    for (int k = 0; k < int(inds.size()); ++k) {
      const NetElement* e = inds[size_t(k)];
      put(g.A, g.B, int(caps.size()) + k, (volt(e->a, c) - volt(e->b, c)) / e->value);
    }
    int r = 0;
    for (const NetElement* e : switches) put(g.C, g.D, r++, volt(e->a, c) - volt(e->b, c));
    for (int node = 1; node <= nN; ++node) put(g.C, g.D, r++, volt(node, c));
    for (int k = 0; k < int(inds.size()); ++k) put(g.C, g.D, r++, c == int(caps.size()) + k ? 1.0 : 0.0);
  }
  g.switches = DoubleTable{nsw, 4, std::vector<double>(size_t(nsw) * 4, 0.0)};
  for (int k = 0; k < nsw; ++k) {
    g.switches.at(k, 3) = switches[size_t(k)]->value;
    g.switchTypes.push_back(switches[size_t(k)]->kind == 'S' ? 1 : 3);
    if (switches[size_t(k)]->kind == 'D') g.impulseEvents = 1;
  }
  g.Ts = h;
  net = Network{};
  net.header = "netlist";
  net.disc = nl.disc;
  net.groups = {g};
  outputNames.clear();
  for (const NetElement* e : switches) outputNames.push_back("vs(" + e->name + ")");
  for (int node = 1; node <= nN; ++node) outputNames.push_back("v(" + nl.nodes[size_t(node)] + ")");
  for (const NetElement* e : inds) outputNames.push_back("i(" + e->name + ")");
  return true;
}

std::string networkJson(const Network& net) {
  std::ostringstream o;
  o.precision(17);
  auto matrix = [&](const char* key, const DoubleTable& t) {
    o << "\"" << key << "\": {\"rows\": " << t.rows << ", \"cols\": " << t.cols << ", \"values\": [";
    for (size_t i = 0; i < t.values.size(); ++i) o << (i ? ", " : "") << t.values[i];
    o << "]}";
  };
  o << "{\"header\": \"" << net.header << "\", \"disc\": " << net.disc << ", \"groups\": [";
  for (size_t k = 0; k < net.groups.size(); ++k) {
    const Group& g = net.groups[k];
    o << (k ? ", " : "") << "{";
    matrix("A", g.A);
    o << ", ";
    matrix("B", g.B);
    o << ", ";
    matrix("C", g.C);
    o << ", ";
    matrix("D", g.D);
    o << ", ";
    matrix("switches", g.switches);
    o << ", \"switch_types\": [";
    for (size_t i = 0; i < g.switchTypes.size(); ++i) o << (i ? ", " : "") << g.switchTypes[i];
    o << "], \"Ts\": " << g.Ts << ", \"impulse_events\": " << g.impulseEvents << "}";
  }
  o << "]}\n";
  return o.str();
}

}  // namespace ssntool
