#pragma once
// The microphones the voice block offers: the audio inputs a device source reports, sorted by name
// the way the user's locale compares names without regard to case (equal names keep the source's
// order), and the stored choice repaired when its device is gone.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <vector>

namespace kivo::attic {

struct AudioInput {
  QString id;    // stays the same for the same device across runs
  QString name;  // the shown name
  bool operator==(const AudioInput&) const = default;
};

// The inputs present now, in the platform's order.
using AudioInputSource = std::function<std::vector<AudioInput>()>;
// The platform's audio inputs (QMediaDevices).
std::vector<AudioInput> systemAudioInputs();

std::vector<AudioInput> sortedByName(std::vector<AudioInput> inputs);

class VoiceInputDevices : public QObject {
  Q_OBJECT
  QML_ELEMENT

  // "System Default" first, then one entry per device: {text, value}.
  Q_PROPERTY(QVariantList choices READ choices NOTIFY changed)
  // The index in `choices` of the stored identifier (0, "System Default", when none matches).
  Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)

 public:
  explicit VoiceInputDevices(QObject* parent = nullptr);
  VoiceInputDevices(AudioInputSource source, QObject* parent = nullptr);

  QVariantList choices() const;
  int selectedIndex() const;

  // Reads the source again, and clears a stored identifier no listed device has.
  Q_INVOKABLE void refresh();
  // Stores the identifier of choice `index` ("" for "System Default").
  Q_INVOKABLE void choose(int index);

 signals:
  void changed();

 private:
  AudioInputSource source_;
  std::vector<AudioInput> inputs_;
};

}  // namespace kivo::attic
