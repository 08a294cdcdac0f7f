#pragma once
// The names of a model's parameter entries. The host link's parameter pages carry entry
// numbers only, and the address tables behind them number entries without naming them; the
// names come from the data file the model's build writes beside the model and its adapter
// loads, "VexaRealTimeParametersCreator.data": records of six lines (name, kind, block
// identifier, entry number in the parameter tables, type, element count).
#include <cstdint>
#include <map>
#include <string>

namespace hostpeer {

// Entry number -> name.
using ParameterNames = std::map<std::uint32_t, std::string>;

inline constexpr char kParameterNamesFile[] = "VexaRealTimeParametersCreator.data";

// Reads the names of the file at `path`. A missing file names nothing and is no error (a model
// built without it); a file that cannot be read or holds a malformed record gives false, says
// which record in `error`, and names nothing. An entry named twice keeps its first name, as
// the adapter's table of names does.
bool readParameterNames(const std::string& path, ParameterNames& names, std::string& error);

// "param ID ELEMENT VALUE", then " NAME" when `names` has the entry: the fields scripts read
// stay first, and the name, which may hold blanks, is the rest of the line.
std::string parameterLine(std::uint32_t id, std::uint32_t element, double value, const ParameterNames* names);

}  // namespace hostpeer
