#!/usr/bin/env bash
# Runs one script against the real program on an X server of its own, managed
# by openbox: the shared test display has no window manager, so what a window
# manager does with the program's windows can only be seen here.
# Usage: run_window_manager.sh PROGRAM SCRIPT.py [SCREEN, 1280x800 unless given]
set -euo pipefail
program="$1"
script="$2"
screen="${3:-1280x800}"
source "$(dirname "$0")/program_env.sh"
xvfb-run -a -s "-screen 0 ${screen}x24 -noreset" /usr/bin/python3 "$script" "$program"
