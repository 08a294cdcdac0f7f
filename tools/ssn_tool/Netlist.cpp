#include "ssn_tool/Netlist.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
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
    if (w.size() >= 2 && lower(w[0]) == "*ssn") {
      const std::string what = lower(w[1]);
      if (what == "cut" && w.size() >= 3) {
        for (size_t i = 2; i < w.size(); ++i) {
          const int k = node(w[i]);
          if (k == 0) return fail("*ssn cut: ground is not a nodal node");
          if (std::find(out.cuts.begin(), out.cuts.end(), k) == out.cuts.end()) out.cuts.push_back(k);
        }
        continue;
      }
      if (what == "join" && w.size() >= 4) {
        out.joins.emplace_back();
        for (size_t i = 2; i < w.size(); ++i) out.joins.back().push_back(lower(w[i]));
        continue;
      }
      if (what == "current" && w.size() == 4) {
        out.currentPorts.push_back({lower(w[2]), node(w[3])});
        continue;
      }
      if (what == "iterative" && w.size() == 3) {
        out.iterative.push_back(lower(w[2]));
        continue;
      }
      if (what == "arm" && w.size() == 6) {
        out.arms.push_back({lower(w[2]), lower(w[3]), lower(w[4]), lower(w[5])});
        continue;
      }
      return fail("*ssn takes disc N, cut NODE..., join ELEMENT..., current ELEMENT NODE, iterative DIODE or arm SUP SLOW DUP DLOW");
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
  // The directives name elements and nodes of the circuit.
  auto element = [&](const std::string& name) -> const NetElement* {
    for (const NetElement& e : out.elements)
      if (e.name == name) return &e;
    return nullptr;
  };
  auto touches = [](const NetElement& e, int k) { return e.a == k || e.b == k; };
  for (int k : out.cuts) {
    bool used = false;
    for (const NetElement& e : out.elements) used = used || touches(e, k);
    if (!used) return fail("*ssn cut: node " + out.nodes[size_t(k)] + " joins no element");
  }
  for (const auto& names : out.joins)
    for (const std::string& name : names)
      if (!element(name)) return fail("*ssn join: no element " + name);
  for (const auto& [name, k] : out.currentPorts) {
    const NetElement* e = element(name);
    if (!e || !touches(*e, k) || std::find(out.cuts.begin(), out.cuts.end(), k) == out.cuts.end())
      return fail("*ssn current: " + name + " is no element at cut node " + out.nodes[size_t(k)]);
  }
  for (const std::string& name : out.iterative) {
    const NetElement* e = element(name);
    auto cutOrGround = [&](int k) { return k == 0 || std::find(out.cuts.begin(), out.cuts.end(), k) != out.cuts.end(); };
    if (!e || e->kind != 'D' || !cutOrGround(e->a) || !cutOrGround(e->b))
      return fail("*ssn iterative: " + name + " must be a diode between cut nodes");
  }
  std::vector<std::string> armed;
  for (const NetArm& a : out.arms) {
    const NetElement *su = element(a.upper), *sl = element(a.lower), *du = element(a.upperDiode),
                     *dl = element(a.lowerDiode);
    if (!su || !sl || su->kind != 'S' || sl->kind != 'S' || !du || !dl || du->kind != 'D' || dl->kind != 'D')
      return fail("*ssn arm: " + a.upper + " " + a.lower + " must be switches, " + a.upperDiode + " " +
                  a.lowerDiode + " diodes");
    if (su->b != sl->a || du->a != su->b || du->b != su->a || dl->a != sl->b || dl->b != sl->a)
      return fail("*ssn arm: " + a.upper + " must run from the arm's top to its middle, " + a.lower +
                  " from the middle to its bottom, each diode anti-parallel to its switch");
    for (const std::string& n : {a.upper, a.lower, a.upperDiode, a.lowerDiode}) {
      if (std::find(armed.begin(), armed.end(), n) != armed.end()) return fail("*ssn arm: " + n + " is in two arms");
      armed.push_back(n);
    }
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

namespace {

// A port of a group at a nodal node.
struct NetPort {
  int node = 0;      // circuit node
  int nodal = 0;     // 1-based nodal row
  bool current = false;
};

// One group's continuous model from its elements and ports; names of its outputs appended
// to io (with "@gK" where a name is already taken), its inputs' sources to io.inputs.
bool groupModel(const Netlist& nl, const std::vector<const NetElement*>& elements, const std::vector<NetPort>& ports,
                double h, Group& g, NetlistPorts& io, std::string& error) {
  std::vector<const NetElement*> caps, inds, switches, sources, resistors;
  for (const NetElement* e : elements) {
    switch (e->kind) {
      case 'C': caps.push_back(e); break;
      case 'L': inds.push_back(e); break;
      case 'S': case 'D': switches.push_back(e); break;
      case 'V': case 'I': sources.push_back(e); break;
      default: resistors.push_back(e); break;
    }
  }
  // An arm's two switches sit next to each other, the upper one first.
  std::vector<const NetElement*> ordered;
  std::vector<int> armOf;  // per ordered switch: index into nl.arms, or -1
  for (const NetElement* e : switches) {
    int arm = -1;
    bool lower = false;
    for (size_t k = 0; k < nl.arms.size(); ++k) {
      if (nl.arms[k].upper == e->name) arm = int(k);
      if (nl.arms[k].lower == e->name) lower = true;
    }
    if (lower) continue;
    ordered.push_back(e);
    armOf.push_back(arm);
    if (arm < 0) continue;
    const NetElement* partner = nullptr;
    for (const NetElement* o : switches)
      if (o->name == nl.arms[size_t(arm)].lower) partner = o;
    if (!partner) {
      error = "arm " + e->name + ": its two switches are in different groups";
      return false;
    }
    ordered.push_back(partner);
    armOf.push_back(arm);
  }
  switches = ordered;
  // Ports as sources: a voltage-type port drives its node, a current-type port feeds it.
  std::vector<NetElement> portSources(ports.size());
  for (size_t p = 0; p < ports.size(); ++p) {
    NetElement& e = portSources[p];
    e.kind = ports[p].current ? 'I' : 'V';
    e.a = ports[p].current ? 0 : ports[p].node;
    e.b = ports[p].current ? ports[p].node : 0;
  }
  std::vector<const NetElement*> allSources(sources);
  for (const NetElement& e : portSources) allSources.push_back(&e);
  // Local node numbers: the group's own nodes in circuit order.
  std::vector<int> local(nl.nodes.size(), 0), nodesOf{0};
  for (size_t k = 1; k < nl.nodes.size(); ++k) {
    bool used = false;
    for (const NetElement* e : elements) used = used || e->a == int(k) || e->b == int(k);
    if (used) {
      local[k] = int(nodesOf.size());
      nodesOf.push_back(int(k));
    }
  }
  // Voltage branches of the resistive network: capacitors (their state), voltage sources.
  std::vector<const NetElement*> vbranch(caps);
  for (const NetElement* e : allSources)
    if (e->kind == 'V') vbranch.push_back(e);
  const int nN = int(nodesOf.size()) - 1, nv = int(vbranch.size()), n = nN + nv;
  const int ns = int(caps.size() + inds.size()), nsw = int(switches.size()), nu = nsw + int(allSources.size());
  if (n == 0) {
    error = "the circuit has no node";
    return false;
  }
  std::vector<double> M(size_t(n) * n, 0.0);
  auto at = [&](int r, int c) -> double& { return M[size_t(c) * n + r]; };
  for (const NetElement* e : resistors) {
    const double gr = 1.0 / e->value;
    const int a = local[size_t(e->a)], b = local[size_t(e->b)];
    if (a) at(a - 1, a - 1) += gr;
    if (b) at(b - 1, b - 1) += gr;
    if (a && b) {
      at(a - 1, b - 1) -= gr;
      at(b - 1, a - 1) -= gr;
    }
  }
  for (int k = 0; k < nv; ++k) {
    const int a = local[size_t(vbranch[size_t(k)]->a)], b = local[size_t(vbranch[size_t(k)]->b)];
    if (a) at(a - 1, nN + k) += 1, at(nN + k, a - 1) += 1;
    if (b) at(b - 1, nN + k) -= 1, at(nN + k, b - 1) -= 1;
  }
  // One right-hand side per state, then per input: [caps, inductors; switches, sources].
  const int cols = ns + nu;
  std::vector<double> rhs(size_t(n) * cols, 0.0);
  auto rhsAt = [&](int r, int c) -> double& { return rhs[size_t(c) * n + r]; };
  auto currentSource = [&](const NetElement* e, int col) {  // unit current a -> b through e
    if (local[size_t(e->a)]) rhsAt(local[size_t(e->a)] - 1, col) -= 1.0;
    if (local[size_t(e->b)]) rhsAt(local[size_t(e->b)] - 1, col) += 1.0;
  };
  for (int k = 0; k < int(caps.size()); ++k) rhsAt(nN + k, k) = 1.0;
  for (int k = 0; k < int(inds.size()); ++k) currentSource(inds[size_t(k)], int(caps.size()) + k);
  for (int k = 0; k < nsw; ++k) currentSource(switches[size_t(k)], ns + k);
  std::vector<int> branchOf(allSources.size(), -1);
  for (int k = 0, vk = int(caps.size()); k < int(allSources.size()); ++k) {
    const NetElement* e = allSources[size_t(k)];
    if (e->kind == 'V') {
      branchOf[size_t(k)] = vk;
      rhsAt(nN + vk++, ns + nsw + k) = 1.0;
    } else {
      currentSource(e, ns + nsw + k);
    }
  }
  std::vector<int> ipiv(static_cast<size_t>(n), 0);
  int info = 0;
  dgesv_(&n, &cols, M.data(), &n, ipiv.data(), rhs.data(), &n, &info);
  if (info != 0) {
    error = "the resistive network is singular (a floating node, or a loop of sources and capacitors: a capacitor at a cut node needs a current-type port there)";
    return false;
  }
  auto volt = [&](int node, int col) { return local[size_t(node)] ? rhsAt(local[size_t(node)] - 1, col) : 0.0; };
  int arms = 0;
  for (size_t k = 0; k < armOf.size(); k += 1 + (armOf[k] >= 0)) arms += armOf[k] >= 0;
  const int nb = int(ports.size()), ny = nsw + nN + int(inds.size()) + arms + nb;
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
    for (int k = 1; k <= nN; ++k) put(g.C, g.D, r++, volt(nodesOf[size_t(k)], c));
    for (int k = 0; k < int(inds.size()); ++k) put(g.C, g.D, r++, c == int(caps.size()) + k ? 1.0 : 0.0);
    // An arm's output current leaves its middle: upper switch current less the lower one's.
    for (int k = 0; k < nsw; ++k)
      if (armOf[size_t(k)] >= 0 && (k == 0 || armOf[size_t(k) - 1] != armOf[size_t(k)]))
        put(g.C, g.D, r++, (c == ns + k ? 1.0 : 0.0) - (c == ns + k + 1 ? 1.0 : 0.0));
    for (int p = 0; p < nb; ++p) {
      const int k = int(sources.size()) + p;
      // The voltage port's branch current runs from the node through the port to ground.
      put(g.C, g.D, r++, ports[size_t(p)].current ? volt(ports[size_t(p)].node, c) : -rhsAt(nN + branchOf[size_t(k)], c));
    }
  }
  g.switches = DoubleTable{nsw, 4, std::vector<double>(size_t(nsw) * 4, 0.0)};
  const int armRowBase = nsw + nN + int(inds.size());
  for (int k = 0, arm = 0; k < nsw; ++k) {
    const NetElement* e = switches[size_t(k)];
    g.switches.at(k, 3) = e->value;
    const bool inArm = armOf[size_t(k)] >= 0;
    g.switchTypes.push_back(inArm ? 71 : e->kind == 'S' ? 1 : 3);
    if (e->kind == 'D') g.impulseEvents = 1;
    if (inArm && (k == 0 || armOf[size_t(k) - 1] != armOf[size_t(k)])) ++arm;
    // Whole-step gates never call for the arm's correction sources; they name its own inputs.
    g.code71OutputCurrent.push_back(inArm ? armRowBase + arm : 1);
    g.code71IndSrc.push_back(k + 1);
  }
  if (arms == 0) g.code71OutputCurrent.clear(), g.code71IndSrc.clear();
  for (const NetPort& p : ports) {
    g.portTypes.push_back(p.current ? 1 : 0);
    g.nodeIndex.push_back(p.nodal);
  }
  g.Ts = h;
  // Port 0 layout: every input and every output row of the group, the ports' included.
  auto name = [&](std::string s) {
    std::string unique = s;
    for (int k = 2; std::find(io.outputNames.begin(), io.outputNames.end(), unique) != io.outputNames.end(); ++k)
      unique = s + "@" + std::to_string(k);
    io.outputNames.push_back(unique);
  };
  for (const NetElement* e : switches) name("vs(" + e->name + ")");
  for (int k = 1; k <= nN; ++k) name("v(" + nl.nodes[size_t(nodesOf[size_t(k)])] + ")");
  for (const NetElement* e : inds) name("i(" + e->name + ")");
  for (int k = 0; k < nsw; ++k)
    if (armOf[size_t(k)] >= 0 && (k == 0 || armOf[size_t(k) - 1] != armOf[size_t(k)]))
      name("i(" + switches[size_t(k)]->name + ")");
  for (const NetPort& p : ports) name(std::string(p.current ? "vport(" : "iport(") + nl.nodes[size_t(p.node)] + ")");
  for (int k = 0; k < nsw; ++k) io.inputs.push_back(nullptr);
  for (const NetElement* e : sources) io.inputs.push_back(e);
  for (int k = 0; k < nb; ++k) io.inputs.push_back(nullptr);
  for (const NetElement* e : switches) {
    const NetElement* gate = nullptr;
    for (const NetElement& v : nl.elements)
      if (e->kind == 'S' && v.kind == 'V' && v.a == e->control && v.b == 0) gate = &v;
    if (e->kind == 'S' && !gate) {
      error = "no source drives the control node of " + e->name;
      return false;
    }
    io.switches.push_back(e);
    io.gates.push_back(gate);
  }
  return true;
}

}  // namespace

bool netlistNetwork(const Netlist& nl, double h, Network& net, NetlistPorts& io, std::string& error) {
  io = NetlistPorts{};
  net = Network{};
  net.header = "netlist";
  net.disc = nl.disc;
  // The network's elements: neither gate sources (they only drive control nodes) nor the
  // arms' diodes (the arm models them).
  std::vector<bool> control(nl.nodes.size(), false);
  for (const NetElement& e : nl.elements)
    if (e.kind == 'S') control[size_t(e.control)] = true;
  std::vector<const NetElement*> elements;
  for (const NetElement& e : nl.elements) {
    bool left = e.kind == 'V' && e.b == 0 && control[size_t(e.a)];
    for (const NetElement& o : nl.elements)
      if (&o != &e && (o.a == e.a || o.b == e.a) && left) left = false;
    for (const NetArm& a : nl.arms) left = left || e.name == a.upperDiode || e.name == a.lowerDiode;
    if (!left) elements.push_back(&e);
  }
  // Groups: elements joined through a node that is neither ground nor cut.
  std::vector<bool> cut(nl.nodes.size(), false);
  for (int k : nl.cuts) cut[size_t(k)] = true;
  std::vector<int> parent(elements.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = int(i);
  std::function<int(int)> root = [&](int i) { return parent[size_t(i)] == i ? i : parent[size_t(i)] = root(parent[size_t(i)]); };
  std::vector<int> owner(nl.nodes.size(), -1);
  for (size_t i = 0; i < elements.size(); ++i)
    for (int k : {elements[i]->a, elements[i]->b}) {
      if (k == 0 || cut[size_t(k)]) continue;
      if (owner[size_t(k)] < 0) owner[size_t(k)] = int(i);
      else parent[size_t(root(int(i)))] = root(owner[size_t(k)]);
    }
  for (const auto& names : nl.joins) {
    int first = -1;
    for (size_t i = 0; i < elements.size(); ++i)
      if (std::find(names.begin(), names.end(), elements[i]->name) != names.end()) {
        if (first < 0) first = int(i);
        else parent[size_t(root(int(i)))] = root(first);
      }
  }
  std::vector<std::vector<const NetElement*>> groups;
  std::vector<int> groupOfRoot(elements.size(), -1);
  for (size_t i = 0; i < elements.size(); ++i) {
    const int r = nl.cuts.empty() ? 0 : root(int(i));
    if (groupOfRoot[size_t(r)] < 0) {
      groupOfRoot[size_t(r)] = int(groups.size());
      groups.emplace_back();
    }
    groups[size_t(groupOfRoot[size_t(r)])].push_back(elements[i]);
  }
  auto switching = [](const std::vector<const NetElement*>& g) {
    for (const NetElement* e : g)
      if (e->kind == 'S' || e->kind == 'D') return true;
    return false;
  };
  auto iterative = [&](const std::vector<const NetElement*>& g) {
    return g.size() == 1 && std::find(nl.iterative.begin(), nl.iterative.end(), g[0]->name) != nl.iterative.end();
  };
  // Groups without switches, then switching groups, then iterative ones.
  std::stable_sort(groups.begin(), groups.end(), [&](const auto& x, const auto& y) {
    auto rank = [&](const auto& g) { return iterative(g) ? 2 : switching(g) ? 1 : 0; };
    return rank(x) < rank(y);
  });
  int nonSwitching = 0, iterativeGroups = 0;
  for (const auto& g : groups) nonSwitching += !switching(g), iterativeGroups += iterative(g);
  // Nodal rows: nodes no switching group touches first, the part that never changes; the
  // nodes of iterative groups last.
  std::vector<int> nodal(nl.nodes.size(), 0), fixedNodes, changing, iterated;
  for (int k : nl.cuts) {
    int touched = 0;
    for (const auto& g : groups)
      for (const NetElement* e : g)
        if (e->a == k || e->b == k) touched = std::max(touched, iterative(g) ? 2 : switching(g) ? 1 : 0);
    (touched == 2 ? iterated : touched ? changing : fixedNodes).push_back(k);
  }
  int row = 0;
  for (int k : fixedNodes) nodal[size_t(k)] = ++row;
  for (int k : changing) nodal[size_t(k)] = ++row;
  for (int k : iterated) nodal[size_t(k)] = ++row;
  for (const auto& elems : groups) {
    std::vector<NetPort> ports;
    for (int k : nl.cuts) {
      bool touches = false, current = false;
      for (const NetElement* e : elems) {
        touches = touches || e->a == k || e->b == k;
        for (const auto& [name, node] : nl.currentPorts) current = current || (node == k && name == e->name);
      }
      if (touches) ports.push_back({k, nodal[size_t(k)], current});
    }
    std::stable_partition(ports.begin(), ports.end(), [](const NetPort& p) { return p.current; });
    Group g;
    if (!groupModel(nl, elems, ports, h, g, io, error)) return false;
    net.groups.push_back(g);
  }
  net.numberOfNodalNodes = int(nl.cuts.size());
  net.noSwitchNumberOfNodes = int(fixedNodes.size());
  net.numberOfNonSwitchingGroup = net.numberOfNodalNodes ? nonSwitching : 0;
  net.numberOfIterativeSwitchGroup = iterativeGroups;
  net.movNumberOfNodes = int(iterated.size());
  // Switches are measured from the state at the step's start. The quasi-impulse prediction
  // (the state at the step's end under the candidate combination) is the trapezoidal rule's
  // answer for modes far faster than the step, such as a snubber's or an open arm's L/R:
  // (1 + h lambda / 2) / (1 - h lambda / 2) is near -1, the predicted current has the wrong
  // sign and a diode that must take it over stays off.
  net.disableQuasImpulse = 1;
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
  auto list = [&](const char* key, const std::vector<int>& v) {
    if (v.empty()) return;
    o << ", \"" << key << "\": [";
    for (size_t i = 0; i < v.size(); ++i) o << (i ? ", " : "") << v[i];
    o << "]";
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
    o << "]";
    list("port_types", g.portTypes);
    list("node_index", g.nodeIndex);
    list("code71_output_current", g.code71OutputCurrent);
    list("code71_ind_src", g.code71IndSrc);
    o << ", \"Ts\": " << g.Ts << ", \"impulse_events\": " << g.impulseEvents << "}";
  }
  o << "]";
  if (net.numberOfNodalNodes) o << ", \"nodal\": {\"nodes\": " << net.numberOfNodalNodes << "}";
  o << ", \"options\": {\"NoSwitch_number_of_nodes\": " << net.noSwitchNumberOfNodes
    << ", \"NumberOfNONSwitchingGroup\": " << net.numberOfNonSwitchingGroup
    << ", \"DisableQuasImpulse\": " << net.disableQuasImpulse
    << ", \"NumberOfIterativeSwitchGroup\": " << net.numberOfIterativeSwitchGroup
    << ", \"MOV_number_of_nodes\": " << net.movNumberOfNodes << "}";
  o << "}\n";
  return o.str();
}

}  // namespace ssntool
