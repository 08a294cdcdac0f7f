#pragma once
// The runtime's Simulink interface over one S-function's SimStruct (not owned).
#include "adapter/Simulink.h"

struct SimStruct_tag;

class SimulinkCode : public Simulink {
 public:
  // Resets the S-function's sizes: no states or work vectors, one sample time, options 2.
  explicit SimulinkCode(void* simStruct);
  virtual ~SimulinkCode() = default;

  String getPath() override;
  String getModelName() override;
  void setErrorStatus(const char* text) override;
  // Keeps its own copy, since the model stores only the pointer; an empty text changes nothing.
  void setErrorStatus(const String& text) override;
  const char* getErrorStatus() override;
  void printMessage(const char*) override {}
  void printWarning(const char*) override {}
  Status setParameterCount(int count) override;
  void setParametersNotTunable() override {}
  void setParameterNotTunable(int) override {}
  Status getParameterName(int, String&) override { return STATUS_FAILURE; }
  double getParameter(int index) override;
  Status getParameter(int index, double& value) override;
  String getStringParameter(int index) override;
  double* getListParameter(int index) override;
  void setContinuousSampleTime() override;
  void setInheritedSampleTime() override;
  void setSampleTime(int index, double period, double offset) override;
  void setInputPortCount(int count) override;
  void setOutputPortCount(int count) override;
  void setInputPortWidth(int port, int width) override;
  void setInputPortWidth(int port) override;
  void setOutputPortWidth(int port, int width) override;
  void setOutputPortWidth(int port) override;
  void setInputPortDataType(int port, int typeId) override;
  void setOutputPortDataType(int port, int typeId) override;
  void* getInputPortRaw(int port) override;
  void* getInputPort(int port) override;
  void* getOutputPortRaw(int port) override;
  void* getOutputPort(int port) override;
  int getInputPortCount() override;
  int getOutputPortCount() override;
  void setRTWString(const String&, const String&) override {}
  void setRTWValue(const String&, const int&) override {}
  void setRTWValue(const String&, const double&) override {}
  void setNumPWork(int count) override;
  void setPWork(const String&) override {}
  int getOutputPortWidth(int port) override;
  int getInputPortWidth(int port) override;
  int getOutputPortDataType(int port) override;
  int getInputPortDataType(int port) override;

 private:
  String errorText;
  SimStruct_tag* simStruct;
};
