// The microphones of the voice block from a scripted source: the name order, the stored choice
// repaired when its device is gone, and what choosing stores.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "Attic/Sections/Voice/VoiceInputDevices.h"
#include "Attic/SettingsStorage.h"

namespace {

using namespace kivo::attic;

class VoiceDevices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  }
  void SetUp() override { kivo::SettingsStorage::shared()->setVoiceInputDeviceID(QString()); }
  QString stored() const { return kivo::SettingsStorage::shared()->voiceInputDeviceID(); }
  std::vector<AudioInput> present;
  VoiceInputDevices devices{[this] { return present; }};
};

QStringList names(const VoiceInputDevices& d) {
  QStringList out;
  for (const auto& c : d.choices()) out << c.toMap().value("text").toString();
  return out;
}

TEST_F(VoiceDevices, SortedByNameWithoutRegardToCase) {
  present = {{"usb", "USB Mic"}, {"builtin", "built-in Microphone"}, {"desk", "Desk Mic"}, {"b", "desk mic"}};
  devices.refresh();
  // Equal names keep the source's order.
  EXPECT_EQ(names(devices), QStringList({"System Default", "built-in Microphone", "Desk Mic", "desk mic", "USB Mic"}));
  EXPECT_EQ(devices.choices()[0].toMap().value("value").toString(), "");
  EXPECT_EQ(devices.choices()[1].toMap().value("value").toString(), "builtin");
}

TEST_F(VoiceDevices, AStoredDeviceStaysUntilItIsGone) {
  present = {{"usb", "USB Mic"}, {"desk", "Desk Mic"}};
  kivo::SettingsStorage::shared()->setVoiceInputDeviceID("usb");
  devices.refresh();
  EXPECT_EQ(stored(), "usb");
  EXPECT_EQ(devices.selectedIndex(), 2);
  present = {{"desk", "Desk Mic"}};  // unplugged, shown again
  devices.refresh();
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(devices.selectedIndex(), 0);
  // No microphone at all: only the default, and a stored identifier is cleared.
  kivo::SettingsStorage::shared()->setVoiceInputDeviceID("desk");
  present = {};
  devices.refresh();
  EXPECT_EQ(names(devices), QStringList({"System Default"}));
  EXPECT_EQ(stored(), "");
}

TEST_F(VoiceDevices, ChoosingStoresTheIdentifier) {
  present = {{"id-usb-7", "USB Mic"}, {"id-desk-2", "Desk Mic"}};
  devices.refresh();
  devices.choose(2);  // "USB Mic", after "Desk Mic"
  EXPECT_EQ(stored(), "id-usb-7");
  EXPECT_EQ(devices.selectedIndex(), 2);
  devices.choose(0);
  EXPECT_EQ(stored(), "");
  devices.choose(9);  // no such entry: nothing changes
  EXPECT_EQ(stored(), "");
}

}  // namespace
