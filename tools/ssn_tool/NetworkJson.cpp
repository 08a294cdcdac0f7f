#include "ssn_tool/NetworkJson.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <fstream>
#include <sstream>

namespace ssntool {
namespace {
using Value = rapidjson::Value;

struct Reader {
  std::string error;

  bool fail(const std::string& where, const std::string& what) {
    if (error.empty()) error = where + ": " + what;
    return false;
  }
  bool number(const Value& v, const std::string& where, double& out) {
    if (!v.IsNumber()) return fail(where, "not a number");
    out = v.GetDouble();
    return true;
  }
  bool integer(const Value& v, const std::string& where, int& out) {
    if (!v.IsInt()) return fail(where, "not an integer");
    out = v.GetInt();
    return true;
  }
  template <class T>
  bool list(const Value& v, const std::string& where, std::vector<T>& out) {
    if (!v.IsArray()) return fail(where, "not a list");
    out.clear();
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
      T x{};
      const std::string at = where + "[" + std::to_string(i) + "]";
      if constexpr (std::is_same_v<T, double>) {
        if (!number(v[i], at, x)) return false;
      } else {
        if (!integer(v[i], at, x)) return false;
      }
      out.push_back(x);
    }
    return true;
  }
  bool matrix(const Value& v, const std::string& where, DoubleTable& out) {
    if (v.IsObject()) {
      if (!v.HasMember("rows") || !v.HasMember("cols") || !integer(v["rows"], where + ".rows", out.rows) ||
          !integer(v["cols"], where + ".cols", out.cols))
        return fail(where, "needs rows and cols");
      if (out.rows < 0 || out.cols < 0) return fail(where, "negative size");
      out.values.assign(size_t(out.rows) * size_t(out.cols), 0.0);
      if (v.HasMember("values")) {
        std::vector<double> values;
        if (!list(v["values"], where + ".values", values)) return false;
        if (values.size() != out.values.size()) return fail(where, "values do not fill rows x cols");
        out.values = values;
      }
      return true;
    }
    if (!v.IsArray()) return fail(where, "not a matrix");
    out.rows = int(v.Size());
    out.cols = out.rows ? (v[0].IsArray() ? int(v[0].Size()) : -1) : 0;
    if (out.cols < 0) return fail(where, "rows must be lists");
    out.values.assign(size_t(out.rows) * size_t(out.cols), 0.0);
    for (int r = 0; r < out.rows; ++r) {
      std::vector<double> row;
      if (!list(v[r], where + "[" + std::to_string(r) + "]", row)) return false;
      if (int(row.size()) != out.cols) return fail(where, "rows of different lengths");
      for (int c = 0; c < out.cols; ++c) out.at(r, c) = row[size_t(c)];
    }
    return true;
  }
  template <class T>
  bool optional(const Value& obj, const char* key, const std::string& where, T& out) {
    if (!obj.HasMember(key)) return true;
    const std::string at = where + "." + key;
    if constexpr (std::is_same_v<T, int>) return integer(obj[key], at, out);
    else if constexpr (std::is_same_v<T, double>) return number(obj[key], at, out);
    else if constexpr (std::is_same_v<T, DoubleTable>) return matrix(obj[key], at, out);
    else if constexpr (std::is_same_v<T, std::string>) {
      if (!obj[key].IsString()) return fail(at, "not a text");
      out = obj[key].GetString();
      return true;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      if (!obj[key].IsArray()) return fail(at, "not a list");
      for (const Value& s : obj[key].GetArray()) {
        if (!s.IsString()) return fail(at, "not a list of texts");
        out.emplace_back(s.GetString());
      }
      return true;
    } else {
      return list(obj[key], at, out);
    }
  }

  bool group(const Value& v, const std::string& where, Group& g) {
    if (!v.IsObject()) return fail(where, "not an object");
    for (const char* key : {"A", "B", "C", "D", "Ts"})
      if (!v.HasMember(key)) return fail(where, std::string("missing ") + key);
    return optional(v, "A", where, g.A) && optional(v, "B", where, g.B) && optional(v, "C", where, g.C) &&
           optional(v, "D", where, g.D) && optional(v, "switches", where, g.switches) &&
           optional(v, "switch_types", where, g.switchTypes) && optional(v, "port_types", where, g.portTypes) &&
           optional(v, "node_index", where, g.nodeIndex) && optional(v, "state_index", where, g.stateIndex) &&
           optional(v, "input_index", where, g.inputIndex) && optional(v, "output_index", where, g.outputIndex) &&
           optional(v, "switches_in", where, g.switchesIN) && optional(v, "thy_ind_src", where, g.thyIndSrc) &&
           optional(v, "code71_output_current", where, g.code71OutputCurrent) &&
           optional(v, "code71_ind_src", where, g.code71IndSrc) &&
           optional(v, "code72_output_current", where, g.code72OutputCurrent) &&
           optional(v, "code72_ind_src", where, g.code72IndSrc) && optional(v, "Ts", where, g.Ts) &&
           optional(v, "impulse_events", where, g.impulseEvents);
  }

  bool network(const Value& v, Network& net) {
    if (!v.IsObject()) return fail("network", "not an object");
    if (!v.HasMember("groups") || !v["groups"].IsArray() || v["groups"].Empty())
      return fail("network", "needs a non-empty list \"groups\"");
    net.groups.resize(v["groups"].Size());
    for (rapidjson::SizeType i = 0; i < v["groups"].Size(); ++i)
      if (!group(v["groups"][i], "groups[" + std::to_string(i) + "]", net.groups[i])) return false;
    const std::string n = "network";
    if (!(optional(v, "header", n, net.header) && optional(v, "ivc", n, net.ivc) && optional(v, "ext", n, net.ext) &&
          optional(v, "disc", n, net.disc) && optional(v, "VEXApara", n, net.VEXApara) &&
          optional(v, "x0", n, net.x0) && optional(v, "u0", n, net.u0) &&
          optional(v, "block_names", n, net.blockNames)))
      return false;
    if (v.HasMember("external")) {
      const Value& e = v["external"];
      const std::string w = "external";
      if (!e.IsObject()) return fail(w, "not an object");
      if (!(optional(e, "num_node", w, net.externalBlockNumNode) && optional(e, "names", w, net.externalBlockName) &&
            optional(e, "indices", w, net.externalBlockNumIndices) && optional(e, "count", w, net.numberOfExternalGroup)))
        return false;
    }
    if (v.HasMember("nodal")) {
      const Value& e = v["nodal"];
      const std::string w = "nodal";
      if (!e.IsObject()) return fail(w, "not an object");
      if (!(optional(e, "nodes", w, net.numberOfNodalNodes) && optional(e, "preRT_L", w, net.preRT_L) &&
            optional(e, "preRT_U", w, net.preRT_U) && optional(e, "preRT_Amod", w, net.preRT_Amod) &&
            optional(e, "preRT_D", w, net.preRT_D) && optional(e, "preRT_bigY", w, net.preRT_bigY) &&
            optional(e, "Y_row_zero", w, net.rowZero) && optional(e, "Y_col_zero", w, net.colZero)))
        return false;
    }
    if (v.HasMember("options")) {
      const Value& e = v["options"];
      const std::string w = "options";
      if (!e.IsObject()) return fail(w, "not an object");
      if (!(optional(e, "NumberOfIterativeGroup", w, net.numberOfIterativeGroup) &&
            optional(e, "NumberOfIterativeSwitchGroup", w, net.numberOfIterativeSwitchGroup) &&
            optional(e, "MOV_number_of_nodes", w, net.movNumberOfNodes) &&
            optional(e, "NoSwitch_number_of_nodes", w, net.noSwitchNumberOfNodes) &&
            optional(e, "NumberOfNONSwitchingGroup", w, net.numberOfNonSwitchingGroup) &&
            optional(e, "MOV_maximum_iterations", w, net.movMaximumIterations) &&
            optional(e, "Onegroup", w, net.onegroup) && optional(e, "DisableQuasImpulse", w, net.disableQuasImpulse) &&
            optional(e, "ImpulseLoop", w, net.impulseLoop) &&
            optional(e, "ImpulseLoopBlockedStateUpdate", w, net.impulseLoopBlockedStateUpdate) &&
            optional(e, "CD_SparcityEpsilon", w, net.sparsityEpsilon) &&
            optional(e, "CD_SparcityRateTrigger", w, net.sparsityRateTrigger) &&
            optional(e, "zq_ssn_use_standard_lu_factorization", w, net.useStandardLu) &&
            optional(e, "zq_ssn_print_iteration_info", w, net.printIterationInfo) &&
            optional(e, "zq_ssn_allow_simultaneous_iterations", w, net.allowSimultaneousIterations) &&
            optional(e, "zq_ssn_online_quad_precision_inversion", w, net.quadInversion) &&
            optional(e, "UniqueGroup", w, net.uniqueGroup)))
        return false;
    }
    if (v.HasMember("mov")) {
      const Value& e = v["mov"];
      if (!e.IsArray()) return fail("mov", "not a list");
      for (rapidjson::SizeType i = 0; i < e.Size(); ++i) {
        const std::string w = "mov[" + std::to_string(i) + "]";
        if (!e[i].IsObject()) return fail(w, "not an object");
        MovRecord r;
        if (!(optional(e[i], "data", w, r.data) && optional(e[i], "imov", w, r.imov) &&
              optional(e[i], "ymov", w, r.ymov) && optional(e[i], "limits", w, r.limits)))
          return false;
        net.movRecords.push_back(r);
      }
    }
    return true;
  }
};
}  // namespace

bool parseNetworkJson(const std::string& text, Network& net, std::string& error) {
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  if (doc.HasParseError()) {
    error = std::string("JSON error at offset ") + std::to_string(doc.GetErrorOffset()) + ": " +
            rapidjson::GetParseError_En(doc.GetParseError());
    return false;
  }
  Reader r;
  net = Network{};
  if (!r.network(doc, net)) {
    error = r.error;
    return false;
  }
  return true;
}

bool readNetworkJsonFile(const std::string& fileName, Network& net, std::string& error) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    error = "cannot open " + fileName;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parseNetworkJson(text.str(), net, error);
}

}  // namespace ssntool
