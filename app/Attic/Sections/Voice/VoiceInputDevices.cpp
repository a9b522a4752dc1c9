/*
 * Offers the audio inputs as a list for the view and maps between its rows and the stored device
 * identifier. Row 0 stands for the system default and device i sits at row i + 1, a shift that
 * choices, selectedIndex and choose must share. The device list is empty until refresh reads the
 * source; the selection itself lives in the shared settings.
 */
#include "Attic/Sections/Voice/VoiceInputDevices.h"

#include <QAudioDevice>
#include <QCollator>
#include <QMediaDevices>
#include <QVariantMap>
#include <algorithm>

#include "Attic/SettingsStorage.h"

namespace kivo::attic {

std::vector<AudioInput> systemAudioInputs() {
  std::vector<AudioInput> out;
  // The identifier bytes become text because the settings store and compare it as a string.
  for (const QAudioDevice& d : QMediaDevices::audioInputs())
    out.push_back({QString::fromUtf8(d.id()), d.description()});
  return out;
}

std::vector<AudioInput> sortedByName(std::vector<AudioInput> inputs) {
  QCollator collator;  // the user's locale
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // The stable sort keeps devices with equal names in the source's order, so their rows do not
  // swap between refreshes.
  std::ranges::stable_sort(inputs, [&](const AudioInput& a, const AudioInput& b) { return collator.compare(a.name, b.name) < 0; });
  return inputs;
}

VoiceInputDevices::VoiceInputDevices(QObject* parent) : VoiceInputDevices(&systemAudioInputs, parent) {}

VoiceInputDevices::VoiceInputDevices(AudioInputSource source, QObject* parent) : QObject(parent), source_(std::move(source)) {
  // Passes on a change made anywhere in the settings, so the view reads selectedIndex again.
  connect(SettingsStorage::shared(), &SettingsStorage::voiceInputDeviceIDChanged, this, &VoiceInputDevices::changed);
}

QVariantList VoiceInputDevices::choices() const {
  QVariantList out{QVariantMap{{QStringLiteral("text"), QStringLiteral("System Default")}, {QStringLiteral("value"), QString()}}};
  for (const auto& d : inputs_) out << QVariantMap{{QStringLiteral("text"), d.name}, {QStringLiteral("value"), d.id}};
  return out;
}

int VoiceInputDevices::selectedIndex() const {
  const QString stored = SettingsStorage::shared()->voiceInputDeviceID();
  const auto it = std::ranges::find(inputs_, stored, &AudioInput::id);
  // With devices A, B and C and B stored, the iterator distance is 1 and the result 2. An empty
  // identifier always means row 0, even if a device reported an empty one.
  return stored.isEmpty() || it == inputs_.end() ? 0 : static_cast<int>(it - inputs_.begin()) + 1;
}

void VoiceInputDevices::refresh() {
  // The list is replaced before the setting is cleared, since clearing it emits `changed` and
  // readers must then find the new rows.
  inputs_ = sortedByName(source_());
  SettingsStorage* settings = SettingsStorage::shared();
  const QString stored = settings->voiceInputDeviceID();
  if (!stored.isEmpty() && std::ranges::find(inputs_, stored, &AudioInput::id) == inputs_.end())
    settings->setVoiceInputDeviceID(QString());
  // Emitted even when the setting was fine, because the devices themselves may differ.
  emit changed();
}

void VoiceInputDevices::choose(int index) {
  // The upper bound is inclusive because of the extra first row: with three devices, 3 picks
  // inputs_[2] and 4 is ignored.
  if (index < 0 || index > static_cast<int>(inputs_.size())) return;
  SettingsStorage::shared()->setVoiceInputDeviceID(index == 0 ? QString() : inputs_[static_cast<size_t>(index) - 1].id);
}

}  // namespace kivo::attic
