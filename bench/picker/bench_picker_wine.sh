#!/usr/bin/env bash
# A first picker run on Windows (the programs of the Windows build under
# Wine) with the plug-in scripts that the installers wrote, figures on
# stdout:
#  - installed: the scripts as the installers wrote them, so the picker does
#    their appends itself;
#  - changed:   the same scripts with a comment line more, which cmd runs
#    (two script starts a record, each starting json_appender);
#  - floor:     first_run_floor.exe: list, open and read every file, and the
#    appends of the scripts (a header a tag; a trend row and a queue line a
#    file, each flushed), nothing else;
#  - no scripts: the picker without the three scripts (its reading and the
#    marks alone), to show what the appends add.
# TAGS x FILES binary files (256 samples each) for the floor and the installed
# scripts; the changed scripts over SCRIPT_TAGS x SCRIPT_FILES, where the floor
# and the installed scripts are measured again, since a run through cmd
# takes seconds a record under Wine. Runs alternate; median [min .. max] of
# REPEATS. The installed and the changed runs must leave the same bytes:
# checked on the small set.
# Usage: bench/picker/bench_picker_wine.sh [TAGS FILES SCRIPT_TAGS SCRIPT_FILES REPEATS]
#        (default 100 1000 2 25 3). Needs the Windows build (scripts/test-windows):
#        BENCH_WINDOWS_BIN (default build-windows/bin). Its Wine prefix is one
#        of its own (WINEPREFIX, default build-windows/wine-bench), so that
#        the Windows lane, which ends every process of its prefix, can run
#        meanwhile. BENCH_WINDOWS_BASELINE=FOLDER (the bin folder of another
#        Windows build, an older commit) runs its picker beside each run of
#        the whole set, with the installed scripts and without scripts.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
tags=${1:-100} files=${2:-1000} script_tags=${3:-2} script_files=${4:-25} repeats=${5:-3}
bin=${BENCH_WINDOWS_BIN:-$top/build-windows/bin}
baseline=${BENCH_WINDOWS_BASELINE:-}
export WINEPREFIX=${WINEPREFIX:-$top/build-windows/wine-bench}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TRM_PICKER_SETTLE_SECONDS=0
unset DISPLAY WAYLAND_DISPLAY
for f in trm_trend_picker json_appender trm_trend_setup mqtt_installer trm_sample_maker; do
  [ -f "$bin/$f.exe" ] || { echo "bench_picker_wine.sh: no $bin/$f.exe: run scripts/test-windows first" >&2; exit 1; }
done
if [ -n "$baseline" ] && [ ! -f "$baseline/trm_trend_picker.exe" ]; then
  echo "bench_picker_wine.sh: no $baseline/trm_trend_picker.exe (BENCH_WINDOWS_BASELINE)" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-picker-wine.XXXXXX")
wineserver_pid=""
finish() {
  if [ -n "$wineserver_pid" ]; then
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    kill "$wineserver_pid" 2>/dev/null || true
    wait "$wineserver_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
# One server for every run, so that no run pays for starting it. It needs
# the prefix's folder to exist: a new prefix gets it first.
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -f -p &
wineserver_pid=$!
if [ ! -f "$WINEPREFIX/.trend-ready" ]; then
  wine wineboot --init > /dev/null 2>&1
  # The programs need Windows 10; a fresh prefix may claim an older one.
  wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f > /dev/null 2>&1
  touch "$WINEPREFIX/.trend-ready"
fi
wine wineboot < /dev/null > /dev/null 2>&1

winpath() { printf 'Z:%s' "${1//\//\\}"; }
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static -municode -o "$work/first_run_floor.exe" \
  "$top/bench/picker/first_run_floor_win32.cpp"

# data SITE TAGS FILES
data() {
  local site=$1 n=$2 count=$3 t
  for ((t = 0; t < n; t++)); do
    wine "$bin/trm_sample_maker.exe" --kind trm --dir "$(winpath "$site/data/tag$t")" --time 20240101000000 \
      --count "$count" --step 1800 --samples 256 > /dev/null
  done
}

# install FOLDER SITE [changed|none [PICKER]]: PICKER replaces the picker of the build
install() {
  local inst=$1 site=$2 f
  mkdir -p "$inst"
  for f in trm_trend_picker json_appender trm_trend_setup mqtt_installer; do cp "$bin/$f.exe" "$inst/"; done
  if [ -n "${4:-}" ]; then cp "$4" "$inst/trm_trend_picker.exe"; fi
  (cd "$inst" && wine trm_trend_setup.exe && wine mqtt_installer.exe) > "$inst/install.log" 2>&1
  # No forwarder: the closing script would only add a connection attempt.
  rm "$inst/ttrend_pgin_close.cmd"
  printf '%s\r\n' "$(winpath "$site")" > "$inst/trm_trend_win.conf"
  if [ "${3:-}" = none ]; then
    rm "$inst"/ttrend_pgin_csvhdr.cmd "$inst"/ttrend_pgin_json.cmd "$inst"/ttrend_pgin_csvdata.cmd
  fi
  if [ "${3:-}" = changed ]; then
    for f in ttrend_pgin_csvhdr ttrend_pgin_json ttrend_pgin_csvdata; do
      sed -i '1a rem a copy of the site\r' "$inst/$f.cmd"
    done
  fi
}

forget() { # forget INSTALL: a first run again
  rm -rf "$1/control" "$1/picker_index" "$1/trend_waiting" "$1/mqtt_work.json" "$1/picker.out"
  rm -f "$1"/trend/*.csv
}

now() { date +%s%N; }
# run_picker INSTALL: seconds of one picker run
run_picker() {
  forget "$1"
  local t0 t1
  t0=$(now)
  (cd "$1" && wine trm_trend_picker.exe > picker.out 2> picker.err) || { cat "$1/picker.err" >&2; exit 1; }
  t1=$(now)
  python3 -c "import sys; print(f'{(int(sys.argv[2]) - int(sys.argv[1])) / 1e9:.3f}')" "$t0" "$t1"
}
# run_floor SITE INSTALL
run_floor() {
  forget "$2"
  local t0 t1
  t0=$(now)
  wine "$work/first_run_floor.exe" "$(winpath "$1/data")" "$(winpath "$2")" > /dev/null
  t1=$(now)
  python3 -c "import sys; print(f'{(int(sys.argv[2]) - int(sys.argv[1])) / 1e9:.3f}')" "$t0" "$t1"
}
way() { # way INSTALL: which way the run went, from the picker's note in the install folder
  if grep -q "^plug-ins  done by the picker" "$1/picker_plugins.txt"; then echo "picker's own appends"; else echo "scripts run by cmd"; fi
}

same_bytes() { # same_bytes INSTALL OTHER: "yes" when both left the same trend files and work queue
  local same=yes f
  for f in "$1/mqtt_work.json" "$1"/trend/*.csv; do
    cmp -s "$f" "$2/${f#"$1/"}" || same="NO: ${f#"$1/"} differs"
  done
  echo "$same"
}

# figures NAME RECORDS TIMES...: median [min .. max] and ms a record
figures() {
  local name=$1 records=$2
  shift 2
  python3 - "$name" "$records" "$@" <<'PY'
import statistics, sys
name, records, times = sys.argv[1], int(sys.argv[2]), sorted(float(t) for t in sys.argv[3:])
m = statistics.median(times)
print(f"    {name:<34} {m:8.3f} s [{times[0]:.3f} .. {times[-1]:.3f}]  {1000 * m / records:8.3f} ms a record")
PY
}
ratio() { python3 -c "import statistics,sys; a=[float(x) for x in sys.argv[2].split()]; b=[float(x) for x in sys.argv[3].split()]; print(f'    {sys.argv[1]:<34} {statistics.median(a)/statistics.median(b):8.2f}x')" "$@"; }

echo "cores $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
# --- the whole set: floor and installed scripts ---------------------------------
big=$work/big
data "$big/site" "$tags" "$files"
install "$big/installed" "$big/site"
install "$big/floor" "$big/site"
install "$big/none" "$big/site" none
if [ -n "$baseline" ]; then
  install "$big/installed-baseline" "$big/site" "" "$baseline/trm_trend_picker.exe"
  install "$big/none-baseline" "$big/site" none "$baseline/trm_trend_picker.exe"
fi
floor_s="" installed_s="" none_s="" installed_base_s="" none_base_s=""
for ((r = 0; r < repeats; r++)); do
  floor_s+=" $(run_floor "$big/site" "$big/floor")"
  installed_s+=" $(run_picker "$big/installed")"
  none_s+=" $(run_picker "$big/none")"
  if [ -n "$baseline" ]; then
    installed_base_s+=" $(run_picker "$big/installed-baseline")"
    none_base_s+=" $(run_picker "$big/none-baseline")"
  fi
done
records=$((tags * files))
echo "first run under Wine: $tags tags x $files binary files ($records records), $repeats runs each"
echo "  installed scripts: $(way "$big/installed")"
figures "floor (list+open+read, appends)" "$records" $floor_s
figures "installed scripts" "$records" $installed_s
figures "no scripts" "$records" $none_s
ratio "installed / floor (target <= 2x)" "$installed_s" "$floor_s"
if [ -n "$baseline" ]; then
  echo "  baseline picker: $baseline"
  figures "installed scripts, baseline" "$records" $installed_base_s
  figures "no scripts, baseline" "$records" $none_base_s
  ratio "baseline installed / floor" "$installed_base_s" "$floor_s"
  ratio "installed / baseline installed" "$installed_s" "$installed_base_s"
  ratio "no scripts / baseline no scripts" "$none_s" "$none_base_s"
  echo "  same bytes in the trend files and the work queue as the baseline: $(same_bytes "$big/installed" "$big/installed-baseline")"
fi
rm -rf "$big"

# --- the small set: floor, installed and changed scripts -------------------------
small=$work/small
data "$small/site" "$script_tags" "$script_files"
install "$small/installed" "$small/site"
install "$small/changed" "$small/site" changed
install "$small/floor" "$small/site"
floor_s="" installed_s="" changed_s=""
for ((r = 0; r < repeats; r++)); do
  floor_s+=" $(run_floor "$small/site" "$small/floor")"
  installed_s+=" $(run_picker "$small/installed")"
  changed_s+=" $(run_picker "$small/changed")"
done
records=$((script_tags * script_files))
echo "first run under Wine: $script_tags tags x $script_files binary files ($records records), $repeats runs each"
echo "  installed scripts: $(way "$small/installed"); changed scripts: $(way "$small/changed")"
figures "floor (list+open+read, appends)" "$records" $floor_s
figures "installed scripts" "$records" $installed_s
figures "changed scripts" "$records" $changed_s
ratio "installed / floor (target <= 2x)" "$installed_s" "$floor_s"
ratio "changed / floor" "$changed_s" "$floor_s"
ratio "changed / installed" "$changed_s" "$installed_s"
echo "  same bytes in the trend files and the work queue both ways: $(same_bytes "$small/installed" "$small/changed")"
echo "load at end $(cut -d' ' -f1-3 /proc/loadavg)"
