#!/usr/bin/env bash
# flush_order.sh WINE PICKER APPENDER TREND_SETUP MQTT_INSTALLER SAMPLE_MAKER
#
# The order of the flushes on Windows, read from a recorded call log of real
# runs under Wine, as the Linux suite reads it from strace: before the
# picker renames a tag's mark into place, every write to the tag's trend
# file and to the work queue has been flushed. Wine flushes a file
# (FlushFileBuffers) with fsync, which strace records with the file's path;
# the rename of the mark is the server's, so the log marks it by the trace
# line that MoveFileExW writes on entry (WINEDEBUG=+file), in the picker's
# own process before the rename. Three installs:
# - the standard scripts: the picker does their appends itself and flushes
#   every line as it writes it, before the mark;
# - the same scripts with a comment line more: cmd runs them, and
#   json_appender writes every line and flushes it itself, in its own
#   process, before the mark;
# - a CSV data script of a site's own that appends with cmd's ">>": no
#   program of the toolkit writes that row, and the picker flushes it.
set -euo pipefail
if [ $# -ne 6 ]; then
  echo "usage: flush_order.sh WINE PICKER APPENDER TREND_SETUP MQTT_INSTALLER SAMPLE_MAKER" >&2
  exit 2
fi
wine=$1 picker=$2 appender=$3 trend_setup=$4 mqtt_installer=$5 sample_maker=$6
for tool in strace python3; do
  if ! command -v "$tool" > /dev/null; then
    echo "flush_order.sh: $tool is missing: run scripts/test-windows, which installs it" >&2
    exit 1
  fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/flush-order.XXXXXX")
keep() { echo "flush_order.sh: the run is kept in $dir" >&2; }
trap 'status=$?; if [ $status -eq 0 ]; then rm -rf "$dir"; else keep; fi' EXIT

# A path of this side as Wine shows it: on drive Z:, with backslashes.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

install() { # install FOLDER
  local inst=$1
  mkdir -p "$inst"
  cp "$picker" "$inst/trm_trend_picker.exe"
  cp "$appender" "$inst/json_appender.exe"
  cp "$trend_setup" "$inst/trm_trend_setup.exe"
  cp "$mqtt_installer" "$inst/mqtt_installer.exe"
  (cd "$inst" && "$wine" trm_trend_setup.exe && "$wine" mqtt_installer.exe) > "$inst/install.log" 2>&1
  # No forwarder: the closing script would only add a connection attempt.
  rm "$inst/ttrend_pgin_close.cmd"
  mkdir -p "$inst/site/data"
  printf '%s\r\n' "$(winpath "$inst/site")" > "$inst/trm_trend_win.conf"
  for tag in P1 P2; do
    "$wine" "$sample_maker" --kind csv --dir "$(winpath "$inst/site/data/$tag")" --time 20240501120000 \
      --count 2 --step 3600 > /dev/null
  done
}

# trace FOLDER: one picker run in FOLDER, its process tree recorded.
trace() {
  local inst=$1
  (cd "$inst" && WINEDEBUG=+file strace -f -qq -y -s 4096 -o "$inst/calls.log" \
    -e trace=write,pwrite64,writev,pwritev,pwritev2,fsync,fdatasync "$wine" trm_trend_picker.exe > "$inst/picker.out" 2> "$inst/picker.err") || {
    echo "the picker run in $inst failed:" >&2
    cat "$inst/picker.out" "$inst/picker.err" >&2
    return 1
  }
}

install "$dir/standard"
trace "$dir/standard"
install "$dir/appender"
for script in ttrend_pgin_csvhdr ttrend_pgin_json ttrend_pgin_csvdata; do
  sed -i '1a rem a copy of the site\r' "$dir/appender/$script.cmd"
done
trace "$dir/appender"
install "$dir/own"
printf '@echo off\r\necho %%~2>>"trend\\%%~1.csv"\r\n' > "$dir/own/ttrend_pgin_csvdata.cmd"
trace "$dir/own"

python3 - "$dir" <<'PY'
import re, sys

failures = []

def calls_of(path):
    calls = []
    for line in open(path, encoding="utf-8", errors="replace"):
        m = re.match(r"(\d+)\s+(write|pwrite64|writev|pwritev|pwritev2|fsync|fdatasync)\((\d+)<([^>]*)>(.*)", line)
        if m:
            calls.append((int(m.group(1)), m.group(2), m.group(4), line))
    return calls

def check(inst, picker_flushes, picker_writes):
    calls = calls_of(inst + "/calls.log")
    for tag in ("P1", "P2"):
        # The trace line of MoveFileExW whose target is the tag's mark.
        rename = next((i for i, (_, name, _, line) in enumerate(calls)
                       if name == "write" and "MoveFileWithProgressW" in line
                       and re.search(r'L\\"[^"]*control[/\\\\]+' + tag + r'\\"', line)), None)
        if rename is None:
            failures.append(f"{inst}: no rename of the mark of {tag}")
            continue
        picker_pid = calls[rename][0]
        for target in ("/trend/" + tag + ".csv", "/mqtt_work.json"):
            writes = [i for i in range(rename)
                      if calls[i][1] not in ("fsync", "fdatasync") and calls[i][2].endswith(target)]
            if not writes:
                failures.append(f"{inst}: no write to {target} before the mark of {tag}")
                continue
            last = writes[-1]
            by_picker = target in picker_writes
            if (calls[last][0] == picker_pid) != by_picker:
                failures.append(f"{inst}: the last write to {target} before the mark of {tag} was "
                                f"{'not ' if by_picker else ''}the picker's (pid {calls[last][0]})")
            flushes = [i for i in range(last + 1, rename)
                       if calls[i][1] in ("fsync", "fdatasync") and calls[i][2].endswith(target)]
            if not flushes:
                failures.append(f"{inst}: {target} not flushed between its last write and the mark of {tag}:\n"
                                f"  {calls[last][3].strip()[:200]}\n  {calls[rename][3].strip()[:300]}")
                continue
            own = target.startswith("/trend/") and picker_flushes
            who = picker_pid if own else calls[last][0]
            if not any(calls[i][0] == who for i in flushes):
                failures.append(f"{inst}: {target} before the mark of {tag} not flushed by "
                                f"{'the picker' if own else 'its writer'} (pid {who})")

# Which files the picker writes itself: where the scripts are the installed
# ones, it does their appends.
appended = {"/trend/P1.csv", "/trend/P2.csv", "/mqtt_work.json"}
check(sys.argv[1] + "/standard", picker_flushes=False, picker_writes=appended)
check(sys.argv[1] + "/appender", picker_flushes=False, picker_writes=set())
check(sys.argv[1] + "/own", picker_flushes=True, picker_writes={"/mqtt_work.json"})
for f in failures:
    print(f, file=sys.stderr)
if failures:
    sys.exit(1)
print("flushes before every mark: standard scripts, their copies and a site's own script, two tags each")
PY
