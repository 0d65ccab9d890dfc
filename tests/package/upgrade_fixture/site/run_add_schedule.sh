#!/bin/bash
picker_interval_mn=30
picker_start_mn=17
csv_age_sched_hr=0
csv_age_sched_mn=16
(crontab -l 2>/dev/null | grep -v job_picker.sh ;  echo "${picker_start_mn}-59/${picker_interval_mn} * * * * '/tmp/trend-fixture-ohcEil/site/job_picker.sh'") | crontab -
(crontab -l 2>/dev/null | grep -v job_csv_age.sh ; echo "${csv_age_sched_mn} ${csv_age_sched_hr} * * * '/tmp/trend-fixture-ohcEil/site/job_csv_age.sh'") | crontab -
crontab -l
