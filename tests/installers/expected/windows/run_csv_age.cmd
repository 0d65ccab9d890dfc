@echo off
chcp 65001
cd /d "D:\trend 100%%"
"D:\trend 100%%\trm_trend_csv_age" %*
