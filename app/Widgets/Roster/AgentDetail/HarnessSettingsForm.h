#pragma once
// The agent detail view's Harness tab: the settings of the harness program that runs the agent,
// edited straight into that program's configuration file. The harness's settings schema decides
// the rows and their groups; the file gives their values. Only keys on the application's own list
// for that harness (harness_setting_keys.json) are written; other rows show disabled, so a synced
// schema cannot choose what goes into a harness's configuration.
//
// Writes keep the JSON kind of the file's value (else of the default): "4096" typed where a number
// stood is written as 4096, a switch over a text writes a text. They run off the GUI thread, in
// order. A text field writes 0.5 s after its last change; a pending write is written, not dropped,
// when the view leaves (flush()) or another load starts. A load applies only while its harness id
// is still the form's.
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Services/Glue/Core/Harnesses.h"

namespace kivo::harness_form {

using Setting = GlueService::HarnessSettingSchema;

struct Group {
  QString name;
  std::vector<Setting> settings;
  int64_t sortPosition = 0;
};

// Groups by trimmed section ("General" for none or blank), each sorted by position then key (code
// point order, stable); groups by their smallest position, then name ignoring case.
std::vector<Group> groupSettings(const std::vector<Setting>& schema);
// "enum", "bool", "string_array" or "string", from the setting type in any letter case.
QString rowKind(const QString& settingType);

// What a row shows for the value under the setting's key (absent: an undefined QJsonValue).
QString enumValue(const Setting& s, const QJsonValue& v);
bool boolValue(const Setting& s, const QJsonValue& v);
QString stringValue(const Setting& s, const QJsonValue& v);
QStringList stringArrayValue(const Setting& s, const QJsonValue& v);

// The JSON text written for `value` (a text, a Boolean or a list of texts) keeping the kind of the
// file's value `current`, else of the setting's default: a text that reads as a number where a
// number stood is written as that number, "true"/"false" where a Boolean stood as the Boolean, a
// Boolean where a text stood as "true"/"false", where a number stood as 1/0.
QString encodeKeepingKind(const QJsonValue& value, const QJsonValue& current, const std::optional<std::string>& defaultValue);

// The keys the application lets the form write, per harness id (a resource of the application).
QStringList allowedKeys(const QString& harnessId);

// The core calls the form makes; tests give their own.
struct FormServices {
  std::function<std::vector<Setting>(const std::string& harnessId)> schema;
  std::function<QJsonObject(const std::string& harnessId)> config;
  std::function<bool(const std::string& harnessId, const std::string& key, const std::string& json)> write;
  // What beats the settings the form writes (ZeroClaw's environment overrides), one line each;
  // none given: nothing.
  std::function<std::vector<std::string>(const std::string& harnessId)> notes = {};
  static FormServices core();
};

// Delays of the text fields; the default runs on QTimer, tests give a clock of their own.
class DebounceClock {
 public:
  virtual ~DebounceClock() = default;
  virtual void start(const QString& key, int milliseconds, std::function<void()> fire) = 0;
  virtual void cancel(const QString& key) = 0;
};

class HarnessSettingsForm : public QObject {
  Q_OBJECT
  QML_ELEMENT

  Q_PROPERTY(QString harnessId READ harnessId WRITE setHarnessId NOTIFY harnessIdChanged)
  // Groups in order: {name, rows: [{key, label, description, kind, editable, value, placeholder,
  // options: [{value, label}], items}]}.
  Q_PROPERTY(QVariantList groups READ groups NOTIFY contentChanged)
  Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY contentChanged)
  // The lines of FormServices::notes, one a line; "" when none.
  Q_PROPERTY(QString notes READ notes NOTIFY contentChanged)
  Q_PROPERTY(int pendingWork READ pendingWork NOTIFY pendingWorkChanged)

 public:
  explicit HarnessSettingsForm(QObject* parent = nullptr);
  HarnessSettingsForm(FormServices services, std::unique_ptr<DebounceClock> clock, QObject* parent = nullptr);
  ~HarnessSettingsForm() override;

  QString harnessId() const { return harnessId_; }
  void setHarnessId(const QString& id);
  QVariantList groups() const;
  bool isEmpty() const { return schema_.empty(); }
  QString notes() const { return notes_; }
  int pendingWork() const { return pending_; }
  QJsonObject currentValues() const { return values_; }
  const std::vector<Setting>& schema() const { return schema_; }

  Q_INVOKABLE void load();
  Q_INVOKABLE void chooseOption(const QString& key, const QString& value);
  Q_INVOKABLE void setSwitch(const QString& key, bool on);
  Q_INVOKABLE void editText(const QString& key, const QString& text);
  Q_INVOKABLE bool addItem(const QString& key, const QString& input);
  Q_INVOKABLE void removeItem(const QString& key, int index);
  // Writes every pending text at once (the view leaves, or a load starts).
  Q_INVOKABLE void flush();

 signals:
  void harnessIdChanged();
  void contentChanged();
  void pendingWorkChanged();

 private:
  const Setting* find(const QString& key) const;
  void persist(const Setting& s, const QJsonValue& value);
  void work(int delta);

  FormServices services_;
  std::unique_ptr<DebounceClock> clock_;
  QString harnessId_;
  std::vector<Setting> schema_;
  QJsonObject values_;
  QJsonObject fileValues_;  // as loaded: the kinds writes keep
  QString notes_;
  QStringList allowed_;
  QHash<QString, QString> pendingTexts_;
  quint64 generation_ = 0;
  int pending_ = 0;
};

}  // namespace kivo::harness_form
