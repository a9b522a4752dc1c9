/*
 * Keeps the ready flag and the install handler, which change together in set, and derives the feed
 * address from the configured one and the live updates setting.
 */
#include "Services/Updates/LiveChannelUpdaterDelegate.h"

#include "Attic/SettingsStorage.h"
#include "Environment/AppSingleton.h"
#include "Services/Updates/UpdateConfig.h"

namespace kivo {

LiveChannelUpdaterDelegate* LiveChannelUpdaterDelegate::shared() {
  static LiveChannelUpdaterDelegate* const delegate = adoptAppSingleton(new LiveChannelUpdaterDelegate());
  return delegate;
}

QString LiveChannelUpdaterDelegate::feedForChannel(const QString& configuredFeed, bool live) {
  QString feed = configuredFeed;
  if (live) feed.replace(QStringLiteral("/stable/"), QStringLiteral("/live/"));
  return feed;
}

QString LiveChannelUpdaterDelegate::activeFeedURL() {
  return feedForChannel(UpdateConfig::current().feedURL, SettingsStorage::shared()->liveUpdates());
}

void LiveChannelUpdaterDelegate::set(bool ready, std::function<void()> install) {
  // Functions cannot be compared, so only the handler's presence counts: replacing one handler
  // with another emits no signal.
  const bool changed = ready != ready_ || bool(install) != bool(install_);
  ready_ = ready;
  install_ = std::move(install);
  if (changed) emit readyChanged();
}

void LiveChannelUpdaterDelegate::updateWillInstallOnQuit(std::function<void()> install) { set(true, std::move(install)); }

void LiveChannelUpdaterDelegate::willRelaunch() { set(false, nullptr); }

bool LiveChannelUpdaterDelegate::runImmediateInstallHandler() {
  // Copied first because set drops the member. The state is already cleared when the handler runs,
  // so a repeated call returns false and does not install twice.
  std::function<void()> install = install_;
  set(false, nullptr);
  if (!install) return false;
  install();
  return true;
}

}  // namespace kivo
