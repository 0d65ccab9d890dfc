@echo off
chcp 65001
cd /d "D:\trend 100%%"
echo %%0  ===%0===
echo %%1  ===%1===
echo %%2  ===%2===
set TRM_ARG
"D:\trend 100%%\json_appender" --trend-row
