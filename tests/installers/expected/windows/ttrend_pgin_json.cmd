@echo off
chcp 65001
cd /d "D:\trend 100%%"
echo %%0  ===%0===
echo %%1  ===%1===
setlocal DisableDelayedExpansion
set "tag=%~1"
setlocal EnableDelayedExpansion
echo %%~1 ===!tag!===
endlocal
echo %%2  ===%2===
echo %%~2 ===%~2===
set v=%2
"D:\trend 100%%\json_appender" %1 %2 mqtt_work.json
