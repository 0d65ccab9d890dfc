#!/usr/bin/env bash
# Makes the upgrade fixture (tests/package/upgrade_fixture): an install
# folder as a site leaves it after some use of a build, without the
# programs, and its data root beside it.
#   make_upgrade_fixture.sh PROGRAM_FOLDER MAKER OUT
# PROGRAM_FOLDER holds the eight programs of the build that makes it.
# The site: both installers run; the site configuration edited (a data
# root relative to the install folder, age 3650 days, 5 backups), the MQTT
# settings edited (QoS 1, a broker that is down at the last run) and keys
# struck from mqtt_items.conf; two tags; a first picker run whose rows went
# out, a second one while the broker was down (its rows wait in the work
# queue); two ager runs (two backup generations). upgrade.sh checks that a
# new build keeps all of it. Its shape (marks, file index, queue) is the
# upgrade contract: make it anew only when that contract changes on purpose.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
programs=$(cd "$1" && pwd)
maker=$2
mkdir -p "$3"
out=$(cd "$3" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/trend-fixture-XXXXXX")
# Measurement files are named by their local time: one zone for the maker
# and every later test of the fixture.
export TZ=UTC
. "$here/site_lib.sh"
with_broker

inst=$work/site
mkdir -p "$inst"
for p in "${PROGRAMS[@]}"; do cp "$programs/$p" "$inst/"; done
cd "$inst"
./trm_trend_setup > /dev/null
./mqtt_installer > /dev/null
printf '../data-root\t# data root path\n\t# csv time utc -- put UTC here to use UTC time for trend CSV\n3650\t# csv oldest age in days (default=400)\n5\t# number of trend_csv backups to keep (default=3)\n' \
  > trm_trend_linux.conf
sed -i -e '/^RAccPk/d' -e '/^HAccPk[XYZ]$/d' mqtt_items.conf

broker_start "$work/broker"
sed -i -e "s/^borker_host = .*/borker_host = 127.0.0.1/" -e "s/^borker_port = .*/borker_port = $broker_port/" \
  -e '$a qos = 1' mqtt_forwarder.conf
root=$work/data-root
samples "$root/data/pump-1" trm 20250601000000 4 PUMP-1
samples "$root/data/fan 2" csv 20250601003000 3 FAN-2
./trm_trend_picker > run1.log 2>&1 || { cat run1.log; fail "the first picker run failed"; }
[ -s mqtt_last_sent ] || fail "the first run sent nothing"

# The broker goes down; the next measurements wait in the work queue.
broker_stop
sed -i -e "s/^borker_port = .*/borker_port = 9/" mqtt_forwarder.conf
samples "$root/data/pump-1" trm 20250601040000 2 PUMP-1
samples "$root/data/fan 2" csv 20250601033000 1 FAN-2
./trm_trend_picker > run2.log 2>&1 || { cat run2.log; fail "the second picker run failed"; }
[ "$(wc -l < mqtt_work.json)" -eq 3 ] || fail "the work queue does not hold the 3 rows of the second run"

./trm_trend_csv_age > ager1.log 2>&1 || fail "the first ager run failed"
./trm_trend_csv_age > ager2.log 2>&1 || fail "the second ager run failed"
[ -f trend/backup/pump-1.csv.2.zip ] || fail "the ager made no second backup"

rm -f run1.log run2.log ager1.log ager2.log trm_run.lock
for p in "${PROGRAMS[@]}"; do rm "$p"; done
rm -rf "$out/site" "$out/data-root"
cp -a "$inst" "$root" "$out/"
echo "make_upgrade_fixture: the fixture is in $out"
