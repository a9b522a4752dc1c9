#pragma once
// A harness program's standing policy for its requests for permission, as Attic > Harness sets it:
// "ask" (the default), "allow_in_folder" (what stays within the party's working folder) or "deny".
// The core reads it before each party turn; answers of "allow always" add to it there.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kivo::harness {

class HarnessApprovalPolicy : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString harnessId READ harnessId WRITE setHarnessId NOTIFY harnessIdChanged)
  Q_PROPERTY(QString policy READ policy NOTIFY policyChanged)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY policyChanged)

 public:
  explicit HarnessApprovalPolicy(QObject* parent = nullptr) : QObject(parent) {}

  QString harnessId() const { return harnessId_; }
  void setHarnessId(const QString& id);
  QString policy() const { return policy_; }
  QString errorMessage() const { return error_; }

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void setPolicy(const QString& policy);

 signals:
  void harnessIdChanged();
  void policyChanged();

 private:
  QString harnessId_;
  QString policy_ = QStringLiteral("ask");
  QString error_;
};

}  // namespace kivo::harness
