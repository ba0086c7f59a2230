#!/usr/bin/env bash
# The program's start beside a bare Qt Widgets window holding a line edit and
# a web view with a small page (chbench-bare-window, built here against the
# same Qt), both started fresh under Xvfb with openbox, alternating, five runs each after
# one unmeasured run of each (the web engine's profile and the font cache
# made once, as on a user's machine). The program has a list of 10,000
# downloads stored (a real downloads.sqlite in a temporary XDG_DATA_HOME, the
# files real too). The web engine goes through a proxy on loopback that does
# not answer, so neither leaves the machine: the program's start page shows
# its own page in place of the site's. The median run counts; the runs' range
# is shown. Prints:
#   startup.mapped_ratio: <time until the window shows (its frame is mapped),
#     program / bare> (<= 1.2)
#   startup.pss_ratio: <PSS of the processes, the web engine's included, 8 s
#     after the start, program / bare> (<= 1.2)
#   startup.ui_stall_ms: <longest UI-thread stall in the first 5 s once the
#     event loop runs: the gap between two ticks of a 10 ms timer, less 10 ms>
#     [the bare window's] (< 50)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${CH_BUILD_DIR:-$(dirname "$here")/build}"
runner="$build/bench/chbench-startup"
bare="$build/bench/chbench-bare-window"
program="$build/bin/clipharbor"
for tool in "$runner" "$bare" "$program"; do
  if [ ! -x "$tool" ]; then
    echo "startup: $tool is missing (build the ${tool##*/} target first)" >&2
    exit 1
  fi
done
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" bash "$0" "$@"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/chbench-startup.XXXXXX")"
wm=""
trap 'if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
export XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export GSETTINGS_BACKEND=memory QT_QPA_PLATFORM=xcb QT_MEDIA_BACKEND=ffmpeg
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update --no-first-run --proxy-server=127.0.0.1:9"
# The web engine's sandbox refuses to start as root (a fresh container).
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

"$runner" fill "$XDG_DATA_HOME/clipharbor" 10000 "$work/videos"

# A window manager, as on a desktop: it shows the window in its frame and
# activates it, which runs the program's activation handler.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then break; fi
  sleep 0.1
done

results="$work/results"
probe="$work/stall"
measure() { # NAME COMMAND
  local name="$1" line
  rm -f "$probe"
  if ! line="$(CLIPHARBOR_STALL_PROBE="$probe" "$runner" run 8000 "$2" 2>"$work/log")"; then
    tail -n 20 "$work/log" >&2
    exit 1
  fi
  if [ ! -s "$probe" ]; then
    echo "startup: $name wrote no stall probe" >&2
    exit 1
  fi
  echo "$name ${line#run } $(cat "$probe")" >>"$results"
}
measure warmup "$bare"
measure warmup "$program"
: >"$results"
for round in 1 2 3 4 5; do
  measure bare "$bare"
  measure program "$program"
done

awk '
  function field(name,   i, kv) {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] + 0 }
  }
  # Median, lowest and highest of list[k, 1..count[k]].
  function median(list, k,   sorted, i, j, t, c) {
    c = count[k]
    for (i = 1; i <= c; i++) sorted[i] = list[k, i]
    for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (sorted[j] < sorted[i]) { t = sorted[i]; sorted[i] = sorted[j]; sorted[j] = t }
    return c % 2 ? sorted[(c + 1) / 2] : (sorted[c / 2] + sorted[c / 2 + 1]) / 2
  }
  function low(list, k,   i, v) { v = list[k, 1]; for (i = 2; i <= count[k]; i++) if (list[k, i] < v) v = list[k, i]; return v }
  function high(list, k,   i, v) { v = list[k, 1]; for (i = 2; i <= count[k]; i++) if (list[k, i] > v) v = list[k, i]; return v }
  {
    k = $1; i = ++count[k]
    mapped[k, i] = field("mapped_ms"); pss[k, i] = field("pss_kib") / 1024; stall[k, i] = field("ui_stall_ms")
  }
  END {
    pm = median(mapped, "program"); bm = median(mapped, "bare")
    pp = median(pss, "program"); bp = median(pss, "bare")
    printf "startup.mapped_ratio: %.2f [program %d ms (%d-%d), bare %d ms (%d-%d)] (<= 1.2)\n", pm / bm, pm, low(mapped, "program"), high(mapped, "program"), bm, low(mapped, "bare"), high(mapped, "bare")
    printf "startup.pss_ratio: %.2f [program %.0f MiB (%.0f-%.0f), bare %.0f MiB (%.0f-%.0f)] (<= 1.2)\n", pp / bp, pp, low(pss, "program"), high(pss, "program"), bp, low(pss, "bare"), high(pss, "bare")
    printf "startup.ui_stall_ms: %d [runs %d-%d; bare %d] (< 50)\n", median(stall, "program"), low(stall, "program"), high(stall, "program"), median(stall, "bare")
  }
' "$results"
if [ -n "${CH_STARTUP_RUNS:-}" ]; then cp "$results" "$CH_STARTUP_RUNS"; fi
