#pragma once
// Reads a network description written as JSON (see first-model networks for an example).
// Matrices are lists of rows, or {"rows": r, "cols": c, "values": [column-major]}.
#include <string>

#include "ssn_tool/NetworkDescription.h"

namespace ssntool {
// false with a message naming the faulty member.
bool parseNetworkJson(const std::string& text, Network& net, std::string& error);
bool readNetworkJsonFile(const std::string& fileName, Network& net, std::string& error);
}  // namespace ssntool
