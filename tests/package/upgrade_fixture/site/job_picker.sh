#!/bin/bash
cd '/tmp/trend-fixture-ohcEil/site'
'/tmp/trend-fixture-ohcEil/site/trm_trend_picker' "$@" 1>picker_msg.log 2>picker_err.log
