#!/bin/bash
cd '/tmp/trend-fixture-ohcEil/site'
echo '$0' ===$0===
echo '$1' ===$1===
echo '$2' ===$2===
printf '%s\a;\a%s\n' "$1" "$2" >> mqtt_work.json
