# Helpers of the package tests, sourced by site_cycle.sh and upgrade.sh.
# They need: $work (a fresh folder of the test), $maker (the sample
# measurement file maker of the host build) and $top (the project's root).

# The picker waits ten minutes for a file that may still be arriving (its
# change time counts too, which no test can set back): the tests hand over
# files they have just written.
export TRM_PICKER_SETTLE_SECONDS=0

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# programs_of PACKAGE DIR: unpacks a .deb (dpkg-deb -x, as the package
# would install it) or a .tar.gz into DIR and prints the folder that holds
# the programs.
programs_of() {
  local package=$1 dir=$2
  mkdir -p "$dir"
  case $package in
    *.deb)
      dpkg-deb -x "$package" "$dir"
      echo "$dir/opt/trend-toolkit"
      ;;
    *.tar.gz)
      tar -xzf "$package" -C "$dir"
      echo "$dir"
      ;;
    *) fail "unknown package kind: $package" ;;
  esac
}

# arch_of PACKAGE: the architecture a package name gives (amd64, arm64).
arch_of() {
  case $(basename "$1") in
    *arm64*) echo arm64 ;;
    *amd64*) echo amd64 ;;
    *) fail "no architecture in the name $1" ;;
  esac
}

PROGRAMS=(trm_trend_picker mqtt_forwarder trm_trend_csv_age trm_trend_setup mqtt_installer
          mqtt_conf_probe json_appender trm_trend_report)

# qemu_layer INSTALL_FOLDER: when the programs there are arm64 and the
# kernel has no handler that starts them under qemu-user, each program moves
# to .arm64/ and a two-line script of its name starts it under
# qemu-aarch64-static, so that the installed scripts run them as they are.
qemu_layer() {
  local inst=$1 p
  if [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then return 0; fi
  command -v qemu-aarch64-static > /dev/null || fail "qemu-aarch64-static is missing: run scripts/package"
  mkdir -p "$inst/.arm64"
  for p in "${PROGRAMS[@]}"; do
    mv "$inst/$p" "$inst/.arm64/$p"
    printf '#!/bin/sh\nexec qemu-aarch64-static "$(dirname "$0")/.arm64/%s" "$@"\n' "$p" > "$inst/$p"
    chmod 0755 "$inst/$p"
  done
}

# site_conf INSTALL_FOLDER DATA_ROOT PORT: line 1 of the site configuration
# names DATA_ROOT; the MQTT settings name the local broker, at QoS 1.
site_conf() {
  local inst=$1 root=$2 port=$3
  { printf '%s\t# data root path\n' "$root"; tail -n +2 "$inst/trm_trend_linux.conf"; } > "$inst/conf.new"
  mv "$inst/conf.new" "$inst/trm_trend_linux.conf"
  sed -i -e "s/^borker_host = .*/borker_host = 127.0.0.1/" -e "s/^borker_port = .*/borker_port = $port/" \
    "$inst/mqtt_forwarder.conf"
  grep -q '^qos = 1$' "$inst/mqtt_forwarder.conf" || echo 'qos = 1' >> "$inst/mqtt_forwarder.conf"
}

# samples DIR KIND START COUNT IDENT: COUNT measurement files, one an hour
# from START (YYYYmmddHHMMSS), with their modification time ten minutes
# back.
samples() {
  local dir=$1 kind=$2 start=$3 count=$4 ident=$5
  mkdir -p "$dir"
  "$maker" --kind "$kind" --dir "$dir" --time "$start" --count "$count" --step 3600 --ident "$ident" > /dev/null ||
    fail "the sample maker failed"
  find "$dir" -type f -newermt '-10 minutes' -exec touch -d '-10 minutes' {} +
}

# subscribe TOPIC: a subscriber of the broker at $broker_port, its messages
# in $work/messages.txt; returns once the broker has confirmed the
# subscription.
sub_pid=""
subscribe() {
  : > "$work/messages.txt"
  # Line-buffered, so that each line shows when it is printed.
  stdbuf -oL mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t "$1" -q 1 -d > "$work/sub.log" 2>&1 &
  sub_pid=$!
  local _
  for _ in $(seq 100); do
    grep -q 'received SUBACK' "$work/sub.log" && return 0
    sleep 0.05
  done
  fail "the subscriber got no SUBACK: $(cat "$work/sub.log")"
}

# messages_reach N: waits (at most 30 s) until the subscriber holds N
# messages; fails when it holds another number then.
messages_reach() {
  local want=$1 got _
  for _ in $(seq 300); do
    got=$(grep -c '^{' "$work/sub.log" || true)
    [ "$got" -ge "$want" ] && break
    sleep 0.1
  done
  [ "$got" -eq "$want" ] || fail "the broker delivered $got messages, not $want"
}

stop_subscriber() {
  if [ -n "$sub_pid" ]; then
    kill "$sub_pid" 2>/dev/null || true
    wait "$sub_pid" 2>/dev/null || true
    sub_pid=""
  fi
}

# with_broker: the broker helper, and a trap that ends the subscriber and
# the broker when the test ends, however it ends.
with_broker() {
  . "$top/scripts/lib/broker.sh"
  trap 'stop_subscriber; broker_stop' EXIT
}

# as_cron SCRIPT: runs an installed job script with the bare environment
# that cron gives it.
as_cron() {
  env -i PATH=/usr/bin:/bin HOME="$HOME" SHELL=/bin/sh TRM_PICKER_SETTLE_SECONDS=0 /bin/bash "$1"
}

# rows_of FILE: the rows of a trend CSV file below its header.
rows_of() { tail -n +2 "$1" | grep -c . || true; }
