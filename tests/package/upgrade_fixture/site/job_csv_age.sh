#!/bin/bash
cd '/tmp/trend-fixture-rsULpF/site'
'/tmp/trend-fixture-rsULpF/site/trm_trend_csv_age' "$@" 1>csvage_msg.log 2>csvage_err.log
