#pragma once
// A server added through the Integrations section's custom form, as a user fills it in and presses
// "Add" (for the tests that drive the section's store on the real core).
#include <gtest/gtest.h>

#include "Attic/Sections/Integrations/IntegrationsSectionStore.h"
#include "event_wait.hpp"

namespace kivo_test {

// Fills the form ("stdio": command and arguments, "http": the URL), presses "Add" and waits for the
// save and the reload of the installed list; the error shown afterwards ("" when added).
inline QString addCustomIntegration(kivo::attic::integrations::IntegrationsSectionStore& store, const QString& name,
                                    const QString& transport, const QString& target, const QString& args = {}) {
  store.setCustomName(name);
  store.setCustomTransport(transport);
  if (transport == "stdio") store.setCustomCommand(target);
  else store.setCustomHTTPURL(target);
  store.setCustomArgs(args);
  store.saveCustomIntegration();
  EXPECT_TRUE(waitFor([&] { return !store.customIsSaving(); }));
  EXPECT_TRUE(waitFor([&] { return !store.isLoadingInstalled(); }));
  return store.customErrorMessage();
}

}  // namespace kivo_test
