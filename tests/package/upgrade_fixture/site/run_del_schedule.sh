#!/bin/bash
crontab -l 2>/dev/null | grep -v job_picker.sh | grep -v job_csv_age.sh | crontab -
crontab -l
