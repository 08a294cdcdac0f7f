#include "tolvane__1_sm/tolvane__1_sm_adress.h"

#include "tolvane__1_sm/tolvane__1_sm_master_data.h"

// Rows of both areas from the entry layout the model's data derive from.
extern "C" void VexaInitAdress(void) {
  vexaBuildAdressTables(tolvane::kParamImage.rows, &tolvane__1_sm_master_P, tolvane::kSignalLayout.rows,
                        &tolvane__1_sm_master_B);
}
