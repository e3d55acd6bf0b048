#!/usr/bin/env bash
# Sanitizer and fuzzing stage of continuous integration, each in its own build
# tree next to the ordinary one:
#   1. the library and every test with AddressSanitizer and
#      UndefinedBehaviorSanitizer (no recovery: the first report fails the
#      test), then the whole test suite under them;
#   2. the concurrency tests (eight threads calling the entry points, eight
#      threads with a model handle each) and the re-entrancy test (calls
#      nested in progress callbacks, four threads) under ThreadSanitizer;
#   3. the libFuzzer targets (one per entry point, lcd_dynamics_progress in
#      the target of lcd_dynamics; fuzz/fuzz_*.cpp), built
#      with clang, each run in turn for a bounded time (NORVANE_FUZZ_SECONDS,
#      default 45: eight targets in about six minutes) by
#      NORVANE_FUZZ_WORKERS (default 4) worker processes sharing one corpus, from the committed seeds; a crash, a sanitizer
#      report, a timeout or running out of memory fails the stage. The
#      executions done and the rate per worker are printed.
# Every stage runs even if an earlier one failed; the script fails at the end
# if any did.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs=2
fuzz_seconds="${NORVANE_FUZZ_SECONDS:-45}"
fuzz_workers="${NORVANE_FUZZ_WORKERS:-4}"

bash "$root/scripts/setup.sh" || exit 1

failed=()
summary=()
# Each banner closes the stage before it: its wall time goes to the summary.
stage=""
stage_start=$SECONDS
banner() {
  if [ -n "$stage" ]; then timings+=("$(( SECONDS - stage_start )) s  $stage"); fi
  stage="$*"
  stage_start=$SECONDS
  printf '\n==== %s\n' "$*"
}
timings=()

# ---- 1. AddressSanitizer + UndefinedBehaviorSanitizer, whole suite ---------
banner "AddressSanitizer + UndefinedBehaviorSanitizer: library and every test"
asan_dir="$root/build-asan"
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
if cmake -S "$root" -B "$asan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_TESTS=ON \
      -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
      -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" >/dev/null &&
   cmake --build "$asan_dir" -j"$jobs"; then
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # Compiled tests, with leak detection.
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
     ctest --test-dir "$asan_dir" --output-on-failure -j"$jobs" -LE 'python|docs'; then
    summary+=("address/undefined sanitizers: compiled tests passed")
  else
    failed+=("compiled tests under address/undefined sanitizers")
  fi
  # Python hosts (the Python tests, and the manual's examples, which run
  # Python and C hosts from a shell) load the instrumented library: the
  # sanitizer runtime has to be loaded first, with the C++ runtime right
  # after it (the runtime binds its exception-throw interceptor when it
  # starts, in an interpreter that has not loaded libstdc++ yet: a library
  # call that throws and catches inside, as the equilibrium paths do when a
  # solve is refused, would abort otherwise), and the interpreter's own
  # allocations at exit are not the library's leaks.
  if LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
     ctest --test-dir "$asan_dir" --output-on-failure -j"$jobs" -L 'python|docs'; then
    summary+=("address/undefined sanitizers: Python tests and the manual's examples passed")
  else
    failed+=("Python tests under address/undefined sanitizers")
  fi
  unset UBSAN_OPTIONS
else
  failed+=("address/undefined sanitizer build")
fi

# ---- 2. ThreadSanitizer, concurrent calls ------------------------------------
banner "ThreadSanitizer: concurrent calls of the entry points and of model handles"
tsan_dir="$root/build-tsan"
tsan="-fsanitize=thread -fno-omit-frame-pointer"
if cmake -S "$root" -B "$tsan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_TESTS=ON \
      -DCMAKE_C_FLAGS="$tsan" -DCMAKE_CXX_FLAGS="$tsan" \
      -DCMAKE_EXE_LINKER_FLAGS="$tsan" -DCMAKE_SHARED_LINKER_FLAGS="$tsan" >/dev/null &&
   cmake --build "$tsan_dir" -j"$jobs" --target concurrency concurrency_model \
     concurrency_branch reentrant_progress_test; then
  for test in concurrency concurrency_model concurrency_branch; do
    if out=$(TSAN_OPTIONS=halt_on_error=1 "$tsan_dir/tests/$test" 2>&1); then
      echo "$out"
      summary+=("thread sanitizer: $(tail -n 1 <<<"$out")")
    else
      echo "$out"
      failed+=("$test test under thread sanitizer")
    fi
  done
  # Calls nested in progress callbacks, on several threads at once.
  if out=$(TSAN_OPTIONS=halt_on_error=1 "$tsan_dir/tests/reentrant_progress_test" 2>&1); then
    summary+=("thread sanitizer: $(grep -c '^\[       OK \]' <<<"$out") re-entrancy tests passed")
  else
    echo "$out"
    failed+=("re-entrancy test under thread sanitizer")
  fi
else
  failed+=("thread sanitizer build")
fi

# ---- 3. libFuzzer targets ------------------------------------------------------
targets=()
for source in "$root"/fuzz/fuzz_*.cpp; do
  name="$(basename "$source" .cpp)"
  targets+=("${name#fuzz_}")
done
banner "libFuzzer: ${fuzz_seconds} s per target with ${fuzz_workers} workers (${targets[*]})"
fuzz_dir="$root/build-fuzz"
build_targets=()
for target in "${targets[@]}"; do build_targets+=("fuzz_$target"); done
if CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DNORVANE_TESTS=OFF -DNORVANE_FUZZ=ON >/dev/null &&
   cmake --build "$fuzz_dir" -j"$jobs" --target "${build_targets[@]}"; then
  for target in "${targets[@]}"; do
    work="$fuzz_dir/corpus-$target"
    artifacts="$fuzz_dir/artifacts-$target/"
    mkdir -p "$work" "$artifacts"
    log="$fuzz_dir/fuzz_$target.log"
    # New inputs go to the first directory; the committed seeds are only read.
    # Fork mode runs the workers as child processes that share that corpus;
    # timeouts and memory exhaustion count as faults, as crashes do.
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$fuzz_dir/fuzz/fuzz_$target" -fork="$fuzz_workers" -ignore_timeouts=0 -ignore_ooms=0 \
      -max_total_time="$fuzz_seconds" -max_len=1024 -timeout=60 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts" "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1
    rc=$?
    # The parent's progress lines (#N: cov: ...) count the executions of all
    # workers; a failing worker's own log follows them.
    runs=$(grep -Eo '^#[0-9]+:' "$log" | tail -n 1 | tr -d '#:')
    rate=$(( ${runs:-0} / fuzz_seconds / fuzz_workers ))
    if [ "$rc" -eq 0 ]; then
      line="fuzz_$target: ${runs:-0} executions in ${fuzz_seconds} s by ${fuzz_workers} workers (${rate}/s per worker), no fault"
      summary+=("$line")
      echo "$line"
    else
      grep -E 'ERROR|SUMMARY|host check failed|Test unit written|crash|timeout' "$log" | head -n 20
      echo "fuzz_$target: fault after ${runs:-?} executions; log $log, reproducer in $artifacts"
      failed+=("fuzz_$target (reproducer in $artifacts)")
    fi
  done
else
  failed+=("fuzz build")
fi

banner "Sanitizer stage summary"
for line in "${timings[@]}"; do echo "  time  $line"; done
for line in "${summary[@]}"; do echo "  ok    $line"; done
if [ ${#failed[@]} -gt 0 ]; then
  for line in "${failed[@]}"; do echo "  FAIL  $line"; done
  exit 1
fi
echo "  all sanitizer and fuzzing stages passed"
