#include "Services/Updates/LiveChannelUpdaterDelegate.h"

#include "Environment/AppSingleton.h"

namespace kivo {

LiveChannelUpdaterDelegate* LiveChannelUpdaterDelegate::shared() {
  static LiveChannelUpdaterDelegate* const delegate = adoptAppSingleton(new LiveChannelUpdaterDelegate());
  return delegate;
}

void LiveChannelUpdaterDelegate::set(bool ready, std::function<void()> install) {
  const bool changed = ready != ready_ || bool(install) != bool(install_);
  ready_ = ready;
  install_ = std::move(install);
  if (changed) emit readyChanged();
}

void LiveChannelUpdaterDelegate::updateWillInstallOnQuit(std::function<void()> install) { set(true, std::move(install)); }

void LiveChannelUpdaterDelegate::willRelaunch() { set(false, nullptr); }

bool LiveChannelUpdaterDelegate::runImmediateInstallHandler() {
  std::function<void()> install = install_;
  set(false, nullptr);
  if (!install) return false;
  install();
  return true;
}

}  // namespace kivo
