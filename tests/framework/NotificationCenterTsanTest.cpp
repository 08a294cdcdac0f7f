// The notification center under ThreadSanitizer: listeners registered and removed, and the
// center suspended and restored, on other threads while deliveries run on the center's.
#include <gtest/gtest.h>

#include <thread>

#include "framework/NotifFixture.h"
#include "framework/ProcessingFixtures.h"
#include "framework/object/NotificationCenter.h"
#include "framework/object/RootObjects.h"

using NotifFixture::Listener;

namespace {

TEST(NotificationCenterRaces, RegistrationAndSuspensionDuringDeliveries) {
  RootObjects root("notif_race");
  Listener* steady = root.createChildObject<Listener>(Name("steady"));
  Listener* toggled = root.createChildObject<Listener>(Name("toggled"));
  // Dropped by the deliveries while the registrar adds and removes it.
  Listener* failing = root.createChildObject<Listener>(Name("failing"));
  failing->failing = true;
  Object* changed = root.createChildObject<Object>(Name("changed"));
  Object* last = root.createChildObject<Object>(Name("last"));
  auto* center = new NotificationCenter();
  const String steadyName = steady->getName().getFullName();
  const String toggledName = toggled->getName().getFullName();
  const String failingName = failing->getName().getFullName();
  ASSERT_EQ(center->addListener(steadyName), STATUS_SUCCESS);

  constexpr int rounds = 2000;
  std::thread registrar([&] {
    for (int i = 0; i < rounds; ++i) {
      center->addListener(toggledName);
      center->addListener(failingName);
      center->removeListener(toggledName);
      center->removeListener(failingName);
    }
  });
  std::thread suspender([&] {
    for (int i = 0; i < rounds; ++i) {
      center->suspend();
      center->restore();
    }
  });
  for (int i = 0; i < rounds; ++i) setObjectAsDirty(changed);
  registrar.join();
  suspender.join();

  EXPECT_FALSE(center->isSuspended());
  setObjectAsDirty(last);
  const std::string lastName = last->getName().getFullName().c_str();
  ASSERT_TRUE(Processing::waitUntil([&] {
    auto names = steady->received();
    return !names.empty() && names.back() == lastName;
  }));
  EXPECT_EQ(center->getListenerCount(), 1);
  delete center;
  root.deleteAllObjects();
}

}  // namespace
