#!/usr/bin/env bash
# Vorlane as a subproject: a project that takes the source tree in with
# add_subdirectory builds and runs a program against the static library, and
# gets neither Vorlane's tests nor a build type it did not ask for.
#   subproject_test.sh SOURCE_DIR
set -euo pipefail
source=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$source/tests/package/subproject" -B "$work/build" -G Ninja -DVORLANE_SOURCE="$source" >"$work/log" 2>&1 ||
  { cat "$work/log"; exit 1; }
cmake --build "$work/build" --target round_trip >>"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
"$work/build/round_trip"
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$work/build/CMakeCache.txt")
[ -z "$type" ] || { echo "the including project got the build type '$type'"; exit 1; }
tests=$(ctest --test-dir "$work/build" -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 0 ] || { echo "the including project got $tests of Vorlane's tests"; exit 1; }
echo "subproject: built and ran round_trip; no build type, no tests taken over"
