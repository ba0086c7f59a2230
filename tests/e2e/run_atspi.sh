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
export NO_AT_BRIDGE=0 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# Debian's pyatspi belongs to the system's own python3.
dbus-run-session -- bash -c '
  dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR >/dev/null 2>&1 || true
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  sleep 0.5
  exec /usr/bin/python3 "$@"
' run_atspi "$script" "$program" "$@"
