#include "exchange/ExchangeSerializers.h"

template class InstanceTranslator<Vexa::SyncExchangerConfig>;
template class InstanceTranslator<SyncExchangerFileToTransfer>;
template class InstanceTranslator<SyncExchangerCommandsToExecute>;
template class InstanceLoader<Vexa::SyncExchangerConfig>;
template class SingleValueTranslator<StepTimings>;
template class SingleValueTranslator<OverrunStats>;
template class SingleValueTranslator<ThreadMode>;
template class InstanceTranslator<List<SyncExchangerConnections>>;
template class InstanceLoader<List<SyncExchangerConnections>>;
