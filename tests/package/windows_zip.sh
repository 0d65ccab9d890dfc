#!/usr/bin/env bash
# The unpacked Windows zip: the eight programs as 64-bit static .exe files
# (no DLL beyond the system's), the README's Windows part with CR LF line
# ends, and the license when the project has one; nothing else. Under Wine
# (in the Wine prefix WINE_PREFIX, with a wineserver of its own) every
# program answers --version, and the trend report makes its page from the
# trend files of TREND_SITE (an install folder after a cycle), copied.
#   windows_zip.sh UNZIPPED_FOLDER WINE_PREFIX TREND_SITE WORK
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
dir=$1
export WINEPREFIX=$2
site=$3
work=$4
. "$here/site_lib.sh"

want=""
for p in "${PROGRAMS[@]}"; do want+="$p.exe"$'\n'; done
want+="README-Windows.txt"$'\n'
for f in LICENSE LICENSE.txt LICENSE.md COPYING; do
  if [ -f "$top/$f" ]; then want+="$f"$'\n'; break; fi
done
got=$(cd "$dir" && LC_ALL=C ls -A | sort)
[ "$got" = "$(printf '%s' "$want" | LC_ALL=C sort)" ] || fail "the zip holds: $(echo $got)"

for p in "${PROGRAMS[@]}"; do
  exe=$dir/$p.exe
  file -b "$exe" | grep -q 'PE32+ executable (console) x86-64' || fail "$p.exe: $(file -b "$exe")"
  # DLLs of Windows itself only: no C++ runtime, thread or library DLL.
  # ntdll.dll is in every Windows process; the file layer asks it for a
  # file's index without a volume query.
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  for dll in $dlls; do
    case $dll in
      kernel32.dll | ntdll.dll | user32.dll | advapi32.dll | ws2_32.dll | crypt32.dll | bcrypt.dll | msvcrt.dll | \
        shell32.dll | ole32.dll | iphlpapi.dll | api-ms-win-*.dll) ;;
      *) fail "$p.exe needs $dll, which Windows does not bring" ;;
    esac
  done
done

readme=$dir/README-Windows.txt
head -n 1 "$readme" | grep -q $'^## Installing on Windows\r$' || fail "README-Windows.txt is not the README's Windows part"
grep -q 'trm_trend_setup.exe' "$readme" && grep -q 'mqtt_installer.exe' "$readme" ||
  fail "README-Windows.txt does not say how to run the installers"
[ "$(grep -c $'\r$' "$readme")" -eq "$(wc -l < "$readme")" ] || fail "README-Windows.txt has lines without CR LF"

# Headless, with a wineserver of this script's own, stopped by its PID.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
[ -f "$WINEPREFIX/.trend-ready" ] || fail "no Wine prefix in $WINEPREFIX: run scripts/test-windows"
rm -rf "$work"
mkdir -p "$work"
/usr/lib/wine/wineserver -f -p &
wineserver_pid=$!
stop_wine() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  kill "$wineserver_pid" 2>/dev/null || true
  wait "$wineserver_pid" 2>/dev/null || true
}
trap stop_wine EXIT
version=$(sed -n 's/^project(trend_toolkit VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
for p in "${PROGRAMS[@]}"; do
  out=$(wine "$dir/$p.exe" --version < /dev/null | tr -d '\r') || fail "$p.exe --version failed under Wine"
  case $out in
    "$p $version"*) ;;
    *) fail "$p.exe --version says \"$out\"" ;;
  esac
done
mkdir -p "$work/inst"
cp -a "$site/trend" "$work/inst/"
cp "$dir/trm_trend_report.exe" "$work/inst/"
(cd "$work/inst" && wine trm_trend_report.exe < /dev/null > "$work/report.log" 2>&1) ||
  fail "trm_trend_report.exe failed: $(cat "$work/report.log")"
grep -q 'pump-1' "$work/inst/trend_report.html" || fail "the report page names no tag"
echo "windows_zip: $(echo $got); --version and the trend report under Wine"
