#!/bin/bash
cd '/opt/trend site'
'/opt/trend site/trm_trend_csv_age' "$@" 1>csvage_msg.log 2>csvage_err.log
