#!/bin/bash
cd '/opt/trend site'
TRM_JOB_LOGS=1 '/opt/trend site/trm_trend_picker' "$@" 1>>picker_msg.log 2>>picker_err.log
