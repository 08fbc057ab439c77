#!/usr/bin/env bash
# `make lint`: clang-tidy-16 over the C++ of internal/ and cmd/ (configured without the precompiled
# header, in its own build directory), the layer check, eslint over web/app, and the formats
# (clang-format-16 to .clang-format, prettier to web/app/.prettierrc.json). To fix a format:
# clang-format-16 -i FILE, or (cd web/app && node_modules/.bin/prettier --write .).
set -euo pipefail
LINT_DIR=${1:-build-lint}
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

python3 scripts/check-layers.py

# Configure only: compile_commands.json is all clang-tidy needs. The generated sources (the
# embedded assets) are not linted.
cmake -S . -B "$LINT_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t sources < <(git ls-files 'internal/*.cpp' 'cmd/*.cpp')
# clang 16 names C++23 "c++2b", and libstdc++ 12 offers <expected> only when __cpp_concepts
# announces C++20 concepts in full (as in fuzz/fuzz.cmake); the compiler's own warnings are g++'s
# business (-Werror in the build).
status=0
printf '%s\n' "${sources[@]}" |
  xargs -P "$jobs" -n 4 clang-tidy-16 -p "$LINT_DIR" --quiet --extra-arg=-std=c++2b --extra-arg=-Wno-everything \
    --extra-arg=-D__cpp_concepts=202002L \
    >"$LINT_DIR/tidy.log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || grep -q -E ': (error|warning):' "$LINT_DIR/tidy.log"; then
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter=' \
    "$LINT_DIR/tidy.log" || true
  echo "lint: clang-tidy found the above" >&2
  exit 1
fi

(cd web/app && node_modules/.bin/eslint --max-warnings 0 .)

git ls-files 'internal/*.cpp' 'internal/*.h' 'cmd/*.cpp' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'fuzz/*.h' \
  'bench/*.cpp' | xargs -P "$jobs" -n 16 clang-format-16 --dry-run -Werror
(cd web/app && node_modules/.bin/prettier --check .)
