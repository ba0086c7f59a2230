#!/usr/bin/env bash
# The Video Converter page: 50 clips added to the list, then one AVI run of the
# whole list through the page (save dialog included). Prints:
#   conversion_list.clips: <added>, run Done. (50, Done.)
#   conversion_list.ui_stall_ms: <longest gap of the page thread's 1 ms timer>,
#     with the same figure over as long a time with nothing to do (< 50)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${CH_BUILD_DIR:-$(dirname "$here")/build}"
tool="$build/bench/chbench-conversion-list"
work="$build/bench/conversion_list"
mkdir -p "$work/clips" "$work/out"

if [ ! -x "$tool" ]; then
  echo "conversion_list: $tool is missing (build the chbench-conversion-list target first)" >&2
  exit 1
fi

# Fifty 1 s clips with sound, cached between runs.
for i in $(seq -w 1 50); do
  clip="$work/clips/clip$i.avi"
  [ -s "$clip" ] && continue
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=d=1:s=320x240:r=25" \
    -f lavfi -i "sine=f=440:d=1:r=44100" -c:v mpeg4 -q:v 5 -c:a pcm_s16le "$clip.part.avi"
  mv "$clip.part.avi" "$clip"
done
rm -f "$work/out/"*
"$tool" "$work/clips" "$work/out"
