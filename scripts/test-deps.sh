#!/usr/bin/env bash
# Test peers from the npm registry (pinned in testing/npm/package.json), installed once into
# testing/npm/node_modules.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
npm_dir="$root/testing/npm"
[ -f "$npm_dir/package.json" ] || exit 0
if [ ! -f "$npm_dir/node_modules/.kivo-installed" ] || [ "$npm_dir/package.json" -nt "$npm_dir/node_modules/.kivo-installed" ]; then
  (cd "$npm_dir" && npm install --no-audit --no-fund --loglevel=error)
  touch "$npm_dir/node_modules/.kivo-installed"
fi
