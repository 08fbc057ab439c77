#!/usr/bin/env bash
set -euo pipefail
BUILD_DIR=${1:-build}
cd "$(dirname "$0")/.."
cd cmd/app && exec "../../$BUILD_DIR/bin/app"
