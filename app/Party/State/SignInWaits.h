#pragma once
// The MCP sign-ins waiting for the user's browser, as the core announces them: where a party turn's
// tool call met one, its line in the feed shows "Finish signing in to <server> in your browser", the
// address to open or copy, and Cancel, for as long as the wait lasts. The waits come from the core's
// "mcp_sign_in_started" / "mcp_sign_in_ended" events (the sign-in board's own record); a call's
// output names the address it was refused with, which is how a row finds its wait.
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace kivo {

class SignInWaits : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  // Changes with every wait that starts or ends, so bindings over forOutput() read again.
  Q_PROPERTY(int revision READ revision NOTIFY changed)

 public:
  // Ends the wait of an integration id; false when none was under way.
  using Cancel = std::function<bool(const std::string& integrationId)>;
  explicit SignInWaits(Cancel cancel, QObject* parent = nullptr);
  ~SignInWaits() override;

  // The one the application shows, on the core's sign-in board.
  static SignInWaits& shared();
  static SignInWaits* create(QQmlEngine*, QJSEngine*);

  int revision() const { return revision_; }
  // The wait whose address `outputText` holds: {integrationId, server, url, prompt}; empty when none.
  Q_INVOKABLE QVariantMap forOutput(const QString& outputText) const;
  Q_INVOKABLE void cancel(const QString& integrationId);
  Q_INVOKABLE void open(const QString& url) const;
  Q_INVOKABLE void copy(const QString& url) const;

 signals:
  void changed();

 private:
  struct Wait {
    QString server, url, prompt;
  };
  void started(const QString& payload);
  void ended(const QString& payload);
  void bump();

  Cancel cancel_;
  std::map<QString, Wait> waits_;  // by integration id
  int revision_ = 0;
  std::vector<int> observerTokens_;
};

}  // namespace kivo
