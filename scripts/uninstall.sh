#!/usr/bin/env bash
# Removes what scripts/install.sh put under PREFIX (default /usr/local): the files its manifest
# lists, then the folders of share/kivo left empty. The user's data (the data root, ~/Kivo unless
# KIVO_DATA_ROOT says, and the caches) is never in the manifest and stays.
set -euo pipefail
prefix="${PREFIX:-/usr/local}"
[[ -d "$prefix" ]] || { echo "kivo: no folder $prefix" >&2; exit 1; }
prefix="$(cd "$prefix" && pwd)"
manifest="$prefix/share/kivo/install_manifest.txt"
[[ -f "$manifest" ]] || { echo "kivo: nothing installed under $prefix (no $manifest)" >&2; exit 1; }

# Only files inside the prefix: a manifest that names anything else was not written by the install.
while IFS= read -r file; do
  [[ -z "$file" ]] && continue
  case "$file" in
  */../* | */./*) echo "kivo: $manifest names $file, not a plain path; nothing removed" >&2; exit 1 ;;
  "$prefix"/*) ;;
  *) echo "kivo: $manifest names $file, outside $prefix; nothing removed" >&2; exit 1 ;;
  esac
done <"$manifest"
while IFS= read -r file; do
  [[ -z "$file" || "$file" == "$manifest" || "$file" == */ ]] && continue
  rm -f -- "$file"
done <"$manifest"
# The databases the install refreshed are built again without Kivo's files; where no other
# package's file is left they go (they are made from those files alone).
mime="$prefix/share/mime" apps="$prefix/share/applications"
if [[ -d "$mime" ]]; then
  if compgen -G "$mime/packages/*.xml" >/dev/null; then
    if command -v update-mime-database >/dev/null; then update-mime-database "$mime"; fi
  elif grep -qxF "$mime/" "$manifest"; then
    find "$mime" -mindepth 1 -maxdepth 1 ! -name packages -exec rm -rf -- {} +
  fi
fi
if [[ -d "$apps" ]]; then
  if compgen -G "$apps/*.desktop" >/dev/null; then
    if command -v update-desktop-database >/dev/null; then update-desktop-database "$apps"; fi
  else
    rm -f -- "$apps/mimeinfo.cache"
  fi
fi
# The folders the install made (lines ending in "/"), deepest first, each only when it is empty.
dirs="$(grep '/$' "$manifest" | sort -r || true)"
rm -f -- "$manifest"
find "$prefix/share/kivo" -depth -type d -empty -delete 2>/dev/null || true
while IFS= read -r dir; do
  [[ -n "$dir" ]] && rmdir -- "$dir" 2>/dev/null || true
done <<<"$dirs"
echo "kivo: removed from $prefix"
