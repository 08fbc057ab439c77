#!/usr/bin/env bash
# The compiler and runtime that `make fuzz` needs beyond the normal build: clang 16 with its
# libFuzzer and sanitizer runtimes. (clang 14 cannot compile the code: its libstdc++ <expected>
# needs a newer language level.) Idempotent: does nothing when both are installed.
set -euo pipefail
exec bash "$(dirname "$0")/../scripts/ensure-packages.sh" clang-16 libclang-rt-16-dev
