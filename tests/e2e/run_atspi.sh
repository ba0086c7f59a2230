#!/usr/bin/env bash
# Runs one end-to-end script against the real program, driven from outside
# through the desktop accessibility bus, on the current X display.
# Usage: run_atspi.sh PROGRAM SCRIPT.py [ARGUMENTS...]
set -euo pipefail
program="$1"
script="$2"
shift 2
if [ -z "${DISPLAY:-}" ]; then
  echo "needs an X display (scripts/test.sh runs the tests under xvfb-run)" >&2
  exit 1
fi
source "$(dirname "$0")/program_env.sh"
run_on_bus "$script" "$program" "$@"
