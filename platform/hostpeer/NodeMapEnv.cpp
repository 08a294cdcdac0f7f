#include "hostpeer/NodeMapEnv.h"

namespace hostpeer {

std::vector<std::pair<std::string, std::string>> nodeMapEnvironment(const std::vector<MappedNode>& nodes,
                                                                    bool hostPerNode) {
  std::string names, subsystems, exes, addresses;
  for (const auto& n : nodes) {
    const std::string id = std::to_string(n.node);
    std::string sub = n.executable;
    for (const char* tag : {"_sm_", "_ss_"})
      if (auto at = n.executable.find(tag); at != std::string::npos) {
        sub = n.executable.substr(at + 1);
        break;
      }
    const std::string host = hostPerNode ? "vxhost" + id : "localhost";
    names += id + " " + host + " ";
    subsystems += id + " " + sub + " ";
    exes += id + " " + n.executable + " ";
    if (hostPerNode || addresses.empty()) addresses += host + " 127.0.0.1 ";
  }
  return {{"nODE_mAP_lOG_nAME", names},
          {"nODE_mAP_lOG_sUBsYSnAME", subsystems},
          {"nODE_mAP_lOG_eXEnAME", exes},
          {"nODE_mAP_nAME_iPaDDR", addresses}};
}

}  // namespace hostpeer
