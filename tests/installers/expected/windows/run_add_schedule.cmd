@echo off
chcp 65001
setlocal
rem Edit the following 3 lines if you want to change the schedule
set picker_interval_mn=30
set picker_start_mn=17
set csv_age_sched_hr_mn=00:16
schtasks /create /sc minute /mo %picker_interval_mn% /st 00:%picker_start_mn% /tn "tremola trend picker" /tr "\"D:\trend 100%%\job_picker.cmd\""
schtasks /create /sc daily /mo 1 /st %csv_age_sched_hr_mn% /tn "tremola csv age" /tr "\"D:\trend 100%%\job_csv_age.cmd\""
schtasks /query /fo list /tn "tremola trend picker" /v
schtasks /query /fo list /tn "tremola csv age" /v
