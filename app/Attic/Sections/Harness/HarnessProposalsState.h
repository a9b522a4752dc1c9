#pragma once
// The registry's pending changes for one harness, as the Harness section reviews them: one row
// per field (its title, the live and the offered value; a token masked by the core), and Accept or
// Dismiss for a row or for all. Accept takes the values the rows show (all of them for Accept
// All, never a field they do not list): after a registry sync in between the core refuses it, and
// the rows are read again. The core drops a change that no longer differs when the list is
// read, so a stale proposal never shows. GUI thread only; accepting and dismissing run on a worker
// (accepting reconnects the harness, which may wait for its server).
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <vector>

namespace kivo::harness {

// The title of a proposal field as the review shows it ("host": "Host", "protocol": "Token" when
// masked, else "Protocol"); an unknown field is shown as it is.
QString proposalFieldTitle(const QString& field, bool masked);

class HarnessProposalsState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString harnessId READ harnessId WRITE setHarnessId NOTIFY harnessIdChanged)
  // [{field, title, oldValue, newValue}] with "None" for an empty value.
  Q_PROPERTY(QVariantList changes READ changes NOTIFY changesChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)

 public:
  explicit HarnessProposalsState(QObject* parent = nullptr);

  QString harnessId() const { return harnessId_; }
  void setHarnessId(const QString& id);
  QVariantList changes() const { return changes_; }
  bool busy() const { return busy_; }
  QString errorMessage() const { return errorMessage_; }

  // Reads the harness's pending changes again.
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void accept(const QString& field);
  Q_INVOKABLE void acceptAll();
  Q_INVOKABLE void dismiss(const QString& field);
  Q_INVOKABLE void dismissAll();

 signals:
  void harnessIdChanged();
  void changesChanged();
  void busyChanged();
  void errorMessageChanged();
  // An accepted change was written: the harness definitions are worth reading again.
  void applied();

 private:
  void run(bool accepting, std::optional<std::vector<std::string>> fields);
  void setError(const QString& text);
  // The shown rows' fields with the value each showed, as an accept hands them back.
  std::vector<std::pair<std::string, std::string>> shownFields(const std::optional<QString>& only) const;

  QString harnessId_;
  QVariantList changes_;
  std::vector<std::pair<std::string, std::string>> shown_;
  bool busy_ = false;
  QString errorMessage_;
};

}  // namespace kivo::harness
