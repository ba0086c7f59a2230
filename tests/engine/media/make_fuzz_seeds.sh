#!/usr/bin/env bash
# Makes the media fuzzer's seeds once per build tree: 0.2 s of a tiny picture
# and sound in each container the program reads.
# Usage: make_fuzz_seeds.sh FOLDER
set -euo pipefail
folder="$1"
mkdir -p "$folder"
make() {
  local name="$1"
  shift
  [ -s "$folder/$name" ] && return
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=d=0.2:s=32x24:r=25" \
    -f lavfi -i "sine=f=440:d=0.2:r=8000" -ac 1 "$@" "$folder/part.$name"
  mv "$folder/part.$name" "$folder/$name"
}
make sample.avi -c:v mpeg4 -c:a pcm_u8
make sample.flv -c:v flv1 -ar 11025 -c:a adpcm_swf
make sample.mp4 -c:v mpeg4 -c:a aac -b:a 16k
make sample.mkv -c:v mjpeg -c:a pcm_s16le
make sample.webm -c:v libvpx -c:a libvorbis -ar 8000
make sample.mpg -c:v mpeg1video -c:a mp2 -ar 32000 -b:a 32k
make sample.wav -vn -c:a pcm_s16le
make sample.mp3 -vn -c:a libmp3lame -ar 8000 -b:a 8k
ls -l "$folder"
