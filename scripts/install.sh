#!/usr/bin/env bash
# Builds Kivo and installs it under PREFIX (default /usr/local): the desktop app `kivo`, the headless
# host `kivo-host`, the desktop entry, the icon, the snapshot file type and the shipped data
# (share/kivo). KIVO_NO_BUILD=1 installs what an earlier build left. The list of installed files is
# kept in PREFIX/share/kivo/install_manifest.txt, for scripts/uninstall.sh. Packagers call
# `cmake --install build --prefix ...` themselves (DESTDIR works there).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KIVO_BUILD_DIR:-$root/build}"
prefix="${PREFIX:-/usr/local}"
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"

if [[ -z "${KIVO_NO_BUILD:-}" ]]; then
  bash "$root/scripts/setup.sh"
  bash "$root/scripts/build.sh"
fi
# The folders there before the install, so that the manifest can name (ending in "/") the ones the
# install makes and the uninstall can take those away again once they are empty. Links are followed
# (a linked share/ holds the user's own folders, which the install reaches through the link); a
# folder find cannot read is still listed, only not its inside, where no install can write either.
before="$(mktemp)"
trap 'rm -f "$before"' EXIT
{ find -L "$prefix" -type d 2>/dev/null || true; } | sort >"$before"
cmake --install "$build" --prefix "$prefix"
# cmake writes its list into the build folder, where the next install (of another prefix) replaces
# it: the prefix keeps its own, itself included.
manifest="$prefix/share/kivo/install_manifest.txt"
mkdir -p "$(dirname "$manifest")"
made="$(while IFS= read -r file; do
  dir="$(dirname "$file")"
  while [[ "$dir" == "$prefix"/* ]]; do
    echo "$dir"
    dir="$(dirname "$dir")"
  done
done < <(cat "$build/install_manifest.txt"; echo; echo "$manifest") | sort -u | comm -23 - "$before" | sed 's#$#/#')"
# A folder an earlier install made stays named after an install over it.
{
  cat "$build/install_manifest.txt"
  echo
  echo "$manifest"
  echo "$made"
  [[ -f "$manifest" ]] && grep '/$' "$manifest" || true
} | grep -v '^$' | sort -u >"$manifest.tmp"
mv "$manifest.tmp" "$manifest"
echo "kivo: installed under $prefix (kivo, kivo-host); remove with PREFIX=$prefix bash scripts/uninstall.sh"
# Optional at run time: the desktop's own file chooser in the app's dialogs (otherwise Qt's own).
echo "kivo: for the desktop's own file dialogs: qt6-gtk-platformtheme (GTK desktops), or"
echo "      qt6-xdgdesktopportal-platformtheme with xdg-desktop-portal and xdg-desktop-portal-gtk"
