#!/usr/bin/env bash
# Builds the release benchmarks and runs the speed figures of the round's hot
# paths in one go, then prints them side by side:
#   - OCR of a 12-glyph row on a pool, and one read on one thread: the
#     executable against the engine in process;
#   - capture + count + fast read of a 12-tile row against a full store (p50,
#     p99 and the median of each stage);
#   - matching 12 glyphs against 26 x 15 templates, one at a time and in one
#     pass, as a multiple of the streamed limit of the same work;
#   - one glyph against the full store (match only; normalise + match);
#   - detect_sequence on 1920x1080 without a row, with a glyph row, with an
#     outline row, with 200 stones (given the frame, and given a frame context
#     the caller prepares);
#   - screen capture (shared memory and plain requests) on a virtual display.
# Every figure is the median of REPS repetitions. Single-threaded benchmarks
# run pinned to one processor, the capture path (whose image conversions run
# on the image library's threads) to a few, the OCR pool on all of them.
#
# Usage: bash bench/report.sh [--no-build]
#   REPS=3 (repetitions), PRESET=release, ONE_CPU / FEW_CPUS to choose the
#   processors (default: the last one / the last four).
set -euo pipefail
cd "$(dirname "$0")/.."

PRESET=${PRESET:-release}
REPS=${REPS:-3}
BIN=build/$PRESET/bin
NCPU=$(nproc)
ONE_CPU=${ONE_CPU:-$((NCPU - 1))}
if [[ -z "${FEW_CPUS:-}" ]]; then
  if ((NCPU >= 4)); then FEW_CPUS="$((NCPU - 4))-$((NCPU - 1))"; else FEW_CPUS="0-$((NCPU - 1))"; fi
fi

if [[ "${1:-}" != "--no-build" ]]; then
  cmake --preset "$PRESET" >/dev/null
  cmake --build --preset "$PRESET" -j"${JOBS:-5}" \
    --target bench_recognition bench_wave_engine bench_detection platform_capture_bench >/dev/null
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

pin() {  # pin CPUS command...: taskset where it exists
  local cpus=$1
  shift
  if command -v taskset >/dev/null; then taskset -c "$cpus" "$@"; else "$@"; fi
}

run() {  # run NAME CPUS BINARY FILTER [extra args]
  local name=$1 cpus=$2 bin=$3 filter=$4
  shift 4
  echo "running $name ..." >&2
  local cmd=("$BIN/$bin" --benchmark_filter="$filter" --benchmark_repetitions="$REPS"
    --benchmark_report_aggregates_only=true --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@")
  if [[ "$cpus" == all ]]; then "${cmd[@]}" >/dev/null 2>"$out/$name.err" || true
  else pin "$cpus" "${cmd[@]}" >/dev/null 2>"$out/$name.err" || true; fi
}

start=$(date +%s)
run match "$ONE_CPU" bench_recognition 'BM_(Match12FullStore|MatchOnlyFullStore|NormaliseAndMatchFullStore)'
run capture "$FEW_CPUS" bench_wave_engine 'BM_CaptureCountFastRead12Tiles'
run detect "$FEW_CPUS" bench_detection 'BM_DetectSequence1080p(NoRow|GlyphRow|OutlineRow|Stones/stones:200)'
run ocr_one "$ONE_CPU" bench_recognition 'BM_OcrOneRead'
run ocr_pool all bench_recognition 'BM_OcrPool12'
if command -v Xvfb >/dev/null; then
  echo "running capture on a virtual display ..." >&2
  bash scripts/with-display.sh "$BIN/platform_capture_bench" --benchmark_repetitions="$REPS" \
    --benchmark_report_aggregates_only=true --benchmark_out="$out/screen.json" --benchmark_out_format=json \
    >/dev/null 2>"$out/screen.err" || true
fi
took=$(($(date +%s) - start))

python3 - "$out" "$took" "$REPS" <<'EOF'
import json, os, sys

out, took, reps = sys.argv[1], sys.argv[2], sys.argv[3]
res = {}
for f in sorted(os.listdir(out)):
    if not f.endswith(".json"):
        continue
    try:
        data = json.load(open(os.path.join(out, f)))
    except Exception:
        continue
    for b in data.get("benchmarks", []):
        if b.get("aggregate_name", "median") != "median":
            continue
        res[b.get("run_name", b["name"])] = b

UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}

def ms(name, key="real_time"):
    b = res.get(name)
    if not b or key not in b:
        return None
    return b[key] * UNIT.get(b.get("time_unit", "ns"), 1e-6)

def ctr(name, key):
    b = res.get(name)
    return b.get(key) if b else None

def f(x, fmt="{:.2f}"):
    return "-" if x is None else fmt.format(x)

rows = []
def row(what, figure, goal=""):
    rows.append((what, figure, goal))

def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b

pe, pi = ms("BM_OcrPool12/in_process:0/real_time"), ms("BM_OcrPool12/in_process:1/real_time")
row("OCR, 12 glyphs pooled: executable / in process",
    f"{f(pe, '{:.1f}')} ms / {f(pi)} ms -> {f(ratio(pe, pi), '{:.0f}')}x", "in process >= 50x")
pk = "BM_OcrPool12/in_process:1/real_time"
row("  in process: last read starts / slowest read",
    f"{f(ctr(pk, 'last_start_ms'))} ms / {f(ctr(pk, 'slowest_read_ms'))} ms", "")
oe, oi = ms("BM_OcrOneRead/in_process:0/real_time"), ms("BM_OcrOneRead/in_process:1/real_time")
row("OCR, one read, one thread: executable / in process",
    f"{f(oe, '{:.1f}')} ms / {f(oi)} ms -> {f(ratio(oe, oi), '{:.0f}')}x", "")
c = "BM_CaptureCountFastRead12Tiles/iterations:2000"
row("capture + count + fast read, 12 tiles, full store",
    f"p50 {f(ctr(c, 'p50_ms'))} ms, p99 {f(ctr(c, 'p99_ms'))} ms", "p99 <= 1 ms")
row("  stages (medians)",
    f"grab {f(ctr(c, 'grab_ms'), '{:.3f}')}, frame images {f(ctr(c, 'prepare_ms'), '{:.3f}')}, "
    f"count {f(ctr(c, 'count_ms'), '{:.3f}')}, fast read {f(ctr(c, 'read_ms'), '{:.3f}')} ms", "")
m0, m1 = "BM_Match12FullStore/one_pass:0", "BM_Match12FullStore/one_pass:1"
row("match 12 glyphs vs 26 x 15 templates, one at a time",
    f"{f(ms(m0, 'cpu_time'), '{:.3f}')} ms, x_of_limit {f(ctr(m0, 'x_of_limit'))}", "")
row("match 12 glyphs vs 26 x 15 templates, one pass",
    f"{f(ms(m1, 'cpu_time'), '{:.3f}')} ms, x_of_limit {f(ctr(m1, 'x_of_limit'))}", "below one at a time")
row("one glyph vs full store, match only",
    f"{f(ms('BM_MatchOnlyFullStore', 'cpu_time'), '{:.3f}')} ms, x_of_limit {f(ctr('BM_MatchOnlyFullStore', 'x_of_limit'))}", "")
n = "BM_NormaliseAndMatchFullStore"
row("one glyph vs full store, normalise + match",
    f"{f(ms(n, 'cpu_time'), '{:.3f}')} ms, x_of_limit {f(ctr(n, 'x_of_limit'))}, x_of_l1_pair {f(ctr(n, 'x_of_l1_pair'))}", "")
for label, base, goal in [("no row", "BM_DetectSequence1080pNoRow", "<= 15 ms"),
                          ("glyph row", "BM_DetectSequence1080pGlyphRow", ""),
                          ("outline row", "BM_DetectSequence1080pOutlineRow", ""),
                          ("200 stones", "BM_DetectSequence1080pStones/stones:200", "")]:
    row(f"detect_sequence 1080p, {label}: frame / prepared context",
        f"{f(ms(base + '/reuse:0'), '{:.1f}')} / {f(ms(base + '/reuse:1'), '{:.1f}')} ms", goal)
for name in ["BM_Shm_600x120", "BM_GetImage_600x120", "BM_Shm_1920x1080", "BM_GetImage_1920x1080"]:
    if name in res:
        row(f"screen capture {name[3:]}", f"{f(ms(name), '{:.3f}')} ms", "")

w = [max(len(r[i]) for r in rows + [("benchmark", "figure", "goal")]) for i in range(3)]
line = lambda r: "| " + " | ".join(r[i].ljust(w[i]) for i in range(3)) + " |"
print(line(("benchmark", "figure", "goal")))
print("|" + "|".join("-" * (x + 2) for x in w) + "|")
for r in rows:
    print(line(r))
try:
    load = open("/proc/loadavg").read().split()[:3]
except OSError:
    load = ["?"]
print(f"\nmedians of {reps} repetitions; {took} s; load average {' '.join(load)}; {os.cpu_count()} processors")
EOF
for e in "$out"/*.err; do
  if grep -qiE "error|skip" "$e" 2>/dev/null; then
    echo "--- $(basename "$e" .err):" >&2
    grep -iE "error|skip" "$e" | head -5 >&2
  fi
done
