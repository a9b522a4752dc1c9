#include "Attic/Sections/Quorvel/QuorvelSectionState.h"

#include <limits>
#include <utility>

#include "Environment/PoolTask.h"

namespace kivo::attic {

namespace {

// A decimal 32-bit signed integer: an optional sign and digits only, without overflow.
std::optional<int32_t> readInt32(const QString& text) {
  const QString t = text.trimmed();
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
  if (i == t.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') return std::nullopt;
    value = value * 10 + (t[i].unicode() - u'0');
    if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

QString lastErrorOr(const char* fallback) {
  return QString::fromStdString(GlueService::getLastError().value_or(fallback));
}

std::optional<GlueService::TunnelStatus> currentStatus() {
  auto s = GlueService::tunnelStatus();
  return s ? std::optional(std::move(*s)) : std::nullopt;
}

bool succeeded(const GlueService::Result<bool>& r) { return r && *r; }

}  // namespace

std::expected<GlueService::TunnelConfig, QString> buildTunnelConfig(const QString& username, const QString& token,
                                                                    const QString& localPort, const QString& metricsPort,
                                                                    bool enabled) {
  const QString user = username.trimmed();
  const QString secret = token.trimmed();
  if (user.isEmpty()) return std::unexpected(QStringLiteral("Username is required."));
  if (secret.isEmpty()) return std::unexpected(QStringLiteral("Token is required."));
  const auto port = readInt32(localPort);
  if (!port || *port < 1 || *port > 65535) return std::unexpected(QStringLiteral("Port must be between 1 and 65535."));
  // No range check here: the core refuses a metrics port it cannot use when the configuration is saved.
  const int32_t metrics = readInt32(metricsPort).value_or(20241);
  return GlueService::TunnelConfig{user.toStdString(), secret.toStdString(), *port, metrics, enabled};
}

TunnelBadge tunnelBadge(const std::optional<GlueService::TunnelStatus>& status) {
  const QString state = status ? QString::fromStdString(status->state).toLower() : QString();
  if (state == u"connected") return {QStringLiteral("Connected"), QStringLiteral("success")};
  if (state == u"starting") return {QStringLiteral("Starting"), QStringLiteral("orange")};
  if (state == u"error") return {QStringLiteral("Error"), QStringLiteral("error")};
  return {QStringLiteral("Stopped"), QStringLiteral("textSecondary")};
}

TunnelFlip flipTunnel(bool on, const QString& username, const QString& token, const QString& localPort,
                      const QString& metricsPort) {
  TunnelFlip flip;
  auto config = buildTunnelConfig(username, token, localPort, metricsPort, on);
  if (on) {
    if (!config) {
      flip.errorMessage = config.error();
      return flip;
    }
    GlueService::clearLastError();
    if (!succeeded(GlueService::tunnelSetConfig(*config))) {
      flip.errorMessage = lastErrorOr("Failed to save config.");
      return flip;
    }
    GlueService::clearLastError();
    if (succeeded(GlueService::tunnelStart())) {
      flip.enabled = true;
    } else {
      // Stored disabled, so a later launch does not retry it; the start's error is kept by the
      // core across this save, so it is read after it.
      config->enabled = false;
      (void)GlueService::tunnelSetConfig(*config);
      flip.errorMessage = lastErrorOr("Failed to connect.");
    }
  } else {
    // Off is stored whatever the fields hold: with a field left blank the stored configuration is
    // saved again switched off, or the core would start the tunnel again at the next launch.
    if (config) {
      (void)GlueService::tunnelSetConfig(*config);
    } else if (auto stored = GlueService::tunnelGetConfig(); stored && *stored && (*stored)->enabled) {
      GlueService::TunnelConfig off = **stored;
      off.enabled = false;
      (void)GlueService::tunnelSetConfig(off);
    }
    GlueService::clearLastError();
    if (!succeeded(GlueService::tunnelStop())) flip.errorMessage = lastErrorOr("Failed to disconnect.");
  }
  flip.statusRead = true;
  flip.status = currentStatus();
  return flip;
}

QuorvelSectionState::QuorvelSectionState(QObject* parent) : QObject(parent) {
  poll_.setInterval(pollIntervalMs);
  connect(&poll_, &QTimer::timeout, this, &QuorvelSectionState::readStatus);
}

void QuorvelSectionState::setUsername(const QString& v) {
  if (v == username_) return;
  username_ = v;
  emit changed();
}

void QuorvelSectionState::setTunnelToken(const QString& v) {
  if (v == tunnelToken_) return;
  tunnelToken_ = v;
  emit changed();
}

void QuorvelSectionState::setLocalPort(const QString& v) {
  if (v == localPort_) return;
  localPort_ = v;
  emit changed();
}

QString QuorvelSectionState::statusError() const {
  if (!status_) return {};
  if (status_->errorMessage) return QString::fromStdString(*status_->errorMessage);
  // While it starts, what cloudflared last complained of (an edge refusing it, a retry) says why it
  // is not connected yet.
  if (status_->state == "starting" && status_->lastError) return QString::fromStdString(*status_->lastError);
  return {};
}

QString QuorvelSectionState::relayAddress() const {
  if (!status_ || !status_->username || status_->username->empty() || statusText() != u"Connected") return {};
  return QString::fromStdString(*status_->username) + u'.' + QLatin1String(relayDomain);
}

void QuorvelSectionState::appear() {
  statusOut_ = true;
  runOffThreadFor(
      this, [] { return std::pair(GlueService::tunnelGetConfig(), currentStatus()); },
      [this](auto read) {
        auto& [config, status] = read;
        if (config && *config) {
          const auto& c = **config;
          username_ = QString::fromStdString(c.username);
          tunnelToken_ = QString::fromStdString(c.tunnelToken);
          localPort_ = QString::number(c.localPort);
          metricsPort_ = QString::number(c.metricsPort);
          enabled_ = c.enabled;
        }
        status_ = status;
        statusOut_ = false;
        emit changed();
      });
  poll_.start();
}

void QuorvelSectionState::disappear() { poll_.stop(); }

void QuorvelSectionState::readStatus() {
  if (statusOut_) return;
  statusOut_ = true;
  runOffThreadFor(this, [] { return currentStatus(); }, [this](auto status) {
    status_ = status;
    statusOut_ = false;
    emit changed();
  });
}

void QuorvelSectionState::toggle(bool on) {
  if (isFlipping_) return;
  isFlipping_ = true;
  emit changed();
  runOffThreadFor(
      this,
      [on, user = username_, token = tunnelToken_, port = localPort_, metrics = metricsPort_] {
        return flipTunnel(on, user, token, port, metrics);
      },
      [this](TunnelFlip flip) {
        isFlipping_ = false;
        enabled_ = flip.enabled;
        errorMessage_ = flip.errorMessage;
        if (flip.statusRead) status_ = flip.status;
        emit changed();
      });
}

}  // namespace kivo::attic
