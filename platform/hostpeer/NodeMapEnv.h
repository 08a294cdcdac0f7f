#pragma once
// The node map a host controller puts in the environment of every subsystem of a model it
// starts on this machine.
#include <string>
#include <utility>
#include <vector>

namespace hostpeer {

struct MappedNode {
  unsigned node;
  std::string executable;  // file name; the subsystem name is taken from it
};

// "nODE_mAP_*" entries for these nodes. All on "localhost", or with `hostPerNode` every node
// on a host of its own ("vxhost<N>"), each mapped to 127.0.0.1: the link framework then takes
// the medium between hosts for processes of this machine.
std::vector<std::pair<std::string, std::string>> nodeMapEnvironment(const std::vector<MappedNode>& nodes,
                                                                    bool hostPerNode);

}  // namespace hostpeer
