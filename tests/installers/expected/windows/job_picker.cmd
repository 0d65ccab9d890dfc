@echo off
chcp 65001
cd /d "D:\trend 100%%"
set TRM_JOB_LOGS=1
"D:\trend 100%%\trm_trend_picker" %1 1>>picker_msg.log 2>>picker_err.log
