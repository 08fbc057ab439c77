#!/usr/bin/env bash
# Runs libFuzzer targets for a bounded time each.
#
#   fuzz/run.sh <build dir> <seconds per target> <target>...
#
# Each target starts from fuzz/corpus/<target> (kept in git: seeds and the inputs of fixed
# findings, which the normal test suite replays) and grows a working corpus under
# <build dir>/corpus/<target>. A crash, hang, leak or sanitizer report leaves its input under
# <build dir>/artifacts/<target>/; copy it into fuzz/corpus/<target>/ once it is fixed.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$1
SECONDS_EACH=$2
shift 2

failed=()
for t in "$@"; do
  bin="$BUILD_DIR/fuzz/fuzz_$t"
  [ -x "$bin" ] || { echo "fuzz: $bin is missing" >&2; failed+=("$t"); continue; }
  work="$BUILD_DIR/corpus/$t"
  artifacts="$BUILD_DIR/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  echo "fuzz: $t for ${SECONDS_EACH}s"
  # -timeout: one input running longer than this counts as a hang. The body limit of the
  # server bounds what any reader sees; smaller inputs find the same faults much faster.
  if ! "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$artifacts/" -print_final_stats=1 "${dict[@]}" \
      "$work" "fuzz/corpus/$t" >"$BUILD_DIR/fuzz-$t.log" 2>&1; then
    failed+=("$t")
    echo "fuzz: $t FAILED; see $BUILD_DIR/fuzz-$t.log and $artifacts/" >&2
    grep -E '^==[0-9]+==ERROR|runtime error|invariant broken|SUMMARY' "$BUILD_DIR/fuzz-$t.log" | head -5 >&2
  else
    grep -E '^stat::number_of_executed_units|^Done' "$BUILD_DIR/fuzz-$t.log" | tr '\n' ' '
    echo
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in: ${failed[*]}" >&2
  exit 1
fi
