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
# The desktop reads file types and the programs that open them from databases built out of the
# installed files: without a refresh *.kivo files do not open with Kivo. The databases belong to
# every package of the prefix, so they are not in the manifest; the uninstall refreshes them again.
refresh_desktop_databases() {
  if command -v update-mime-database >/dev/null; then
    update-mime-database "$prefix/share/mime"
  else
    echo "kivo: update-mime-database not found (package shared-mime-info): *.kivo files are not known as snapshots yet" >&2
  fi
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database "$prefix/share/applications"
  else
    echo "kivo: update-desktop-database not found (package desktop-file-utils): snapshots do not open with Kivo yet" >&2
  fi
}
refresh_desktop_databases
echo "kivo: installed under $prefix (kivo, kivo-host); remove with PREFIX=$prefix bash scripts/uninstall.sh"
# Optional at run time: the desktop's own file chooser in the app's dialogs (otherwise Qt's own).
echo "kivo: for the desktop's own file dialogs: qt6-gtk-platformtheme (GTK desktops), or"
echo "      qt6-xdgdesktopportal-platformtheme with xdg-desktop-portal and xdg-desktop-portal-gtk"
