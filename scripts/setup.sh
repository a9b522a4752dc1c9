#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages; idempotent.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev
  libsqlite3-dev libboost1.81-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
  liblmdb-dev libicu-dev libre2-dev libhowardhinnant-date-dev libarchive-dev
  uuid-dev zlib1g-dev libcli11-dev libnng-dev libgumbo-dev libtomlplusplus-dev
  libyaml-cpp-dev libsecret-1-dev libargon2-dev argon2 libmd4c-dev
  libfreetype-dev libfontconfig-dev libcairo2-dev
  # The fonts the tests draw with, and only these (testing/fonts/fonts.conf names their files): the
  # golden pictures are made with them, whatever other fonts a machine has.
  fonts-dejavu-core fonts-dejavu-extra fonts-noto-color-emoji
  python3 python3-jinja2 python3-networkx nodejs curl tzdata jq
  dbus-daemon gnome-keyring
  # The Secret Service tests also run against KeePassXC (its Secret Service integration, offscreen).
  keepassxc
  qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev qt6-qpa-plugins
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-dialogs
  qml6-module-qtquick-shapes qml6-module-qtqml-workerscript qml6-module-qttest libqt6quicktest6
  qml6-module-qt-labs-folderlistmodel
  # md4c's own HTML renderer: the baseline of the Markdown benchmark.
  libmd4c-html0-dev
  # The audio inputs offered for voice input (QMediaDevices).
  qt6-multimedia-dev
  # The desktop app on a Wayland session without X (the run command starts it there).
  qt6-wayland
  # The desktop's own file chooser for the app's file and folder dialogs: Qt's GTK theme (taken on
  # GTK desktops) and its desktop portal theme (taken where xdg-desktop-portal and a file chooser
  # behind it, such as xdg-desktop-portal-gtk, are installed). Optional at run time: without them
  # the dialogs are Qt's own.
  qt6-gtk-platformtheme qt6-xdgdesktopportal-platformtheme
  # The run command's test starts the app on a virtual X display (and looks for its window) and on
  # a headless Wayland compositor; the install's test checks the desktop entry.
  xvfb x11-utils weston desktop-file-utils
  # The end-to-end tests press the desktop's own keys (Ctrl+Q) on that display.
  xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
# npm may come from the registry itself rather than from Debian; only install Debian's when absent.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
