#!/bin/bash
cd '/tmp/trend-fixture-rsULpF/site'
echo '$0' ===$0===
echo '$1' ===$1===
echo '$2' ===$2===
'/tmp/trend-fixture-rsULpF/site/mqtt_forwarder'
