#pragma once
// The working folder of a party session as a harness seat's card shows it: where the session's
// coding-agent programs work, whether it was chosen for the session, and the choice. Every
// instance shows a change made through any of them.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kivo {

class SessionWorkingFolder : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString sessionId READ sessionId WRITE setSessionId NOTIFY changed)
  Q_PROPERTY(QString folder READ folder NOTIFY changed)
  // The folder's last name ("~" for the home folder), for a narrow card.
  Q_PROPERTY(QString shortName READ shortName NOTIFY changed)
  Q_PROPERTY(bool chosen READ chosen NOTIFY changed)
  // Why the last read or choice failed; empty when it did not.
  Q_PROPERTY(QString error READ error NOTIFY changed)

 public:
  explicit SessionWorkingFolder(QObject* parent = nullptr);
  ~SessionWorkingFolder() override;

  const QString& sessionId() const { return sessionId_; }
  void setSessionId(const QString& id);
  const QString& folder() const { return folder_; }
  QString shortName() const;
  bool chosen() const { return chosen_; }
  const QString& error() const { return error_; }

  // Chooses the folder (blank: the application's); false, with `error`, when the core refuses it.
  Q_INVOKABLE bool choose(const QString& folder);
  Q_INVOKABLE void refresh();

 signals:
  void changed();

 private:
  QString sessionId_;
  QString folder_;
  bool chosen_ = false;
  QString error_;
};

}  // namespace kivo
