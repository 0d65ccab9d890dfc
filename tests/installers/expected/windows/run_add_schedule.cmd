@echo off
chcp 65001
setlocal
rem The tasks run whether you are logged on or not, as the user who runs this script:
rem schtasks asks for your password once for each task. Their schedules and settings
rem are in task_picker.xml and task_csv_age.xml.
schtasks /create /tn "tremola trend picker" /xml "D:\trend 100%%\task_picker.xml" /ru "%USERDOMAIN%\%USERNAME%" /rp *
schtasks /create /tn "tremola csv age" /xml "D:\trend 100%%\task_csv_age.xml" /ru "%USERDOMAIN%\%USERNAME%" /rp *
schtasks /query /fo list /tn "tremola trend picker" /v
schtasks /query /fo list /tn "tremola csv age" /v
