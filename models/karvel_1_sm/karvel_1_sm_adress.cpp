#include "karvel_1_sm/karvel_1_sm_adress.h"

#include "karvel_1_sm/karvel_1_sm_master_data.h"

namespace karvel {
void setAdressAllocator(void* (*alloc)(std::size_t)) { vexa_adress::setAllocator(alloc); }
}  // namespace karvel

// Rows of both areas from the layout the model and its tables derive from.
extern "C" void VexaInitAdress(void) {
  vexaBuildAdressTables(karvel::kParamLayout.rows, &karvel_1_sm_master_P, karvel::kSignalLayout.rows,
                        &karvel_1_sm_master_B);
}
