#!/usr/bin/env bash
# The install into a temporary prefix (KIVO_NO_BUILD=1: the tree is built already): the programs,
# the desktop entry, the icon, the file type and the shipped data land there; the installed `kivo`
# and `kivo-host`, found on PATH, start on a fresh data root and stop cleanly on SIGTERM; the
# uninstall then leaves no file of the install and keeps the user's data.
# usage: install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source="$1" build="$2"
. "$source/scripts/tests/lib.sh"
fresh_environment "$work"
prefix="$work/prefix"
out="$work/out"

# A folder of the user's own the install also puts a file in: it is there before and stays after.
mkdir -p "$prefix/share/applications"
KIVO_NO_BUILD=1 KIVO_BUILD_DIR="$build" PREFIX="$prefix" bash "$source/scripts/install.sh" >"$out" 2>&1 ||
  { cat "$out" >&2; fail "install.sh failed"; }
# A second install over the first names the same files and folders.
cp "$prefix/share/kivo/install_manifest.txt" "$work/first_manifest"
KIVO_NO_BUILD=1 KIVO_BUILD_DIR="$build" PREFIX="$prefix" bash "$source/scripts/install.sh" >"$out" 2>&1 ||
  { cat "$out" >&2; fail "the second install.sh failed"; }
diff "$work/first_manifest" "$prefix/share/kivo/install_manifest.txt" || fail "a second install changed the manifest"

for file in bin/kivo bin/kivo-host share/applications/kivo.desktop share/icons/hicolor/scalable/apps/kivo.svg \
  share/mime/packages/kivo-snapshot.xml share/kivo/install_manifest.txt; do
  [[ -f "$prefix/$file" ]] || fail "no $file in the prefix"
done
[[ -x "$prefix/bin/kivo" && -x "$prefix/bin/kivo-host" ]] || fail "the programs are not executable"
for profile in "$source"/ambrel/profiles/*/; do
  name="$(basename "$profile")"
  diff -r "$profile" "$prefix/share/kivo/profiles/$name" >/dev/null || fail "profile $name not installed whole"
done
if [[ -d "$source/data" ]]; then
  diff -r "$source/data" "$prefix/share/kivo" -x install_manifest.txt -x profiles >/dev/null ||
    fail "the shipped data is not installed whole"
fi
# The menu's entry starts the installed program by name, with the files it is given.
desktop-file-validate "$prefix/share/applications/kivo.desktop" || fail "the desktop entry does not validate"
grep -qxF "Exec=kivo %F" "$prefix/share/applications/kivo.desktop" || fail "the entry does not start kivo"
grep -qxF "Icon=kivo" "$prefix/share/applications/kivo.desktop" || fail "the entry names no icon"
# Every library is found, and none from the build folder.
for program in kivo kivo-host; do
  ! ldd "$prefix/bin/$program" | grep -q "not found" || fail "$program misses a library: $(ldd "$prefix/bin/$program")"
  ! readelf -d "$prefix/bin/$program" | grep -E "RPATH|RUNPATH" | grep -qF "$build" || fail "$program looks into the build folder"
done
# The desktop's databases are refreshed: the file type is known and the entry opens it.
[[ -f "$prefix/share/mime/application/x-kivo-snapshot.xml" && -f "$prefix/share/mime/mime.cache" ]] ||
  fail "the MIME database was not refreshed"
grep -qF "application/x-kivo-snapshot=kivo.desktop" "$prefix/share/applications/mimeinfo.cache" ||
  fail "the desktop database was not refreshed"
# Every file the manifest lists is in the prefix, and every file of the prefix is in the manifest
# but the databases built from them (share/mime outside packages/, mimeinfo.cache).
databases() {
  awk -v m="$prefix/share/mime/" -v c="$prefix/share/applications/mimeinfo.cache" \
    '(index($0, m) == 1 && index($0, m "packages") != 1) || $0 == c { next } { print }'
}
diff <(grep -v '/$' "$prefix/share/kivo/install_manifest.txt" | sort) <(find "$prefix" -type f | databases | sort) ||
  fail "the manifest and the prefix's files differ"
# Every folder the manifest names the install made: all of the prefix's but the user's own.
diff <(grep '/$' "$prefix/share/kivo/install_manifest.txt" | sed 's#/$##' | sort) \
  <(find "$prefix" -mindepth 1 -type d | grep -vxF -e "$prefix/share" -e "$prefix/share/applications" | databases | sort) ||
  fail "the manifest's folders are not those the install made"

# The installed programs, as a shell finds them.
export PATH="$prefix/bin:$PATH"
start "$out" env QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software kivo
wait_for_line "$out" "[Kivo] Main window shown"
grep -qF "[Kivo] Glue initialized successfully at $KIVO_DATA_ROOT" "$out" || fail "the installed app did not take KIVO_DATA_ROOT"
stop_cleanly "$out"
start "$out" kivo-host
wait_for_line "$out" "ready (first run: no)"
stop_cleanly "$out"

# The uninstall: nothing of the install is left, the user's data is.
PREFIX="$prefix" bash "$source/scripts/uninstall.sh" >"$out" 2>&1 || { cat "$out" >&2; fail "uninstall.sh failed"; }
# Only the user's own folders are left, empty as they were.
left="$(find "$prefix" -mindepth 1 | sort)"
[[ "$left" == "$prefix/share"$'\n'"$prefix/share/applications" ]] || fail "left behind: $left"
[[ ! -e "$prefix/share/kivo" ]] || fail "share/kivo is left behind"
[[ -f "$KIVO_DATA_ROOT/kivo.db" && -f "$KIVO_DATA_ROOT/config.json" ]] || fail "the uninstall touched the data root"
# Nothing more to remove: a second uninstall says so and fails.
! PREFIX="$prefix" bash "$source/scripts/uninstall.sh" >"$out" 2>&1 || fail "a second uninstall succeeded"
grep -qF "nothing installed under $prefix" "$out" || fail "a second uninstall said: $(cat "$out")"

# A prefix whose share/ links to a folder of the user's with an empty applications/: the install
# goes through the link, and the uninstall leaves the user's folders as they were.
linked="$work/linked"
mkdir -p "$linked" "$work/users_share/applications"
ln -s "$work/users_share" "$linked/share"
KIVO_NO_BUILD=1 KIVO_BUILD_DIR="$build" PREFIX="$linked" bash "$source/scripts/install.sh" >"$out" 2>&1 ||
  { cat "$out" >&2; fail "install.sh into a prefix with a linked share failed"; }
[[ -f "$work/users_share/applications/kivo.desktop" ]] || fail "the install did not go through the linked share"
PREFIX="$linked" bash "$source/scripts/uninstall.sh" >"$out" 2>&1 || { cat "$out" >&2; fail "uninstall.sh of the linked prefix failed"; }
left="$(find "$linked" "$work/users_share" | sort)"
expected="$(printf '%s\n' "$linked" "$linked/share" "$work/users_share" "$work/users_share/applications" | sort)"
[[ "$left" == "$expected" ]] || fail "the linked prefix after the uninstall: $left"
echo "ok: install"
