#!/usr/bin/env bash
# Builds the fuzz targets and runs them on their seed corpora.
#   scripts/fuzz.sh --smoke            every target for a few seconds (CI)
#   scripts/fuzz.sh TARGET [ARGS...]   one target (settings, npz, stats,
#                                      manifest, archive, detect, letters) with
#                                      libFuzzer's own arguments
# New inputs go to a scratch corpus under build/fuzz/, never into the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)
TARGETS=(settings npz stats manifest archive detect letters)
# The smoke run is the same every time: a fixed seed and a fixed number of
# inputs per target (a few seconds each), so CI never fails on luck.
declare -A SMOKE_RUNS=([settings]=5000 [npz]=20000 [stats]=3000 [manifest]=50000 [archive]=15000 [detect]=600 [letters]=1500)
declare -A MAX_LEN=([settings]=4096 [npz]=40000 [stats]=4096 [manifest]=4096 [archive]=4096 [detect]=40000 [letters]=40000)

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

run() {
  local t=$1
  shift
  local work=build/fuzz/runs/$t
  mkdir -p "$work/corpus" "$work/artifacts"
  # The readers write their files to a scratch folder; a memory-backed one
  # keeps the runs fast.
  # One folder a run, removed after it, so that what the targets leave there
  # never piles up.
  local base=/dev/shm
  [[ -d $base && -w $base ]] || base=${TMPDIR:-/tmp}
  local tmp rc=0
  tmp=$(mktemp -d "${FUZZ_TMPDIR:-$base}/tarnwick-fuzz-run.XXXXXX")
  TMPDIR=$tmp build/fuzz/bin/fuzz_$t -max_len="${MAX_LEN[$t]}" -timeout=30 \
    -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "tests/fuzz/corpus/$t" || rc=$?
  rm -rf "$tmp"
  return "$rc"
}

if [[ "${1:-}" == "--smoke" ]]; then
  for t in "${TARGETS[@]}"; do
    log=build/fuzz/runs/$t.log
    mkdir -p build/fuzz/runs
    if ! run "$t" -seed=1 -runs="${SMOKE_RUNS[$t]}" -max_total_time=60 -print_final_stats=1 >"$log" 2>&1; then
      tail -n 60 "$log" >&2
      echo "fuzz: $t failed; the input is in build/fuzz/runs/$t/artifacts/" >&2
      exit 1
    fi
    echo "fuzz: $t: $(grep -m1 '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs, nothing found" >&2
  done
  exit 0
fi

t=${1:?usage: scripts/fuzz.sh --smoke | TARGET [libFuzzer arguments]}
shift
run "$t" "$@"
