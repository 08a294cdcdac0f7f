#include "adapter/LogSimulink.h"

namespace {
constexpr int kForwarded = Log::ERROR | Log::WARNING | Log::INFO | Log::DEBUG;
}  // namespace

Global<LogSimulink::Delegates>& logSimulinkDelegates() {
  static Global<LogSimulink::Delegates> delegates("LogSimulinkDelegates");
  return delegates;
}

Status LogSimulink::LogSimulinkDelegate::write(int level, unsigned, const char* text) {
  if (!(level & kForwarded) || !simulink) return STATUS_SUCCESS;
  String line;
  for (const char* c = text ? text : ""; *c; ++c) {
    if (c[0] == '\r' && c[1] == '\n') continue;
    line.pushBackItem(*c);
  }
  simulink->printMessage(line.get());
  return STATUS_SUCCESS;
}

Status LogSimulink::LogSimulinkDelegate::date(int level, unsigned) {
  if (!simulink) return STATUS_SUCCESS;
  if (level & Log::ERROR) {
    simulink->printMessage("Error: ");
  } else if (level & Log::WARNING) {
    simulink->printMessage("Warning: ");
  }
  return STATUS_SUCCESS;
}

Status LogSimulink::LogSimulinkDelegate::pushDelegates() {
  if (!simulink) return STATUS_FAILURE;
  Log::delegateRegister(name, this);
  Log::enable(name, "*", kForwarded);
  return STATUS_SUCCESS;
}

Status LogSimulink::registerHandle(const String& name, Simulink* simulink) {
  if (!simulink || name.isEmpty()) return STATUS_FAILURE;
  Delegates* delegates = logSimulinkDelegates().get();
  if (!delegates) return STATUS_FAILURE;
  delegates->pushBackItem(new LogSimulinkDelegate(name, simulink));
  return (*delegates)[delegates->getCount() - 1]->pushDelegates();
}
