@echo off
schtasks /delete /tn "tremola trend picker"
schtasks /delete /tn "tremola csv age"
