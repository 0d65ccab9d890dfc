#!/bin/bash
cd '/tmp/trend-fixture-ohcEil/site'
echo '$0' ===$0===
echo '$1' ===$1===
echo '$2' ===$2===
echo "$2" >> "trend/$1.csv"
