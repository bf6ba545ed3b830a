#!/usr/bin/env bash
# Builds vlxi and runs every test: the plain build, then under AddressSanitizer +
# UndefinedBehaviorSanitizer, then under ThreadSanitizer, then the fuzzers for a
# bounded time. Stops at the first failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# Most tests wait (on timers, the program in a pseudo-terminal, a browser, a package build that
# runs niced): three run side by side on each core, as every test is made to pass beside eight
# others on two cores; never more than 16 at once.
test_jobs=$((jobs * 3 < 16 ? jobs * 3 : 16))

"$top/scripts/install-deps.sh"

passed=0
suite() {  # name, build dir, extra cmake arguments...
  local name=$1 dir=$2
  shift 2
  echo "=== $name"
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  local log="$dir/ctest.log"
  # A test that fails is run once more before the suite fails: a few timing tests (the timer
  # thread's restarts, the dark end's frame listener) have been seen to miss once on a machine
  # loaded far past its cores, and pass on every rerun; a test that fails twice fails the suite.
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" --timeout 120 --repeat until-pass:2) |
    tee "$log"
  local n
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  passed=$((passed + ${n:-0}))
}

# The browser tests' driver (puppeteer-core, which drives the system's chromium; it fetches no
# browser of its own), exactly as the lock file says.
echo "=== browser driver"
(cd "$top/tests/browser" && npm ci --no-audit --no-fund --loglevel=error)
# The OSC library that the terminal tests send bundles with, likewise.
(cd "$top/tests/osc" && npm ci --no-audit --no-fund --loglevel=error)

suite "tests" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLXI_BROWSER_TESTS=ON
# As root, permissions do not stop a write: the unit tests of refused writes and unreadable
# files skip themselves there, so the unit tests run once more as an ordinary user.
if [[ $(id -u) -eq 0 ]] && id nobody >/dev/null 2>&1; then
  echo "=== unit tests as an ordinary user"
  # A copy of its own, since the checkout may lie where that user cannot go (so the one test
  # that reads the demo show from the checkout stays out).
  scratch=$(mktemp -d)
  chmod 755 "$scratch"
  cp "$top/build/vlxi_unit_tests" "$scratch/"
  (cd "$scratch" && setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
    ./vlxi_unit_tests --gtest_brief=1 --gtest_filter=-*DemoShow*) | tail -n 3
  rm -rf "$scratch"
fi

suite "tests under AddressSanitizer + UndefinedBehaviorSanitizer" "$top/build-asan" \
  -DCMAKE_BUILD_TYPE=Debug -DVLXI_SANITIZE=address,undefined -DVLXI_BENCHMARKS=OFF \
  -DVLXI_BROWSER_TESTS=OFF

# ThreadSanitizer cannot map its shadow memory with the widest address randomisation.
if [[ $(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28) -gt 28 ]]; then
  sysctl -q -w vm.mmap_rnd_bits=28 || true
fi
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  suite "tests under ThreadSanitizer" "$top/build-tsan" \
  -DCMAKE_BUILD_TYPE=Debug -DVLXI_SANITIZE=thread -DVLXI_BENCHMARKS=OFF -DVLXI_BROWSER_TESTS=OFF

echo "=== fuzzing the readers and the remotes' dispatchers"
cmake -S "$top" -B "$top/build-fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLXI_FUZZ=ON -DVLXI_E2E=OFF -DVLXI_BENCHMARKS=OFF \
  -DVLXI_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build "$top/build-fuzz" -j "$jobs" --target fuzzers
# A fuzzer runs on one core and for a fixed time: as many run side by side as there are cores,
# each for its whole time, and the last lines of each (its final stats) are shown after it.
fuzzed=0
fuzz_failed=0
running=()
fuzz_wait() {  # waits for the fuzzers running and shows how each ended
  local entry status
  for entry in "${running[@]}"; do
    status=0
    wait "${entry%%:*}" || status=$?
    if ((status != 0)); then
      echo "$(basename "${entry#*:}" .log) failed (exit $status):"
      tail -n 40 "${entry#*:}"
      fuzz_failed=1
    else
      tail -n 3 "${entry#*:}"
    fi
  done
  running=()
}
for fuzzer in "$top"/build-fuzz/*_fuzz; do
  [[ -f "$fuzzer" && -x "$fuzzer" ]] || continue  # not the corpus directories beside them
  corpus="$top/build-fuzz/corpus-$(basename "$fuzzer")"
  mkdir -p "$corpus"
  dictionary="$top/tests/fuzz/$(basename "$fuzzer").dict"
  options=()
  [[ -f "$dictionary" ]] && options+=("-dict=$dictionary")
  ((${#running[@]} < jobs)) || fuzz_wait
  log="$top/build-fuzz/$(basename "$fuzzer").log"
  "$fuzzer" -max_total_time="${VLXI_FUZZ_SECONDS:-15}" -print_final_stats=1 "${options[@]}" \
    "$corpus" "$top/examples" >"$log" 2>&1 &
  running+=("$!:$log")
  fuzzed=$((fuzzed + 1))
done
fuzz_wait
((fuzz_failed == 0)) || exit 1
echo "fuzzers run: $fuzzed"

echo "total: $passed passed, 0 failed"
