// The monitoring controller: acquisition group 24 sends the monitoring logger's stamps, two
// values per probe (its start and stop of the last closed step), to the host.
#include "comm/VexaAcq.h"
#include "comm/VexaMonitoring.h"
#include "rtbase/VexaPrint.h"

extern "C" {

int VexaMonitoring_InitController(void* logger) {
  pMonLogger = static_cast<mon_logger*>(logger);
  VEXA_INFO_INIT("Monitoring Controller initialization, step 1 done");
  return 0;
}

int VexaMonitoring_FinishCtrlInit(AcqParam* controller) {
  const mon_logger* m = pMonLogger;
  if (!controller || !m || !m->enabled) return 0;
  const int32_t probes = m->nbProbes;
  if (probes < 0 || 2 * probes > 0xFFFF) {
    VEXA_ERROR("Monitoring: %d probes; the monitoring group carries at most %d.", probes, 0xFFFF / 2);
    return 0;
  }
  controller->decimation = 1;
  controller->dynSignals = 2 * probes;
  controller->tags = probes;
  controller->maxDynSignals = static_cast<uint16_t>(2 * probes);
  VEXA_INFO_INIT("Monitoring Controller initialization completed.");
  return 0;
}

int VexaAcq_MonitoringInit(AcqParam* controller) {
  if (!controller) return 0;
  AcqParam& P = AcqLocal.param[kAcqMonitoringGroup];
  P.decimation = controller->decimation;
  P.dynSignals = controller->dynSignals;
  P.tags = controller->tags;
  P.maxDynSignals = controller->maxDynSignals;
  // Probe control selects the logger's values into this record once the lists exist.
  if (pMonLogger) pMonLogger->acqParams = &P;
  return VexaAcq_AllocateDynIds(kAcqMonitoringGroup);
}

}  // extern "C"
