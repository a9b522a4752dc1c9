#pragma once
// The relay tunnel section's state: the form (username, token, local port; the metrics port kept
// from the stored configuration), the Enabled toggle's steps, and the tunnel's status read every
// three seconds while the section is shown.
//
// The core's tunnel calls run on the thread pool (a start launches and supervises a program); the
// toggle is disabled while a flip's calls run, and a poll starts no status read while one is out.
// The token is never written to a log line; it reaches the core only through the facade's set call.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <expected>
#include <optional>

#include "Services/Glue/Core/Tunnel.h"

namespace kivo::attic {

// What the form's texts become when a configuration is built: the configuration, or the message
// for the error row.
std::expected<GlueService::TunnelConfig, QString> buildTunnelConfig(const QString& username, const QString& token,
                                                                    const QString& localPort, const QString& metricsPort,
                                                                    bool enabled);

// The badge for a status: its text and its colour's name in the palette ("success", "orange",
// "error", "textSecondary").
struct TunnelBadge {
  QString text;
  QString color;
  bool operator==(const TunnelBadge&) const = default;
};
TunnelBadge tunnelBadge(const std::optional<GlueService::TunnelStatus>& status);

// What one flip of the toggle ends with: the toggle's position, the error row's message (empty:
// none) and, unless the flip stopped early, the status read at its end.
struct TunnelFlip {
  bool enabled = false;
  QString errorMessage;
  bool statusRead = false;
  std::optional<GlueService::TunnelStatus> status;
};
// The flip's steps on the calling thread (a worker): validate, save, start (or save disabled and
// stop), read the core's last error on this thread right after the failing step.
TunnelFlip flipTunnel(bool on, const QString& username, const QString& token, const QString& localPort,
                      const QString& metricsPort);

class QuorvelSectionState : public QObject {
  Q_OBJECT
  QML_ELEMENT

  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY changed)
  Q_PROPERTY(QString tunnelToken READ tunnelToken WRITE setTunnelToken NOTIFY changed)
  Q_PROPERTY(QString localPort READ localPort WRITE setLocalPort NOTIFY changed)
  Q_PROPERTY(QString metricsPort READ metricsPort NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  Q_PROPERTY(bool isFlipping READ isFlipping NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString statusColor READ statusColor NOTIFY changed)
  Q_PROPERTY(QString statusError READ statusError NOTIFY changed)
  Q_PROPERTY(QString relayAddress READ relayAddress NOTIFY changed)  // "" unless connected with a username

 public:
  static constexpr int pollIntervalMs = 3000;
  static constexpr const char* relayDomain = "quorvel.vantorel.com";

  explicit QuorvelSectionState(QObject* parent = nullptr);

  bool enabled() const { return enabled_; }
  QString username() const { return username_; }
  void setUsername(const QString& v);
  QString tunnelToken() const { return tunnelToken_; }
  void setTunnelToken(const QString& v);
  QString localPort() const { return localPort_; }
  void setLocalPort(const QString& v);
  QString metricsPort() const { return metricsPort_; }
  QString errorMessage() const { return errorMessage_; }
  bool isFlipping() const { return isFlipping_; }
  QString statusText() const { return tunnelBadge(status_).text; }
  QString statusColor() const { return tunnelBadge(status_).color; }
  QString statusError() const;
  QString relayAddress() const;
  bool isPolling() const { return poll_.isActive(); }
  bool isReadingStatus() const { return statusOut_; }

  // On screen: the stored configuration, then the status, then a status read every 3 s.
  Q_INVOKABLE void appear();
  Q_INVOKABLE void disappear();
  // The toggle was flipped to `on` (ignored while a flip runs).
  Q_INVOKABLE void toggle(bool on);
  // One tick of the poll: reads the status unless a read is still out.
  void readStatus();

 signals:
  void changed();

 private:
  QTimer poll_;
  bool enabled_ = false;
  QString username_;
  QString tunnelToken_;
  QString localPort_ = QStringLiteral("8000");
  QString metricsPort_ = QStringLiteral("20241");
  QString errorMessage_;
  bool isFlipping_ = false;
  bool statusOut_ = false;
  std::optional<GlueService::TunnelStatus> status_;
};

}  // namespace kivo::attic
