// The service classes through the descriptor conformance kit: the state their descriptors
// create and what a copy carries over.
#include "framework/ReflectedClassConformance.h"
#include "infrastructure/MainExecution.h"
#include "infrastructure/Services.h"

namespace {
// Targets for the links and pointers of filled instances; they outlive every instance made.
Service& someService() {
  static Service s;
  return s;
}
Plugin& somePlugin() {
  static Plugin p;
  return p;
}
Vexa::MainExecution& someMain() {
  static Vexa::MainExecution m;
  return m;
}
ApiStatus makeNothing(const String&, Service**) { return STATUS_FAILURE; }
int libraryStandIn;

void fillObject(Object& o, const char* name) {
  o.setName(Name(name));
  o.notPersistent = true;
}
void expectObjectCopied(const Object& to, const Object& from) {
  EXPECT_EQ(to.getName(), from.getName());
  EXPECT_EQ(to.notPersistent, from.notPersistent);
  EXPECT_EQ(to.transient, from.transient);
}
void expectNewObject(const Object& o, bool transient) {
  EXPECT_TRUE(o.getName().isEmpty());
  EXPECT_FALSE(o.getParent());
  EXPECT_EQ(o.transient, transient);
  EXPECT_FALSE(o.notPersistent);
}
}  // namespace

template <>
struct ConformanceTraits<Service> {
  static constexpr const char* name = "Service";
  using Base = Object;
  using Derived = Vexa::MainExecution;
  static void expectDefault(const Service& s) { expectNewObject(s, false); }
  static void fill(Service& s) { fillObject(s, "service"); }
  static void expectCopied(const Service& to, const Service& from) { expectObjectCopied(to, from); }
};

template <>
struct ConformanceTraits<ServiceInfo> {
  static constexpr const char* name = "ServiceInfo";
  using Base = void;
  using Derived = void;
  static void expectDefault(const ServiceInfo& i) {
    EXPECT_TRUE(i.service.isEmpty() && i.category.isEmpty() && i.description.isEmpty() && i.className.isEmpty());
    EXPECT_TRUE(i.visible);
    EXPECT_FALSE(i.autorun);
    EXPECT_TRUE(i.firstGet);
    EXPECT_FALSE(i.instance);
    EXPECT_FALSE(i.activated);
    EXPECT_EQ(i.plugin, nullptr);
  }
  static void fill(ServiceInfo& i) {
    i.service = "Echo";
    i.category = "Samples";
    i.description = "says hello";
    i.visible = false;
    i.autorun = true;
    i.firstGet = false;
    i.className = "EchoService";
    i.instance = &someService();
    i.activated = true;
    i.plugin = &somePlugin();
  }
  static void expectCopied(const ServiceInfo& to, const ServiceInfo& from) {
    EXPECT_EQ(to.service, from.service);
    EXPECT_EQ(to.category, from.category);
    EXPECT_EQ(to.description, from.description);
    EXPECT_EQ(to.visible, from.visible);
    EXPECT_EQ(to.autorun, from.autorun);
    EXPECT_EQ(to.firstGet, from.firstGet);
    EXPECT_EQ(to.className, from.className);
    EXPECT_EQ(to.instance.get(), from.instance.get());
    EXPECT_EQ(to.activated, from.activated);
    EXPECT_EQ(to.plugin, from.plugin);
  }
};

template <>
struct ConformanceTraits<Plugin> {
  static constexpr const char* name = "Plugin";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const Plugin& p) {
    expectNewObject(p, true);
    EXPECT_TRUE(p.innerName.isEmpty() && p.version.isEmpty() && p.libPath.isEmpty());
    EXPECT_EQ(p.libFileTime, DateTime());
    EXPECT_FALSE(p.lib.isLoaded());
    EXPECT_EQ(p.services.getCount(), 0);
    EXPECT_EQ(p.createInstanceFct, nullptr);
  }
  static void fill(Plugin& p) {
    fillObject(p, "plugin");
    p.innerName = "Echo";
    p.version = "2.1";
    p.libPath = "/nowhere/libEcho.so";
    p.libFileTime = DateTime(1234567);
    p.lib.handle = &libraryStandIn;
    p.lib.loaded = true;
    for (const char* service : {"b", "a"}) {
      ServiceInfo info;
      info.service = service;
      p.registerService(info);
    }
    p.updateInfos();
    p.createInstanceFct = &makeNothing;
  }
  static void expectCopied(const Plugin& to, const Plugin& from) {
    expectObjectCopied(to, from);
    EXPECT_EQ(to.innerName, from.innerName);
    EXPECT_EQ(to.version, from.version);
    EXPECT_EQ(to.libPath, from.libPath);
    EXPECT_EQ(to.libFileTime, from.libFileTime);
    // The same library, neither loaded nor closed by the copy.
    EXPECT_EQ(to.lib.handle, from.lib.handle);
    EXPECT_EQ(to.lib.loaded, from.lib.loaded);
    ASSERT_EQ(to.services.getCount(), 2);
    EXPECT_EQ(to.services.data[0].service, "a");
    // Copied descriptions still name the plug-in they were copied from.
    for (const ServiceInfo& info : to.services) EXPECT_EQ(info.plugin, &from);
    EXPECT_EQ(to.createInstanceFct, from.createInstanceFct);
  }
};

template <>
struct ConformanceTraits<Services> {
  static constexpr const char* name = "Services";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const Services& s) {
    expectNewObject(s, true);
    EXPECT_FALSE(s.mainService);
    EXPECT_TRUE(s.baseFolder.isEmpty() && s.previousListPath.isEmpty());
    EXPECT_EQ(s.plugins.getCount(), 0);
  }
  static void fill(Services& s) {
    fillObject(s, "services");
    s.mainService = &someMain();
    s.baseFolder = "/opt/x/Services";
    s.previousListPath = "/opt/x/services.vexa";
    s.plugins.insertItem(Link<Plugin>(&somePlugin()));
  }
  static void expectCopied(const Services& to, const Services& from) {
    expectObjectCopied(to, from);
    EXPECT_EQ(to.mainService.get(), from.mainService.get());
    EXPECT_EQ(to.baseFolder, from.baseFolder);
    EXPECT_EQ(to.previousListPath, from.previousListPath);
    ASSERT_EQ(to.plugins.getCount(), 1);
    EXPECT_EQ(to.plugins.data[0].get(), from.plugins.data[0].get());
  }
};

using ServiceClassTypes = ::testing::Types<Service, ServiceInfo, Plugin, Services>;
INSTANTIATE_TYPED_TEST_SUITE_P(ServiceClasses, ReflectedClass, ServiceClassTypes);

// The reflected fields of the service classes, under the names that documents use.
TEST(ServiceClassFields, ReflectedUnderTheirNames) {
  struct Row {
    const Descriptor* type;
    const char* field;
    const char* typeName;
  };
  const Row rows[] = {
      {ServiceInfo::getClassDescriptor(), "service", "String"},
      {ServiceInfo::getClassDescriptor(), "description", "String"},
      {ServiceInfo::getClassDescriptor(), "category", "String"},
      {ServiceInfo::getClassDescriptor(), "visible", "Boolean"},
      {ServiceInfo::getClassDescriptor(), "autorun", "Boolean"},
      {ServiceInfo::getClassDescriptor(), "instance", "Link<Service>"},
      {ServiceInfo::getClassDescriptor(), "activated", "Boolean"},
      {Plugin::getClassDescriptor(), "libFileTime", "DateTime"},
      {Plugin::getClassDescriptor(), "services", "ListSet<ServiceInfo>"},
      {Plugin::getClassDescriptor(), "version", "String"},
      {Services::getClassDescriptor(), "plugins", "ListSet<Link<Plugin>>"},
      {Services::getClassDescriptor(), "mainService", "Link<Vexa::MainExecution>"},
  };
  for (const Row& r : rows) {
    const Field* f = r.type->getField(r.field);
    ASSERT_TRUE(f) << r.field;
    ASSERT_TRUE(f->getType()) << r.field;
    EXPECT_STREQ(f->getType()->getClassName().get(), r.typeName) << r.field;
  }
  // Fields the process keeps for itself are not reflected.
  for (const char* hidden : {"firstGet", "className", "plugin"}) EXPECT_FALSE(ServiceInfo::getClassDescriptor()->getField(hidden));
  for (const char* hidden : {"innerName", "libPath", "lib", "createInstanceFct"})
    EXPECT_FALSE(Plugin::getClassDescriptor()->getField(hidden));
  for (const char* hidden : {"baseFolder", "previousListPath"}) EXPECT_FALSE(Services::getClassDescriptor()->getField(hidden));
  EXPECT_TRUE(ServiceInfo::getClassDescriptor()->getField("activated")->hasSetter());
}
