#!/usr/bin/env bash
# A second start with a page's address, until the page's row is in the running
# window's list (the real program on an X display and an accessibility bus of
# its own, yt-dlp left out), beside Get video pressed in that window for the
# same kind of page:
#   download.handover_ms: <median of 7 rounds> [... Get video pressed in the window] (< 300)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${CH_BUILD_DIR:-$root/build}"
program="$build/bin/clipharbor"
if [ ! -x "$program" ]; then
  echo "handover: $program is missing (build the clipharbor target first)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" bash "$0" "$@"
fi
source "$root/tests/e2e/program_env.sh"
# The pages are the program's own to read: yt-dlp, asked beside them, would
# time its own start-up, not the handover.
mkdir -p "$XDG_CONFIG_HOME/Clipharbor_HD"
printf '[General]\nytdlp=%s\n' "$work/no-yt-dlp" >"$XDG_CONFIG_HOME/Clipharbor_HD/Clipharbor_HD.conf"
export PYTHONPATH="$root/tests/e2e"
run_on_bus "$here/handover.py" "$program"
