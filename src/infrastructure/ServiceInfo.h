#pragma once
// The description of one service a plug-in offers, kept by value in the plug-in's sorted
// list, with the link to the service object once one exists.
#include "infrastructure/Service.h"
#include "system/containers/Link.h"
#include "system/text/String.h"

class Plugin;

struct ServiceInfo {
  ServiceInfo() = default;

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  Service* getInstance() const { return instance.edit(); }
  // The instance, made (and initialised unless preloadOnly) when there is none; null when
  // it cannot be made.
  Service* get(bool preloadOnly);
  // True on the first call only.
  bool onGet();
  bool getActivated() const { return activated; }
  // The setter of the reflected "activated": true starts the service, false tears it down.
  // A description no plug-in lists does nothing.
  Status setActivated(const bool& value);
  Status initializeInstance(bool preloadOnly);
  Status uninitializeInstance();

  // Unique within its plug-in, the key of the plug-in's list.
  String service;
  String category;
  String description;
  bool visible = true;
  bool autorun = false;
  bool firstGet = true;
  String className;
  Link<Service> instance;
  bool activated = false;
  // The plug-in that lists this description, not owned.
  Plugin* plugin = nullptr;
};

// Descriptions are ordered by service name.
inline bool operator<(const ServiceInfo& a, const ServiceInfo& b) { return a.service.compare(b.service) < 0; }
inline bool operator<(const ServiceInfo& a, const String& b) { return a.service.compare(b) < 0; }
inline bool operator<(const String& a, const ServiceInfo& b) { return a.compare(b.service) < 0; }
