#!/usr/bin/env bash
# Takes a screenshot of the API description page of a running server with headless Chromium,
# to look at what a person sees. Not part of `make test`.
#
#   tests/screenshot_docs.sh [PORT] [OUTPUT.png]
#
# PORT defaults to APP_PORT from the repository's .env, OUTPUT to build/screenshots/docs.png.
set -euo pipefail
cd "$(dirname "$0")/.."

port="${1:-}"
if [ -z "$port" ] && [ -f .env ]; then
  port="$(sed -n 's/^[[:space:]]*APP_PORT[[:space:]]*=[[:space:]]*//p' .env | tail -n 1 | tr -d '"'"'"' \r')"
fi
port="${port:-8080}"
out="${2:-build/screenshots/docs.png}"
mkdir -p "$(dirname "$out")"

if ! command -v chromium >/dev/null 2>&1; then
  bash scripts/install-deps.sh --with-chromium
fi

url="http://127.0.0.1:${port}/docs/index.html"
if ! (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null; then
  echo "nothing listens on 127.0.0.1:${port}; start the server first (make run)" >&2
  exit 1
fi

profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --user-data-dir="$profile"
       --hide-scrollbars --virtual-time-budget=10000
       --screenshot="$(realpath -m "$out")" --window-size=1280,2000)
# Chromium's sandbox refuses to run as root.
[ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
chromium "${flags[@]}" "$url" 2>/dev/null
echo "$out"
