# Sourced by script/test and script/stress, from the top of the tree: one Xvfb
# for the tests that need a display, the builds, and the ctest runs added up
# into the "N passed, N failed" line of report_total.

jobs=$(nproc)
ctest_jobs=$jobs  # how many tests run_ctest runs at once
total_passed=0
total_failed=0

# One Xvfb serves every test that needs a display; the caller stops it with
# stop_display when it ends.
xvfb_pid=""
start_display() {
  if [[ -n "${DISPLAY:-}" ]] || ! command -v Xvfb >/dev/null; then
    return
  fi
  local display_file
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s "$display_file" ]] && break
    sleep 0.1
  done
  export DISPLAY=":$(head -n 1 "$display_file")"
  rm -f "$display_file"
}
stop_display() { if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null; fi; }

# configure_and_build <build dir> <cmake args...>
configure_and_build() {
  local dir=$1
  shift
  echo "== configure and build $dir"
  mkdir -p "$(dirname "$dir")"
  cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1 \
    && cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1 && return 0
  echo "   build failed; see $dir.configure.log and $dir.build.log"
  tail -n 40 "$dir.build.log" 2>/dev/null || tail -n 40 "$dir.configure.log"
  total_failed=$((total_failed + 1))
  return 1
}

# The g++ build of everything and the clang ThreadSanitizer build of what the
# threaded suites need, configured alike wherever they are built.
build_gcc() {
  configure_and_build build/gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
}
build_tsan() {
  configure_and_build build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQV_TSAN=ON -DQV_BENCH=OFF
}

# run_tsan_suites <name>: the threaded suites of the ThreadSanitizer build.
run_tsan_suites() {
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest "$1" build/tsan -L threaded
}

# run_ctest <name> <build dir> <ctest args...>: runs and adds up the results.
run_ctest() {
  local name=$1 dir=$2
  shift 2
  echo "== $name"
  local log="$dir.$name.log"
  (cd "$dir" && ctest -j"$ctest_jobs" --output-on-failure "$@") >"$log" 2>&1
  local status=$?
  local summary
  summary=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [[ -z "$summary" ]]; then
    if grep -q 'No tests were found' "$log"; then
      echo "   no tests"
      return
    fi
    cat "$log"
    total_failed=$((total_failed + 1))
    return
  fi
  local failed out_of
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  out_of=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
  if ((status != 0 || failed != 0)); then
    sed -n '/The following tests FAILED/,$p' "$log"
    grep -E '^\[  FAILED  \]|Failure$|ERROR: |runtime error' "$log" | head -n 40
    ((failed == 0)) && failed=1
  fi
  echo "   $summary"
  total_passed=$((total_passed + out_of - failed))
  total_failed=$((total_failed + failed))
}

# The last line of a run; the status is non-zero when anything failed.
report_total() {
  echo "$total_passed passed, $total_failed failed"
  ((total_failed == 0))
}
