#!/usr/bin/env bash
# Compiler launcher for batched (unity) sources: `unity_compile.sh <compiler command...>`.
# A batch under kivo_unity/ that does not compile as one unit (two files with file-local names
# that clash) is compiled file by file instead, and the objects are joined into the batch's object
# with `ld -r`; the batch is remembered (<object>.separate) so later builds go straight to that.
# Every other compile runs unchanged.
set -uo pipefail

src="" obj="" dep=""
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    -c) src="${args[i + 1]}" ;;
    -o) obj="${args[i + 1]}" ;;
    -MF) dep="${args[i + 1]}" ;;
  esac
done
if [[ "$src" != */kivo_unity/*.cpp || -z "$obj" ]]; then
  exec "$@"
fi

separate="$obj.separate"
if [[ ! -f "$separate" ]]; then
  errors="$(mktemp)"
  # A clash shows at its first error; no need to parse the rest of the batch. A file-local
  # function left unused in a batch means a call went to another file's overload: compile apart.
  if "$@" -fmax-errors=1 -Werror=unused-function 2>"$errors"; then
    cat "$errors" >&2
    rm -f "$errors"
    exit 0
  fi
  rm -f "$errors"
fi

# File by file. Errors here are real ones and are shown as they are.
src_dir="$(cd "$(dirname "$src")" && pwd)"
parts="$obj.parts"
rm -rf "$parts"
mkdir -p "$parts"
objects=()
n=0
while IFS= read -r line; do
  [[ "$line" =~ ^#include\ \"(.*)\"$ ]] || continue
  member="$src_dir/${BASH_REMATCH[1]}"
  part=()
  for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
      -c) part+=(-c "$member"); ((i++)) ;;
      -o) part+=(-o "$parts/$n.o"); ((i++)) ;;
      -MF) part+=(-MF "$parts/$n.d"); ((i++)) ;;
      *) part+=("${args[i]}") ;;
    esac
  done
  "${part[@]}" || exit 1
  objects+=("$parts/$n.o")
  ((n++))
done <"$src"
ld -r -o "$obj" "${objects[@]}" || exit 1
if [[ -n "$dep" ]]; then
  # One rule for the batch's object, over what every file of it read.
  {
    printf '%s:' "$obj"
    for ((i = 0; i < n; i++)); do
      sed -e 's/\\$//' -e '1s/^[^:]*://' "$parts/$i.d" | tr '\n' ' '
    done
    printf '\n'
  } >"$dep"
fi
touch "$separate"
rm -rf "$parts"
