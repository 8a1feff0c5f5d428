#!/usr/bin/env bash
# Runs the libFuzzer targets of build/asan, the build the tests use too
# (scripts/build-asan.sh: clang, ASan and UBSan, the libraries instrumented
# for libFuzzer); the fuzz targets are built first unless FUZZ_NO_BUILD is set.
#
#   scripts/fuzz.sh smoke [seconds]           every target briefly over its seed
#                                             corpus (CI; 10 s each by default),
#                                             FUZZ_JOBS at a time (every core)
#   scripts/fuzz.sh campaign SECONDS [names]  a longer run of the named targets
#                                             (all when none), FUZZ_JOBS at a
#                                             time (one); with FUZZ_RUNS a
#                                             target stops after that many inputs
#
# A campaign keeps its growing corpus in build/asan/fuzz/corpus/<name> (seeded
# from fuzz/corpus/<name>); whatever a run finds lands in
# build/asan/fuzz/findings/<name>/ and makes the script fail. A finding is a
# crash, a sanitizer report, a leak, an input over 10 s or an allocation over
# 2 GB; the parsers' documented refusals are not. Mend it, then add the input
# to fuzz/corpus/<name>/ so the smoke run keeps it found.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-smoke}
seconds=${2:-10}
shift $(($# > 2 ? 2 : $#)) || true

bin=build/asan/bin
out=build/asan/fuzz
[ -n "${FUZZ_NO_BUILD:-}" ] || scripts/build-asan.sh --target fuzz_targets

names=("$@")
if ((${#names[@]} == 0)); then
  for source in fuzz/*.cpp; do names+=("$(basename "$source" .cpp)"); done
fi

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0:${ASAN_OPTIONS:-}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The fuzzer's own limits turn hangs and huge allocations into findings.
# Newly covered functions are not named: symbolizing each one (many in an
# unoptimised build) would take most of a short run.
limits=(-timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2048 -print_final_stats=1 -print_funcs=0)

run_one() {
  local name=$1 time=$2 corpus=$3
  local findings=$out/findings/$name log=$out/logs/$mode/$name.log
  mkdir -p "$findings" "$out/logs/$mode" "$corpus"
  local options=()
  [ -f "fuzz/dict/$name.dict" ] && options=(-dict="fuzz/dict/$name.dict")
  [ -n "${FUZZ_RUNS:-}" ] && options+=(-runs="$FUZZ_RUNS")
  local status=0 start=$SECONDS
  "$bin/fuzz_$name" "${limits[@]}" "${options[@]}" -max_total_time="$time" \
    -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  local runs
  runs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  if ((status)); then
    echo "fuzz_$name: FINDING after $runs inputs (see $log and $findings/)"
    tail -n 40 "$log" | grep -aE 'ERROR|SUMMARY|#[0-9]+ 0x|artifact' | head -n 12
    return 1
  fi
  echo "fuzz_$name: $runs inputs in $((SECONDS - start)) s, no finding"
}

# Runs every named target, `at_once` at a time, each with its corpus in
# `$1/<name>`, and counts what passed and what found something.
passed=0 found=0
run_all() {
  local root=$1 at_once=$2 name pid status
  declare -A running=()
  reap() {
    status=0
    wait -n -p pid "${!running[@]}" || status=$?
    unset "running[$pid]"
    if ((status)); then found=$((found + 1)); else passed=$((passed + 1)); fi
  }
  for name in "${names[@]}"; do
    while ((${#running[@]} >= at_once)); do reap; done
    run_one "$name" "$seconds" "$root/$name" &
    running[$!]=1
  done
  while ((${#running[@]})); do reap; done
  echo "fuzz: $passed passed, $found found something"
}

case "$mode" in
  smoke)
    # The seeds are read, not grown: a scratch corpus per run.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    run_all "$scratch" "${FUZZ_JOBS:-$(nproc)}"
    ;;
  campaign)
    run_all "$out/corpus" "${FUZZ_JOBS:-1}"
    ;;
  *)
    echo "usage: $0 smoke [seconds] | campaign SECONDS [target...]" >&2
    exit 2
    ;;
esac
((found == 0))
