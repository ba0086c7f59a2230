#!/usr/bin/env bash
# The Browser page's web view loading a 2 MB page with 200 images from
# loopback, beside a bare web view in the same run. Prints:
#   browser.ui_stall_ms: <longest UI-thread stall> [bare view ...] (< 50)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${CH_BUILD_DIR:-$(dirname "$here")/build}"
program="$build/bench/chbench-browser"
if [ ! -x "$program" ]; then
  echo "browser: $program is missing (build the chbench-browser target first)" >&2
  exit 1
fi
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update --no-first-run"
# The web engine's sandbox refuses to start as root (a fresh container).
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
if [ -n "${DISPLAY:-}" ]; then
  exec "$program"
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" "$program"
