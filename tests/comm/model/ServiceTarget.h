#pragma once
// One subsystem's parameters and signals services on their target requests, with a host on
// the data connection reading what they send.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "comm/HostSend.h"
#include "comm/TargetRequest.h"
#include "comm/VexaParameter.h"
#include "comm/VexaSignals.h"
#include "hostpeer/HostServices.h"
#include "rtbase/HostPrintPath.h"
#include "rt/ModelMain.h"
#include "rtbase/Neighbours.h"
#include "rtbase/RunState.h"

namespace servicetest {

using namespace hostpeer;
using namespace linktest;

// One subsystem with T parameter elements, its target requests and a host reading them.
struct ServiceTarget {
  SysMem mem{"params", 2005};
  TempDir dir;
  DataHost host;
  ChunkAssembler assembler;

  explicit ServiceTarget(long total = 100, bool master = true) {
    VexaHostPrint_SetEcho(false);
    VexaHostLink_SetAllowedHost(0);
    setenv("VX_TMODEL_PARAMS", std::to_string(total).c_str(), 1);
    VexaInitAdress();
    VexaMaster = master ? 1 : 0;
    VexaLogicalNode = 7;
    parameterCommand = 0;
    statusParam = 0;
    if (!startTargetRequests(mem, host)) ADD_FAILURE() << "target requests not set up";
    if (VexaParameter_Init() != 0 || VexaSignals_Alloc() != 0) ADD_FAILURE() << "services not set up";
  }
  ~ServiceTarget() {
    VexaParameter_Close();
    VexaSignals_Free();
    VexaTargetRequest_Close();
    unsetenv("VX_TMODEL_PARAMS");
    VexaInitAdress();
  }

  int request(const Bytes& payload) {
    return VexaParameter_Recv(pVexaRecvParameterData, payload.data(), static_cast<int32_t>(payload.size()));
  }

  std::vector<ClientMessage> replies(size_t count, uint16_t client = 2) {
    return sentMessages(host, assembler, client, count);
  }
  ParameterPage page(int32_t index, int32_t echo = 1) {
    ParameterPage p;
    EXPECT_EQ(request(buildParameterRead(echo, index)), 0);
    auto m = replies(1);
    std::string e;
    if (m.size() != 1 || !decodeParameterPage(m[0], p, e)) ADD_FAILURE() << "no page " << index << ": " << e;
    host.clear();
    return p;
  }
  // The next client-2 message, taken as a parameter feedback frame.
  ServiceFeedback feedback() {
    ServiceFeedback f;
    auto m = replies(1);
    std::string e;
    if (m.size() != 1 || !decodeServiceFeedback(m[0], kVexaParamFeedbackText, f, e)) ADD_FAILURE() << "no feedback: " << e;
    return f;
  }
  double value(uint32_t id, uint32_t element) {
    for (auto& r : page(0).records)
      if (r.id == id && r.element == element) {
        double v;
        std::memcpy(&v, &r.bits, 8);
        return v;
      }
    ADD_FAILURE() << "no record " << id << "/" << element;
    return 0;
  }
};

}  // namespace servicetest
