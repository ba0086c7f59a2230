#!/usr/bin/env bash
# Long use: 1,000 passes of the download queue against a loopback server (one
# download each), passes over 10,000 rows, then 200 clips on the conversion
# list joined into one file (chbench-soak). Prints:
#   soak.memory_growth_mib: <growth from the 100th to the 1,000th pass> (< 8)
#   soak.pass_ms_100: <a pass over 100 rows> (< 20)
#   soak.pass_ms_10000: <a pass over 10,000 rows> (< 50)
#   soak.ui_stall_ms: <the UI thread's longest stall in all of it> (< 50)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${CH_BUILD_DIR:-$(dirname "$here")/build}"
tool="$build/bench/chbench-soak"
if [ ! -x "$tool" ]; then
  echo "soak: $tool is missing (build the chbench-soak target first)" >&2
  exit 1
fi
clips="$build/bench/soak/clips"
mkdir -p "$clips"
# Four half-second clips with sound in the containers downloads bring, each
# on the list fifty times (links to one file each), cached between runs.
for ext in avi flv mp4 mkv; do
  [ -s "$clips/clip001.$ext" ] && continue
  video=mpeg4
  [ "$ext" = flv ] && video=flv1
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=d=0.5:s=160x120:r=25" \
    -f lavfi -i "sine=f=440:d=0.5:r=44100" -c:v "$video" -q:v 5 -c:a libmp3lame -b:a 64k \
    "$clips/part.$ext"
  mv "$clips/part.$ext" "$clips/clip001.$ext"
  for i in $(seq -w 2 50); do
    ln -f "$clips/clip001.$ext" "$clips/clip0$i.$ext"
  done
done
work="$(mktemp -d "${TMPDIR:-/tmp}/chbench-soak.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$tool" "$work" "$clips"
