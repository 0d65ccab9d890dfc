#!/bin/bash
cd '/opt/trend site'
echo '$0' ===$0===
echo '$1' ===$1===
echo '$2' ===$2===
'/opt/trend site/mqtt_forwarder'
