#!/bin/bash
cd '/opt/trend site'
echo '$0' ===$0===
echo '$1' ===$1===
echo '$2' ===$2===
if [ ! -f "trend/$1.csv" ]; then
    echo $2 | dd bs=1M iflag=fullblock oflag=nofollow,nonblock conv=excl status=none of="trend/$1.csv"
fi
