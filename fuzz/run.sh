#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# all of them at once.
#
#   fuzz/run.sh [SECONDS]        each fuzzer runs SECONDS (default 60)
#
# Environment:
#   IIF_FUZZ_BUILD_DIR  build folder (default: build-fuzz in the repository)
#   IIF_FUZZ_TARGETS    which fuzzers (default: "bitmap iif png round_trip")
#   IIF_FUZZ_FORK       worker processes per fuzzer (default 1: no fork mode)
#   IIF_FUZZ_OUT        folder that keeps the new corpus entries, findings and
#                       logs (default: a temporary folder, removed at the end
#                       unless something was found)
#
# The committed corpus (corpus/ and regressions/) is only read. Exit status 0
# when no fuzzer found anything; 1 on any crash, leak, timeout, memory limit
# or sanitizer report, each finding's bytes printed in hex; 2 when the
# arguments are wrong or the build fails.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || (( seconds < 1 )) || (( $# > 1 )); then
  echo "usage: fuzz/run.sh [SECONDS]" >&2
  exit 2
fi
targets=${IIF_FUZZ_TARGETS:-bitmap iif png round_trip}
fork=${IIF_FUZZ_FORK:-1}
build=${IIF_FUZZ_BUILD_DIR:-$root/build-fuzz}

cxx=""
for candidate in clang++ clang++-14; do
  if command -v "$candidate" >/dev/null; then cxx=$(command -v "$candidate"); break; fi
done
if [[ -z $cxx ]]; then
  echo "fuzz/run.sh: clang++ not found (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  exit 2
fi

echo "== building the fuzzers with $cxx in $build"
jobs=$(nproc 2>/dev/null || echo 2)
mkdir -p "$build"
# Ninja, as every other build here (a fresh machine has no make); a folder
# configured earlier with another generator is configured anew.
if [[ -f $build/CMakeCache.txt ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DIIF_BUILD_FUZZERS=ON -DIIF_WERROR=ON -DIIF_BUILD_TESTS=OFF -DIIF_BUILD_APP=OFF -DIIF_BUILD_BENCH=OFF >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 2
fi
build_targets=()
for t in $targets; do build_targets+=("fuzz_$t"); done
if ! cmake --build "$build" --target "${build_targets[@]}" -j "$jobs"; then
  exit 2
fi

if [[ -n ${IIF_FUZZ_OUT:-} ]]; then
  out=$IIF_FUZZ_OUT
  mkdir -p "$out"
  keep=1
else
  out=$(mktemp -d "${TMPDIR:-/tmp}/iif-fuzz.XXXXXX")
  keep=0
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== running ${targets// /, } for $seconds s each (output in $out)"
pids=()
# Each fuzzer leads a process group of its own, which holds its fork
# workers; an interrupted run ends them all.
stop() {
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  exit 130
}
trap stop INT TERM
for t in $targets; do
  mkdir -p "$out/$t/corpus" "$out/$t/findings"
  args=(-max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=30 -max_len=8192
        -print_final_stats=1 -artifact_prefix="$out/$t/findings/")
  [[ -f $here/$t.dict ]] && args+=(-dict="$here/$t.dict")
  (( fork > 1 )) && args+=(-fork="$fork")
  inputs=("$out/$t/corpus" "$here/corpus/$t")
  [[ -d $here/regressions/$t ]] && inputs+=("$here/regressions/$t")
  setsid "$build/fuzz/fuzz_$t" "${args[@]}" "${inputs[@]}" >"$out/$t/log" 2>&1 &
  pids+=($!)
done

failed=0
i=0
for t in $targets; do
  status=0
  wait "${pids[$i]}" || status=$?
  i=$((i + 1))
  log="$out/$t/log"
  # A finding ends libFuzzer with a nonzero status; a sanitizer report that
  # somehow did not is caught by its own words.
  if (( status != 0 )) || grep -qE '^(==[0-9]+==ERROR|SUMMARY: |.*runtime error: )' "$log" ||
     compgen -G "$out/$t/findings/*" >/dev/null; then
    failed=1
    echo "== fuzz_$t FAILED (exit status $status); the end of its log:"
    tail -n 60 "$log"
    for finding in "$out/$t/findings"/*; do
      [[ -f $finding ]] || continue
      echo "-- finding $(basename "$finding") ($(wc -c <"$finding") bytes), in hex:"
      od -An -v -tx1 "$finding" | tr -d ' \n' | fold -w 128
      echo
    done
    echo "-- reproduce: $build/fuzz/fuzz_$t FILE; keep it: copy it into fuzz/regressions/$t/"
  else
    # The last status line: "#RUNS DONE cov: ..." or, with fork, "#RUNS: cov: ...".
    last=$(grep -E '^#[0-9]+:?[[:space:]].*cov:' "$log" | tail -1 || true)
    runs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
    figures=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9/a-zA-Z]+' <<<"$last" || true)
    echo "== fuzz_$t passed: $seconds s, ${runs:-?} runs, ${figures:-no status line}"
  fi
done

if (( failed )); then
  echo "== findings and logs kept in $out"
  exit 1
fi
(( keep )) || rm -rf "$out"
echo "== no findings"
