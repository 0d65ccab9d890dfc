@echo off
chcp 65001
cd /d "D:\trend 100%%"
setlocal DisableDelayedExpansion
set "tag=%~1"
set "v=%~2"
setlocal EnableDelayedExpansion
echo %%0  ===%0===
echo %%1  ==="!tag!"===
echo %%~1 ===!tag!===
echo %%2  ==="!v!"===
echo %%~2 ===!v!===
if not exist "trend\!tag!.csv" echo !v! > "trend\!tag!.csv"
