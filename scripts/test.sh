#!/usr/bin/env bash
set -euo pipefail
BUILD_DIR=${1:-build}
cd "$(dirname "$0")/.."
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
