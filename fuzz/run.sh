#!/usr/bin/env bash
# Runs every fuzz target for a while, each on its own corpus in fuzz/build/corpus/<target>
# (seeded from fuzz/seeds/<target>); crash inputs land in fuzz/build/crashes/<target>.
#   fuzz/run.sh [SECONDS]     seconds per target (default 180)
#   fuzz/run.sh --smoke       20 seconds in all, for CI
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${1:-180}"
[ "$seconds" = --smoke ] && seconds=5
"$here/build.sh"
status=0
for target in "$here"/build/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  corpus="$here/build/corpus/$name"
  crashes="$here/build/crashes/$name"
  mkdir -p "$corpus" "$crashes"
  before=$(find "$corpus" -type f | wc -l)
  started=$SECONDS
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$corpus" "$here/seeds/$name" >"$here/build/$name.log" 2>&1; then
    echo "$name: FAILED, see $here/build/$name.log and $crashes" >&2
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$here/build/$name.log" | tail -1)
  echo "$name: $((SECONDS - started)) s, ${runs:-?} runs, corpus $before -> $(find "$corpus" -type f | wc -l) files"
done
exit "$status"
