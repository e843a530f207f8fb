#!/usr/bin/env bash
# Builds three configurations and runs the tests in each:
#   build/release  the normal build: every test;
#   build/asan     address and undefined-behaviour sanitizers: every test;
#   build/tsan     thread sanitizer: the tests of the folders whose code runs on the
#                  workers (platform, pbt, features, models) and the default road
#                  (DefaultRoad_test: training, model folder and segmentation with one
#                  and with four workers).
# Any thread-sanitizer report fails the run.
#
# The test runs leave most cores idle for long stretches, so each one runs in the
# background beside the builds that follow it, its output kept in a log under build/
# and shown when it is collected; the longest run, the default road under the thread
# sanitizer, is built and started first. The run ends with status 1 when any of them
# failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure_packages.sh cmake ninja-build g++ libgtest-dev libgmock-dev libfreeimage-dev nettle-dev \
  python3 python3-numpy python3-scipy python3-nibabel python3-pil libtiff-tools rsync strace
jobs=$(nproc)
# A run that stops early (a build error) leaves no test run behind.
trap 'kill $(jobs -p) 2> /dev/null || true' EXIT

# configure <config> <address sanitizer ON/OFF> <thread sanitizer ON/OFF>
configure() {
  echo "=== $1 build ==="
  cmake -S . -B "build/$1" -G Ninja -DSEGMENTER_SANITIZE="$2" -DSEGMENTER_SANITIZE_THREAD="$3" \
    -DSEGMENTER_TESTS=ON > /dev/null
}

# build <config> <what> [target...]: builds (everything, or the targets) and says how long
# it took.
build() {
  local config=$1 what=$2 start=$SECONDS
  shift 2
  cmake --build "build/$config" -j "$jobs" ${1:+--target "$@"}
  echo "=== $config build ($what): $((SECONDS - start)) s ==="
}

# start <name> <command...>: runs the command in the background, output in build/<name>.log.
declare -A running
start() {
  local name=$1
  shift
  "$@" > "build/$name.log" 2>&1 &
  running[$name]=$!
}
# finish <name>: waits for a build started above and shows its output; a failed build ends
# the run.
finish() {
  local name=$1 status=0
  wait "${running[$name]}" || status=$?
  cat "build/$name.log"
  [ "$status" -eq 0 ] || exit 1
}
# collect <name>: waits for a run started above and shows its output; notes a failure.
failed=()
collect() {
  local name=$1 status=0
  wait "${running[$name]}" || status=$?
  echo "=== $name ==="
  cat "build/$name.log"
  [ "$status" -eq 0 ] || failed+=("$name")
}

# The default road takes minutes on one core under the thread sanitizer: it is built
# first (the libraries and the program, and a test program of that test alone) and runs
# beside everything else, from the build folder as ctest runs it. The normal build goes on
# beside the road's build, whose last steps wait on one another and leave cores idle.
# A report ends the process that made it with status 66 (the segmenter runs of the tests
# included) and leaves a file tsan-report.<pid> behind, so that a report no test noticed
# still fails the run.
configure tsan OFF ON
configure release OFF OFF
start release-build build release everything
tsan_reports=$PWD/build/tsan/tsan-report
rm -f "$tsan_reports".*
tsan_options="TSAN_OPTIONS=halt_on_error=1 exitcode=66 log_path=$tsan_reports"
build tsan "the default road" segmenter default_road_tests
start tsan-road env "$tsan_options" bash -c 'cd build/tsan && exec tests/app/default_road_tests --gtest_filter="DefaultRoad.*"'

finish release-build
start release-tests ctest --test-dir build/release --output-on-failure -j "$jobs"

# Only the test programs of the tests below.
build tsan "test programs" platform_tests pbt_tests features_tests models_tests
start tsan-tests env "$tsan_options" ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L '^(platform|pbt|features|models)$'

configure asan ON OFF
# What the tests need: the programs and their helpers, not the benchmarks.
build asan "test programs" test_programs
start asan-tests ctest --test-dir build/asan --output-on-failure -j "$jobs"

collect release-tests
collect tsan-tests
collect tsan-road
# A filter that matches no test would pass without running anything.
grep -q '^\[  PASSED  \] 1 test' build/tsan-road.log || failed+=("tsan-road (no test ran)")
if compgen -G "$tsan_reports.*" > /dev/null; then
  echo "=== thread-sanitizer reports ==="
  cat "$tsan_reports".*
  failed+=("thread-sanitizer reports")
fi
collect asan-tests
trap - EXIT
if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "all tests passed ($SECONDS s)"
