#!/bin/bash
cd '/tmp/trend-fixture-ohcEil/site'
'/tmp/trend-fixture-ohcEil/site/trm_trend_csv_age' "$@" 1>csvage_msg.log 2>csvage_err.log
