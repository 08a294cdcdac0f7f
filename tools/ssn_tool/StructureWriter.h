#pragma once
// Writes a network as a solver structure file (header, init section, structure section;
// little-endian, no padding) and records where each element starts, so tests can cut or
// corrupt a file at every element.
#include <cstdint>
#include <string>
#include <vector>

#include "ssn_tool/NetworkDescription.h"

namespace ssntool {

enum class Kind { Header, I, Dbl, IM, DM, IC, DC, CC, PP };

struct ElementMark {
  std::string name;
  Kind kind;
  size_t offset;       // first byte of the element
  size_t valueOffset;  // first value byte, or 0 when the element holds no value
};

std::vector<uint8_t> writeStructure(const Network& net, std::vector<ElementMark>* marks = nullptr);
// Writes the file; false with errno set when it cannot be written.
bool writeStructureFile(const Network& net, const std::string& fileName);

}  // namespace ssntool
