#!/usr/bin/env bash
# The compiler and runtime that `make fuzz` needs beyond the normal build: clang 16 with its
# libFuzzer and sanitizer runtimes. (clang 14 cannot compile the code: its libstdc++ <expected>
# needs a newer language level.) Idempotent: does nothing when both are installed.
set -euo pipefail
PKGS=(clang-16 libclang-rt-16-dev)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
