#!/usr/bin/env bash
# Copies the programs of the trend toolkit (the ones beside this script) into
# an install folder, made when missing. Each program is copied to a
# temporary name in that folder and renamed over the old one, so a program
# that is running keeps its old file and no half-copied program is ever
# started. Nothing else in the folder changes; run ./trm_trend_setup and
# ./mqtt_installer there afterwards (they keep the edited templates and
# settings and write the scripts anew).
#
#   copy_to_install_folder.sh INSTALL_FOLDER
set -euo pipefail
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 INSTALL_FOLDER" >&2
  exit 2
fi
from=$(cd "$(dirname "$0")" && pwd)
to=$1
programs=(trm_trend_picker mqtt_forwarder trm_trend_csv_age trm_trend_setup mqtt_installer
          mqtt_conf_probe json_appender trm_trend_report)
mkdir -p -- "$to"
for p in "${programs[@]}"; do
  if [ ! -f "$from/$p" ]; then
    echo "copy_to_install_folder: \"$from/$p\" is missing" >&2
    exit 1
  fi
done
for p in "${programs[@]}"; do
  tmp=$to/.$p.new
  cp -- "$from/$p" "$tmp"
  chmod 0755 -- "$tmp"
  mv -f -- "$tmp" "$to/$p"
done
echo "copy_to_install_folder: the programs are in \"$to\"; run ./trm_trend_setup and ./mqtt_installer there"
