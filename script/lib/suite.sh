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

source script/lib/launcher.sh

# configure <build dir> <cmake args...>: also asks CMake's file API for the
# code model that script/lib/changed_suites.py reads.
configure() {
  local dir=$1
  shift
  echo "== configure and build $dir"
  mkdir -p "$dir/.cmake/api/v1/query"
  touch "$dir/.cmake/api/v1/query/codemodel-v2"
  cmake -S . -B "$dir" "${launcher_args[@]}" "$@" >"$dir.configure.log" 2>&1 && return 0
  echo "   configuring failed; see $dir.configure.log"
  tail -n 40 "$dir.configure.log"
  total_failed=$((total_failed + 1))
  return 1
}

# build <build dir> [cmake --build args...]
build() {
  local dir=$1
  shift
  cmake --build "$dir" -j"$jobs" "$@" >"$dir.build.log" 2>&1 && return 0
  echo "   build failed; see $dir.build.log"
  tail -n 40 "$dir.build.log"
  total_failed=$((total_failed + 1))
  return 1
}

# build_targets <build dir> <target>...: the targets and what they need, in
# one parallel make. With the Makefile generator, cmake --build --target
# builds a list one target after another (the top Makefile is .NOTPARALLEL),
# so the targets' own goals in CMakeFiles/Makefile2, where the dependencies
# between targets are, are made together instead.
build_targets() {
  local dir=$1 targets goals
  shift
  mapfile -t targets < <(printf '%s\n' "$@" | sort -u)
  mapfile -t goals < <(awk 'NR == FNR { wanted[$0] = 1; next }
    $2 ~ /\/rule$/ && (substr($1, 1, length($1) - 1) in wanted) { sub(/\/rule$/, "/all", $2); print $2 }' \
    <(printf '%s\n' "${targets[@]}") "$dir/CMakeFiles/Makefile2")
  if ((${#goals[@]} != ${#targets[@]})); then
    build "$dir" --target "${targets[@]}"
    return
  fi
  make -C "$dir" -f CMakeFiles/Makefile2 -j"$jobs" "${goals[@]}" >"$dir.build.log" 2>&1 && return 0
  echo "   build failed; see $dir.build.log"
  tail -n 40 "$dir.build.log"
  total_failed=$((total_failed + 1))
  return 1
}

# configure_and_build <build dir> <cmake args...>
configure_and_build() {
  local dir=$1
  shift
  configure "$dir" "$@" && build "$dir"
}

# The sanitizer builds run the suites that what changed since this commit can
# reach (script/lib/changed_suites.py); empty runs them all. script/test sets
# it from script/sanitizer-baseline, the commit of the last whole run.
sanitizer_since=""
whole_set=true

# build_chosen <build dir> <selection>...: after configure, builds everything
# when the whole set runs, else the programs of the suites each selection (a
# label, or !label for the suites without it) chooses there.
build_chosen() {
  local dir=$1 selection status targets=()
  shift
  whole_set=true
  if [[ -n "$sanitizer_since" ]]; then
    whole_set=false
    for selection in "$@"; do
      python3 script/lib/changed_suites.py "$dir" "$sanitizer_since" \
        --label "$selection" --out "$(chosen_prefix "$dir" "$selection")" | sed 's/^/   /'
      status=${PIPESTATUS[0]}
      if ((status == 3)); then
        whole_set=true
        break
      elif ((status != 0)); then
        echo "   choosing the suites failed"
        total_failed=$((total_failed + 1))
        return 1
      fi
      mapfile -t -O "${#targets[@]}" targets <"$(chosen_prefix "$dir" "$selection").targets"
    done
  fi
  if $whole_set; then
    build "$dir"
  elif ((${#targets[@]} > 0)); then
    build_targets "$dir" "${targets[@]}"
  fi
}
chosen_prefix() { echo "$PWD/$1.chosen-${2/!/not-}"; }

# selection_args <build dir> <selection>: the ctest arguments that pick the
# selection's suites, one per line (read them with mapfile).
selection_args() {
  local dir=$1 selection=$2
  if ! $whole_set; then
    printf '%s\n' -I "$(chosen_prefix "$dir" "$selection").tests"
  elif [[ "$selection" == !* ]]; then
    printf '%s\n' -LE "${selection#!}"
  else
    printf '%s\n' -L "$selection"
  fi
}

# The g++ build of everything and the clang ThreadSanitizer build of what the
# threaded suites need, configured alike wherever they are built.
build_gcc() {
  configure_and_build build/gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
}
configure_tsan() {
  configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQV_TSAN=ON -DQV_BENCH=OFF
}
build_tsan() { configure_tsan && build build/tsan; }

# run_tsan_suites <name> [ctest args...]: suites of the ThreadSanitizer build,
# by default those labelled threaded.
run_tsan_suites() {
  local name=$1
  shift
  (($# > 0)) || set -- -L threaded
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest "$name" build/tsan "$@"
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
    grep -E '^\[  FAILED  \]|Failure$|ERROR: |WARNING: ThreadSanitizer|SUMMARY: |runtime error' "$log" | head -n 40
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
