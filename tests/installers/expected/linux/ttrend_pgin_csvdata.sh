#!/bin/bash
cd '/opt/trend site'
echo '$0' ===$0===
echo '$1' ===$1===
echo '$2' ===$2===
echo "$2" | dd bs=1M iflag=fullblock oflag=append,nofollow,nonblock conv=notrunc status=none of="trend/$1.csv"
