#!/bin/bash
cd '/tmp/trend-fixture-rsULpF/site'
'/tmp/trend-fixture-rsULpF/site/trm_trend_picker' "$@" 1>picker_msg.log 2>picker_err.log
