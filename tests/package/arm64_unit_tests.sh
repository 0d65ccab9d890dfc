#!/usr/bin/env bash
# The unit tests of an arm64 test build (BUILD_TESTING=ON, cross-built),
# each test program under qemu-user, several at a time.
#   arm64_unit_tests.sh BUILD_FOLDER
# The end-to-end programs (e2e_*) start the built arm64 programs; so do the
# few unit tests excluded below. Without a kernel handler that starts arm64
# programs under qemu (binfmt_misc), those starts fail, and so they are left
# out; with one, everything runs.
set -euo pipefail
tests=$(cd "$1/tests" && pwd)
log=$1/arm64-unit-tests
rm -rf "$log"
mkdir -p "$log"

exclude=""
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
  # Start arm64 programs: the sample maker, the cmd stand-in.
  exclude="SampleMaker.ProgramWritesSeriesAndRejectsBadValues:ExecCmd.*:SendData.CallOrderAndTextsOnBothProfiles"
  # qemu-user starts a child as a fork, not a vfork, so posix_spawn cannot
  # hand an exec failure back to the caller: the child exits with 127.
  exclude+=":Process.SignalCwdEnvAndStartFailure"
  echo "arm64_unit_tests: no binfmt handler for arm64: leaving out $exclude and the e2e programs"
fi

programs=()
for t in "$tests"/*_tests; do
  name=$(basename "$t")
  if [ -n "$exclude" ] && [[ $name == e2e_* ]]; then continue; fi
  programs+=("$name")
done
[ ${#programs[@]} -gt 0 ] || { echo "arm64_unit_tests: no test program in $tests" >&2; exit 1; }
filter="*"
[ -z "$exclude" ] || filter="-$exclude"

export tests log filter
printf '%s\n' "${programs[@]}" | xargs -P "$(nproc)" -I{} bash -c '
  cd "$tests"
  if qemu-aarch64-static "./{}" --gtest_brief=1 "--gtest_filter=$filter" > "$log/{}.log" 2>&1; then
    echo "arm64_unit_tests: {}: $(grep -o "[0-9]* tests\? from [0-9]* test suites\? ran" "$log/{}.log" | tail -1)"
  else
    echo "arm64_unit_tests: {} FAILED:" >&2
    cat "$log/{}.log" >&2
    exit 255
  fi'
