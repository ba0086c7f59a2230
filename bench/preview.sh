#!/usr/bin/env bash
# Preview playback of a 1280x720, 30 fps clip with sound, 10 s of play on the
# page's thread (pictures to a video sink). Prints:
#   preview.frames_shown: <shown> of <due> due (all)
#   preview.frames_dropped: <dropped> (0)
#   preview.av_gap_ms: <largest |picture time - play clock| at the sink> (<= 40)
#     against the sound device's clock, or the steady clock where there is no device
#   preview.ui_stall_ms: <longest gap of the page thread's 1 ms timer> (< 16)
#     with the same figure over as long a time with nothing playing beside it
#   preview.ui_stalls_over_16ms: <how many gaps passed 16 ms>, idle beside it (0)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${CH_BUILD_DIR:-$(dirname "$here")/build}"
player="$build/bench/chbench-preview"
work="$build/bench/preview"
mkdir -p "$work"

if [ ! -x "$player" ]; then
  echo "preview: $player is missing (build the chbench-preview target first)" >&2
  exit 1
fi

src="$work/source_10s_1280x720_30.mp4"
if [ ! -s "$src" ]; then
  ffmpeg -nostdin -v error -y \
    -f lavfi -i "testsrc2=s=1280x720:r=30:d=10" \
    -f lavfi -i "sine=f=440:r=48000:d=10" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 -c:a aac -b:a 128k -ac 2 -shortest \
    "$src.part.mp4"
  mv "$src.part.mp4" "$src"
fi

out="$(QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" QT_MEDIA_BACKEND="${QT_MEDIA_BACKEND:-ffmpeg}" \
  "$player" "$src" 10 2>/dev/null | tail -1)"
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$out"; }
due="$(field due)"; shown="$(field shown)"; dropped="$(field dropped)"
clock="$(field clock)"; skew="$(field skew_ms)"; stall="$(field stall_ms)"
stalls="$(field stalls_over_16ms)"; idle_stall="$(field idle_stall_ms)"
idle_stalls="$(field idle_stalls_over_16ms)"
if [ "$(field ended)" != 1 ]; then
  echo "preview: play did not reach the end ($out)" >&2
  exit 1
fi
if [ "$clock" = sound ]; then against="against the sound device's clock"; else against="against the steady clock (no sound device)"; fi
echo "preview.frames_shown: $shown of $due due (all)"
echo "preview.frames_dropped: $dropped (0)"
echo "preview.av_gap_ms: $skew $against (<= 40)"
echo "preview.ui_stall_ms: $stall, with nothing playing $idle_stall (< 16)"
echo "preview.ui_stalls_over_16ms: $stalls, with nothing playing $idle_stalls (0)"
