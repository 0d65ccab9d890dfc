#!/usr/bin/env bash
# A packager's configure line, "-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF":
# it configures with GoogleTest made unfindable and no clang asked for, and
# its default build makes the eight programs and nothing of the tests, the
# benchmarks or the fuzz harness.
#   user_build_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
log=$work/configure.log
if ! cmake -S "$src" -B "$work/b" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
     -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$log" 2>&1; then
  cat "$log"
  echo "FAIL: the user configure line fails" >&2
  exit 1
fi
failed=0
if grep -v '^CMAKE_DISABLE_FIND_PACKAGE_GTest:' "$work/b/CMakeCache.txt" | grep -iE '^[^#/]*(gtest|gmock|clang)'; then
  echo "FAIL: the user build's cache names a test dependency (above)" >&2
  failed=1
fi
# The executables that the default target links.
built=$(ninja -C "$work/b" -t commands all | grep -oE ' -o [^ ]+' | awk '{print $2}' | grep -vE '\.(o|a)$' |
        xargs -rn1 basename | sort | tr '\n' ' ')
want="json_appender mqtt_conf_probe mqtt_forwarder mqtt_installer trm_trend_csv_age trm_trend_picker trm_trend_report trm_trend_setup "
if [ "$built" != "$want" ]; then
  echo "FAIL: the default build makes: $built" >&2
  echo "      expected:                $want" >&2
  failed=1
fi
# What "cmake --install" puts into the install folder: the same eight.
installed=$(grep -oE 'FILES "[^"]+"' "$work/b/cmake_install.cmake" | sed 's/^FILES "//; s/"$//' |
            xargs -rn1 basename | sort | tr '\n' ' ')
if [ "$installed" != "$want" ]; then
  echo "FAIL: the install rule installs: $installed" >&2
  failed=1
fi
[ "$failed" -eq 0 ] && echo "the user build configures and makes: $built"
exit "$failed"
