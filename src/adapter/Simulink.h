#pragma once
// What class-based block code uses of its S-function, without touching the SimStruct layout.
// SimulinkCode is the runtime's implementation; Simulink::Function is the base of blocks
// written as objects.
#include "system/core/Types.h"
#include "system/text/String.h"

class Simulink {
 public:
  virtual String getPath() = 0;
  virtual String getModelName() = 0;
  virtual void setErrorStatus(const char* text) = 0;
  virtual void setErrorStatus(const String& text) = 0;
  virtual const char* getErrorStatus() = 0;
  virtual void printMessage(const char* text) = 0;
  virtual void printWarning(const char* text) = 0;
  virtual Status setParameterCount(int count) = 0;
  virtual void setParametersNotTunable() = 0;
  virtual void setParameterNotTunable(int index) = 0;
  virtual Status getParameterName(int index, String& name) = 0;
  virtual double getParameter(int index) = 0;
  virtual Status getParameter(int index, double& value) = 0;
  virtual String getStringParameter(int index) = 0;
  virtual double* getListParameter(int index) = 0;
  virtual void setContinuousSampleTime() = 0;
  virtual void setInheritedSampleTime() = 0;
  virtual void setSampleTime(int index, double period, double offset) = 0;
  virtual void setInputPortCount(int count) = 0;
  virtual void setOutputPortCount(int count) = 0;
  virtual void setInputPortWidth(int port, int width) = 0;
  virtual void setInputPortWidth(int port) = 0;
  virtual void setOutputPortWidth(int port, int width) = 0;
  virtual void setOutputPortWidth(int port) = 0;
  virtual void setInputPortDataType(int port, int typeId) = 0;
  virtual void setOutputPortDataType(int port, int typeId) = 0;
  virtual void* getInputPortRaw(int port) = 0;
  virtual void* getInputPort(int port) = 0;
  virtual void* getOutputPortRaw(int port) = 0;
  virtual void* getOutputPort(int port) = 0;
  virtual int getInputPortCount() = 0;
  virtual int getOutputPortCount() = 0;
  virtual void setRTWString(const String& name, const String& value) = 0;
  virtual void setRTWValue(const String& name, const int& value) = 0;
  virtual void setRTWValue(const String& name, const double& value) = 0;
  virtual void setNumPWork(int count) = 0;
  virtual void setPWork(const String& name) = 0;
  virtual int getOutputPortWidth(int port) = 0;
  virtual int getInputPortWidth(int port) = 0;
  virtual int getOutputPortDataType(int port) = 0;
  virtual int getInputPortDataType(int port) = 0;

  // The base of a block written as an object: it overrides the callbacks it needs.
  class Function {
   public:
    virtual ~Function() = default;
    // Gives the block the interface the installed factory makes for its SimStruct (null
    // without a factory).
    virtual void initializeSimulink(void* simStruct);
    virtual void initializeSizes() {}
    virtual void initializeSampleTimes() {}
    virtual void initializeConditions() {}
    virtual void start() {}
    virtual void output(int) {}
    virtual void update(int) {}
    virtual void terminate() {}
    virtual void setInputPortWidth(int, int) {}
    virtual void setOutputPortWidth(int, int) {}

    Simulink* simulink = nullptr;
  };

 protected:
  ~Simulink() = default;
};
