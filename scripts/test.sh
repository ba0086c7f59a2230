#!/usr/bin/env bash
# Set-up, build, and every test through CTest under a virtual display.
# Ends with CTest's summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export GSETTINGS_BACKEND=memory
# Widget tests pick the offscreen platform themselves; tests that need a real
# display (and the web engine) share this one X server.
exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
  ctest --test-dir build --output-on-failure --timeout 900 -j "$(nproc)" "$@"
