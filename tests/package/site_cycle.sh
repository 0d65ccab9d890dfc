#!/usr/bin/env bash
# A site installs a release package and runs one whole cycle with the
# installed programs only:
#   site_cycle.sh PACKAGE MAKER WORK
# PACKAGE: a .deb (unpacked with dpkg-deb -x, its programs copied into a new
# install folder by its helper) or a .tar.gz (unpacked into the install
# folder). arm64 programs run under qemu-user. MAKER: the host's sample
# measurement file maker; WORK: a folder of the test, made anew.
# Checks: the declared library dependencies, --version, both installers, a
# picker run through its job script (plug-in scripts, the forwarder to a
# local broker), the trend report and the ager through its launch script.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
package=$1
maker=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
. "$here/site_lib.sh"
with_broker

arch=$(arch_of "$package")
version=$(basename "$package" | sed -n 's/^trend-toolkit[-_]\([0-9.]*\)[-_].*/\1/p')
[ -n "$version" ] || fail "no version in the package name $package"
echo "site_cycle: $(basename "$package") ($arch, version $version)"
unpacked=$(programs_of "$package" "$work/unpacked")
inst="$work/site 1/install folder"

case $package in
  *.deb)
    # Every shared library the programs need comes from a package that the
    # Depends field names.
    depends=$(dpkg-deb -f "$package" Depends)
    [ "$(dpkg-deb -f "$package" Architecture)" = "$arch" ] || fail "the package's architecture is not $arch"
    objdump=objdump triplet=x86_64-linux-gnu
    if [ "$arch" = arm64 ]; then objdump=aarch64-linux-gnu-objdump triplet=aarch64-linux-gnu; fi
    libs=$(for p in "${PROGRAMS[@]}"; do "$objdump" -p "$unpacked/$p" | awk '$1 == "NEEDED" { print $2 }'; done |
           sort -u)
    [ -n "$libs" ] || fail "the programs need no shared library at all"
    for lib in $libs; do
      owner=$(dpkg -S "*/$triplet/$lib" 2>/dev/null | sed -n "s/^\([^:]*\):$arch: .*/\1/p" | head -1)
      [ -n "$owner" ] || fail "the programs need $lib, which no installed $arch package holds"
      case ", $depends" in
        *", $owner "* | *", $owner,"* | *", $owner") ;;
        *) fail "the programs need $lib of $owner, which Depends ($depends) does not name" ;;
      esac
    done
    "$unpacked/copy_to_install_folder.sh" "$inst" > "$work/copy.log" || fail "the copy helper failed"
    ;;
  *.tar.gz)
    mkdir -p "$inst"
    tar -xzf "$package" -C "$inst"
    [ -f "$inst/README.md" ] || fail "the tarball holds no README.md"
    ;;
esac
for p in "${PROGRAMS[@]}"; do
  [ -x "$inst/$p" ] || fail "$p is not in the install folder"
  file -b "$inst/$p" | grep -q "$([ "$arch" = arm64 ] && echo aarch64 || echo x86-64)" ||
    fail "$p is not an $arch program: $(file -b "$inst/$p")"
done
[ "$arch" = arm64 ] && qemu_layer "$inst"

cd "$inst"
for p in "${PROGRAMS[@]}"; do
  out=$("./$p" --version) || fail "$p --version failed"
  case $out in
    "$p $version"*) ;;
    *) fail "$p --version says \"$out\", not version $version" ;;
  esac
done
./trm_trend_setup > "$work/setup.log" 2>&1 || fail "trm_trend_setup failed: $(cat "$work/setup.log")"
./mqtt_installer > "$work/mqtt_installer.log" 2>&1 || fail "mqtt_installer failed: $(cat "$work/mqtt_installer.log")"
for f in trm_trend_linux.conf mqtt_forwarder.conf mqtt_items.conf job_picker.sh run_csv_age.sh ttrend_pgin_close.sh; do
  [ -f "$f" ] || fail "the installers wrote no $f"
done

root="$work/site 1/data root"
samples "$root/data/pump-1" trm "$(date -d '-5 hours' +%Y%m%d%H0000)" 3 PUMP-1
samples "$root/data/fan 2" csv "$(date -d '-4 hours' +%Y%m%d%H0000)" 2 FAN-2
broker_start "$work/broker" || fail "no broker"
site_conf "$inst" "$root" "$broker_port"
subscribe "$(sed -n 's/^topic = //p' mqtt_forwarder.conf)"

as_cron "$inst/job_picker.sh" || fail "the picker's job failed: $(cat picker_err.log)"
messages_reach 5
[ "$(rows_of trend/pump-1.csv)" -eq 3 ] || fail "trend/pump-1.csv holds $(rows_of trend/pump-1.csv) rows, not 3"
[ "$(rows_of "trend/fan 2.csv")" -eq 2 ] || fail "trend/fan 2.csv holds the wrong number of rows"
[ -s control/pump-1 ] && [ -s "control/fan 2" ] || fail "the picker wrote no marks"
[ "$(wc -l < mqtt_last_sent)" -eq 5 ] || fail "mqtt_last_sent holds $(wc -l < mqtt_last_sent) lines, not 5"
[ ! -s mqtt_work.json ] || fail "rows stayed in the work queue"

# A second run finds nothing new and sends nothing.
as_cron "$inst/job_picker.sh" || fail "the second picker run failed: $(cat picker_err.log)"
[ "$(rows_of trend/pump-1.csv)" -eq 3 ] || fail "the second run added rows"

./trm_trend_report > "$work/report.log" 2>&1 || fail "the trend report failed: $(cat "$work/report.log")"
grep -q 'pump-1' trend_report.html && grep -q 'fan 2' trend_report.html || fail "the report names not both tags"

cp trend/pump-1.csv "$work/pump-1.before-ager.csv"
bash "$inst/run_csv_age.sh" > "$work/ager.log" 2>&1 || fail "the ager failed: $(cat "$work/ager.log")"
[ -f trend/backup/pump-1.csv.1.zip ] && [ -f "trend/backup/fan 2.csv.1.zip" ] || fail "the ager made no backups"
unzip -p trend/backup/pump-1.csv.1.zip | cmp -s - "$work/pump-1.before-ager.csv" ||
  fail "the backup does not hold trend/pump-1.csv as it was"
[ "$(rows_of trend/pump-1.csv)" -eq 3 ] || fail "the ager dropped rows younger than the age limit"

stop_subscriber
messages_reach 5
echo "site_cycle: $(basename "$package"): installed, one whole cycle, 5 rows delivered once"
