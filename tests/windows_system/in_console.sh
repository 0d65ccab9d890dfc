#!/usr/bin/env bash
# in_console.sh WINE PROGRAM [ARGS...]: runs PROGRAM under WINE with a
# pseudo terminal as its standard input, so that Wine gives it a console,
# which the programs it starts (cmd among them) share. Its standard output
# and error stay those of this script.
set -euo pipefail
if ! command -v script > /dev/null; then
  echo "in_console.sh: the command script (util-linux) is missing: run scripts/test-windows" >&2
  exit 1
fi
printf -v command '%q ' "$@"
# script runs the command with $SHELL -c and gives it the terminal as all
# three streams; descriptors 3 and 4 carry this script's own output past it.
SHELL=/bin/bash exec script --quiet --return --flush --command "$command 1>&3 2>&4" /dev/null 3>&1 4>&2 < /dev/null
