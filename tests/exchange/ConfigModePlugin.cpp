// A driver plug-in as one built apart from the exchange library would read the configuration
// mode: through the process's Globals only.
#include "system/core/Globals.h"

extern "C" Integer* vxPluginConfigMode() { return static_cast<Integer*>(Globals::getInstance()->get("SyncExchangerConfigMode")); }
