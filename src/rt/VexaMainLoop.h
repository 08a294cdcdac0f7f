#pragma once
// Phases of the main-loop set-up that decide from the published clock plan. Each reads and
// sets the process-wide flags of the executive; the set-up calls them in this order after the
// plan, on the main thread.

// Vyn mode of the model (`VexaVynMode`) and of this subsystem (`VexaLocalVynMode`,
// `VexaDisableInt`, `callAcq`) from the plan's machine-wide flags; a Vyn request across
// machines on a link that cannot carry it sets error status 35.
void VexaSetVynMode(void);
// `VexaCommrtPollingMode`: on for a machine entirely in Vyn mode, else on request
// (`POLLING_COMMRT`) when the machine has a CPU for every subsystem that would spin.
void VexaSetCommrtPollingMode(void);
// The simulation icon's memory: nothing to attach on this platform.
extern "C" void SetSimIconMemory(int n, int release);
