#!/usr/bin/env bash
# The unit tests of an arm64 test build (BUILD_TESTING=ON, cross-built),
# each test program under qemu-user, several at a time.
#   arm64_unit_tests.sh BUILD_FOLDER
# Without a kernel handler that starts arm64 programs under qemu-user
# (binfmt_misc), the programs that the tests start (the eight, the sample
# maker, the cmd stand-in) are each moved to NAME.arm64 and replaced by a
# two-line script that starts it under qemu-aarch64-static. The end-to-end
# test programs (e2e_*) are left out then: they time, trace and signal the
# programs they start, which a wrapper and an emulator change; the unit
# tests run, all but the one below.
set -euo pipefail
root=$(cd "$1" && pwd)
tests=$root/tests
log=$root/arm64-unit-tests
rm -rf "$log"
mkdir -p "$log"

exclude=""
if [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
  while IFS= read -r -d '' exe; do
    if file -b "$exe" | grep -q 'ELF 64-bit LSB .*ARM aarch64'; then
      mv -f "$exe" "$exe.arm64"
      printf '#!/bin/sh\nexec qemu-aarch64-static "$0.arm64" "$@"\n' > "$exe"
      chmod 0755 "$exe"
    fi
  done < <(find "$root/src" "$root/tools" -type f -perm -u+x ! -name '*.arm64' ! -name '*.a' -print0)
  # qemu-user starts a child as a fork, not a vfork, so posix_spawn cannot
  # hand an exec failure back to the caller: the child exits with 127.
  exclude="Process.SignalCwdEnvAndStartFailure"
  echo "arm64_unit_tests: no binfmt handler for arm64: programs started through wrappers; leaving out" \
    "$exclude and the e2e programs"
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
