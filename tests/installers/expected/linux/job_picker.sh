#!/bin/bash
cd '/opt/trend site'
'/opt/trend site/trm_trend_picker' "$@" 1>picker_msg.log 2>picker_err.log
