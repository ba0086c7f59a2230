#!/usr/bin/env bash
# The Explorer page's thumbnail view on a folder of 2,000 entries (1,000 short
# videos, 500 pictures, 500 text files), against the ffmpeg command making the
# same visible video thumbnails with the same number of jobs at once, in one
# run. Prints:
#   explorer.visible_thumbnails_ms: <until every visible item shows its
#     thumbnail, from setting the folder> (<= the command's time)
#   explorer.ui_stall_max_ms: <longest gap of the window's event loop, wall
#     clock; includes time other processes held the core> (< 50)
#   explorer.ui_busy_max_ms: <the longest of those gaps in the window thread's
#     own CPU time> (< 50)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${CH_BUILD_DIR:-$(dirname "$here")/build}"
program="$build/bench/chbench-explorer"
work="$build/bench/explorer"
folder="$work/folder"
items=2000

if [ ! -x "$program" ]; then
  echo "explorer: $program is missing (build the chbench-explorer target first)" >&2
  exit 1
fi

# The folder, made once: copies of one tiny clip and one picture.
if [ "$(ls "$folder" 2>/dev/null | wc -l)" -ne "$items" ]; then
  rm -rf "$folder"
  mkdir -p "$folder"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=s=320x240:r=25:d=1" -c:v mpeg4 -q:v 4 \
    "$work/clip.mp4"
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=s=640x480:d=1" -frames:v 1 "$work/picture.png"
  for i in $(seq 0 $((items - 1))); do
    name=$(printf "item%04d" "$i")
    case $((i % 4)) in
      0 | 2) cp "$work/clip.mp4" "$folder/$name.mp4" ;;
      1) cp "$work/picture.png" "$folder/$name.png" ;;
      3) echo "notes $i" >"$folder/$name.txt" ;;
    esac
  done
fi

# Fresh runs each time: the thumbnails are cached only in the program.
out=$(QT_QPA_PLATFORM=offscreen "$program" "$folder" "$items" 2>/dev/null)
visible_ms=$(awk '/^visible_ms/ {print $2}' <<<"$out")
stall_ms=$(awk '/^stall_ms/ {print $2}' <<<"$out")
busy_ms=$(awk '/^busy_ms/ {print $2}' <<<"$out")
visible=$(awk '/^visible / {print $2}' <<<"$out")

# The reference: the ffmpeg command making the thumbnails of the videos among
# the first $visible names, as many at once as the page's jobs.
jobs=$(( $(nproc) - 1 )); [ "$jobs" -lt 1 ] && jobs=1; [ "$jobs" -gt 4 ] && jobs=4
mkdir -p "$work/reference"
start=$(date +%s%N)
ls "$folder" | sort | head -n "$visible" | grep '\.mp4$' |
  xargs -P "$jobs" -I{} ffmpeg -nostdin -v error -y -ss 1 -i "$folder/{}" -frames:v 1 \
    -vf "scale=100:100:force_original_aspect_ratio=decrease" "$work/reference/{}.png"
end=$(date +%s%N)
reference_ms=$(( (end - start) / 1000000 ))
rm -rf "$work/reference"

echo "explorer.visible_thumbnails_ms: $visible_ms [$visible visible; ffmpeg command $reference_ms ms] (<= $reference_ms)"
echo "explorer.ui_stall_max_ms: $stall_ms [load average $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores] (< 50)"
echo "explorer.ui_busy_max_ms: $busy_ms (< 50)"
