#pragma once
// The loaders and translators of the layer's reflected records, made once in the library:
// exchanger configurations are read from files, the step-time and overrun payloads are decoded
// back into records, thread modes come from remote requests, connection files are read as
// lists of connection records.
#include "exchange/SyncExchangerConfig.h"
#include "exchange/SyncExchangerConnections.h"
#include "framework/serialization/InstanceLoader.h"
#include "framework/serialization/SingleValueTranslator.h"

extern template class InstanceTranslator<Vexa::SyncExchangerConfig>;
extern template class InstanceTranslator<SyncExchangerFileToTransfer>;
extern template class InstanceTranslator<SyncExchangerCommandsToExecute>;
extern template class InstanceLoader<Vexa::SyncExchangerConfig>;
extern template class SingleValueTranslator<StepTimings>;
extern template class SingleValueTranslator<OverrunStats>;
extern template class SingleValueTranslator<ThreadMode>;
extern template class InstanceTranslator<List<SyncExchangerConnections>>;
extern template class InstanceLoader<List<SyncExchangerConnections>>;
