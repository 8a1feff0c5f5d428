#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan) and runs them.
#
#   scripts/fuzz.sh smoke [seconds]           every target briefly over its seed
#                                             corpus (CI; 10 s each by default)
#   scripts/fuzz.sh campaign SECONDS [names]  a longer run of the named targets
#                                             (all when none), FUZZ_JOBS at a time;
#                                             with FUZZ_RUNS a target stops after
#                                             that many inputs
#
# A campaign keeps its growing corpus in build/fuzz/corpus/<name> (seeded
# from fuzz/corpus/<name>); whatever it finds lands in
# build/fuzz/findings/<name>/ and makes the script fail. A finding is a
# crash, a sanitizer report, a leak, an input over 10 s or an allocation over
# 2 GB; the parsers' documented refusals are not. Mend it, then add the input
# to fuzz/corpus/<name>/ so the smoke run keeps it found.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-smoke}
seconds=${2:-10}
shift $(($# > 2 ? 2 : $#)) || true

build=build/fuzz
if [ -z "${FUZZ_NO_BUILD:-}" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSO_SANITIZE=ON \
    -DTAMSO_FUZZ=ON -DTAMSO_TESTS=OFF -DTAMSO_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}"
fi

names=("$@")
if ((${#names[@]} == 0)); then
  for source in fuzz/*.cpp; do names+=("$(basename "$source" .cpp)"); done
fi

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0:${ASAN_OPTIONS:-}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The fuzzer's own limits turn hangs and huge allocations into findings.
limits=(-timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2048 -print_final_stats=1)

run_one() {
  local name=$1 time=$2 corpus=$3
  local findings=$build/findings/$name log=$build/logs/$mode/$name.log
  mkdir -p "$findings" "$build/logs/$mode" "$corpus"
  local options=()
  [ -f "fuzz/dict/$name.dict" ] && options=(-dict="fuzz/dict/$name.dict")
  [ -n "${FUZZ_RUNS:-}" ] && options+=(-runs="$FUZZ_RUNS")
  local status=0 start=$SECONDS
  "$build/bin/fuzz_$name" "${limits[@]}" "${options[@]}" -max_total_time="$time" \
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

failed=0
case "$mode" in
  smoke)
    # The seeds are read, not grown: a scratch corpus per run.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    passed=0 found=0
    for name in "${names[@]}"; do
      if run_one "$name" "$seconds" "$scratch/$name"; then passed=$((passed + 1)); else found=$((found + 1)); fi
    done
    echo "fuzz: $passed passed, $found failed"
    ((found == 0)) || failed=1
    ;;
  campaign)
    jobs=${FUZZ_JOBS:-1}
    for name in "${names[@]}"; do
      while (($(jobs -rp | wc -l) >= jobs)); do wait -n || failed=1; done
      run_one "$name" "$seconds" "$build/corpus/$name" &
    done
    while (($(jobs -rp | wc -l) > 0)); do wait -n || failed=1; done
    ;;
  *)
    echo "usage: $0 smoke [seconds] | campaign SECONDS [target...]" >&2
    exit 2
    ;;
esac
exit "$failed"
