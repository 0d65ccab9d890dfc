#!/usr/bin/env bash
# An upgrade as a site makes it: the install folder of upgrade_fixture/ (made
# and used by an earlier build: marks, file index, trend files, backups,
# edited settings, rows waiting in the work queue) gets the programs of
# PACKAGE and both installers run again.
#   upgrade.sh PACKAGE MAKER WORK
# Checks: the installers rewrite the scripts and change nothing else; the
# next picker run hands over only the measurement files that are new; the
# rows that waited in the queue and the new ones reach the broker once each;
# a further run sends nothing.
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
# The fixture's measurement files are named by their time in UTC.
export TZ=UTC

# The scripts that the installers write, and so rewrite on every run.
SCRIPTS="job_csv_age.sh job_picker.sh run_add_schedule.sh run_csv_age.sh run_del_schedule.sh run_picker.sh"
SCRIPTS+=" ttrend_pgin_close.sh ttrend_pgin_csvdata.sh ttrend_pgin_csvhdr.sh ttrend_pgin_json.sh"

cp -a "$here/upgrade_fixture/site" "$here/upgrade_fixture/data-root" "$work/"
inst=$work/site
# Modes as the site has them (git keeps none but the executable bit).
chmod 0600 "$inst/mqtt_forwarder.conf"

# state: every file of the site but the scripts and the programs (and the
# qemu layer's), with its mode and checksum, and the data root's files.
state() {
  (cd "$work" && find site data-root -path site/.arm64 -prune -o -type f ! -name trm_run.lock -printf '%m %p\n' | sort -k2 | while read -r m f; do
     case " $SCRIPTS ${PROGRAMS[*]} " in *" ${f#site/} "*) continue ;; esac
     echo "$f $m $(sha256sum < "$f" | cut -c1-64)"
   done)
}
state > "$work/before.txt"
queued=$(wc -l < "$inst/mqtt_work.json")
[ "$queued" -gt 0 ] || fail "the fixture's work queue is empty"
rows_pump=$(rows_of "$inst/trend/pump-1.csv")
rows_fan=$(rows_of "$inst/trend/fan 2.csv")

# The new programs, then both installers again.
unpacked=$(programs_of "$package" "$work/unpacked")
case $package in
  *.deb) "$unpacked/copy_to_install_folder.sh" "$inst" > "$work/copy.log" ;;
  *.tar.gz) tar -xzf "$package" -C "$inst" && rm "$inst/README.md" ;;
esac
[ "$(arch_of "$package")" = arm64 ] && qemu_layer "$inst"
cd "$inst"
./trm_trend_setup > "$work/setup.log" 2>&1 || fail "trm_trend_setup failed: $(cat "$work/setup.log")"
./mqtt_installer > "$work/mqtt_installer.log" 2>&1 || fail "mqtt_installer failed: $(cat "$work/mqtt_installer.log")"
state > "$work/after.txt"
diff "$work/before.txt" "$work/after.txt" > "$work/state.diff" ||
  fail "the upgrade changed the site's files: $(cat "$work/state.diff")"
# The scripts name the install folder where they now are, no longer the
# folder where the fixture was made.
old=$(sed -n "s/^cd '\(.*\)'\$/\1/p" "$here/upgrade_fixture/site/job_picker.sh")
[ -n "$old" ] || fail "the fixture's job_picker.sh names no install folder"
for s in $SCRIPTS; do
  ! grep -qF "$old" "$s" || fail "the installers did not rewrite $s"
done
grep -qF "cd '$inst'" job_picker.sh || fail "job_picker.sh does not change into $inst"

# New measurements of one tag, after the mark; the broker is back.
samples "$work/data-root/data/pump-1" trm 20250601070000 2 PUMP-1
broker_start "$work/broker" || fail "no broker"
sed -i "s/^borker_port = .*/borker_port = $broker_port/" mqtt_forwarder.conf
subscribe "$(sed -n 's/^topic = //p' mqtt_forwarder.conf)"
want_files=$( (sed -n 's/.*"FileName":"\([^"]*\)".*/\1/p' mqtt_work.json; echo 20250601070000.trm; echo 20250601080000.trm) |
             sort)

as_cron "$inst/job_picker.sh" || fail "the picker's job failed: $(cat picker_err.log)"
messages_reach $((queued + 2))
got_files=$(sed -n 's/.*"FileName": "\([^"]*\)".*/\1/p' "$work/sub.log" | sort)
[ "$got_files" = "$want_files" ] ||
  fail "the broker got the files $(echo $got_files), not $(echo $want_files)"
[ "$(rows_of trend/pump-1.csv)" -eq $((rows_pump + 2)) ] || fail "trend/pump-1.csv did not get exactly the 2 new rows"
[ "$(rows_of "trend/fan 2.csv")" -eq "$rows_fan" ] || fail "trend/fan 2.csv changed without new files"
[ ! -s mqtt_work.json ] || fail "rows stayed in the work queue"

# Nothing new: nothing handed over, nothing sent.
as_cron "$inst/job_picker.sh" || fail "the second picker run failed: $(cat picker_err.log)"
[ "$(rows_of trend/pump-1.csv)" -eq $((rows_pump + 2)) ] || fail "the second run added rows"
stop_subscriber
messages_reach $((queued + 2))
echo "upgrade: $(basename "$package"): the site's files kept, $queued queued and 2 new rows sent once"
