#!/usr/bin/env bash
# Media engine against the ffmpeg command: the same source, the same output
# settings and the same thread count, one after the other in one run (median of
# three each). Prints per format:
#   media.<format>.time_ratio: <engine wall / command wall> (<= 1.0)
#   media.<format>.memory_ratio: <engine peak RSS / command peak RSS> (<= 1.2)
# with the absolute figures in the value text.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${CH_BUILD_DIR:-$(dirname "$here")/build}"
convert="$build/bench/chbench-convert"
work="$build/bench/media"
runs=3
threads="$(nproc)"
mkdir -p "$work"

if [ ! -x "$convert" ]; then
  echo "media: $convert is missing (build the chbench-convert target first)" >&2
  exit 1
fi

# Sources, cached between runs: a 60 s 640x360 H.264/AAC clip and three 20 s
# clips for the join.
make_source() {  # out seconds pattern
  [ -s "$1" ] && return 0
  ffmpeg -nostdin -v error -y \
    -f lavfi -i "$3=s=640x360:r=25:d=$2" \
    -f lavfi -i "sine=f=440:r=44100:d=$2" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -shortest "$1.part.mp4"
  mv "$1.part.mp4" "$1"
}
src="$work/source_60s_640x360.mp4"
make_source "$src" 60 testsrc2
make_source "$work/join1.mp4" 20 testsrc2
make_source "$work/join2.mp4" 20 smptehdbars
make_source "$work/join3.mp4" 20 testsrc

# Both sides letterbox into the output frame with square pixels.
fit() {  # width height fps
  echo "scale=$1:$2:force_original_aspect_ratio=decrease,pad=$1:$2:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=$3"
}

# The ffmpeg command for one format into the array argv (output file $2).
command_for() {
  local fmt="$1" out="$2"
  local in=(-threads "$threads" -i "$src")
  local common=(-nostdin -v error -y -filter_threads "$threads")
  case "$fmt" in
    avi)
      argv=(ffmpeg "${common[@]}" "${in[@]}" -vf "$(fit 320 240 25)" -c:v mjpeg -q:v 3 -pix_fmt yuvj420p \
        -c:a pcm_s16le -ar 44100 -ac 2 -threads "$threads" "$out") ;;
    dvdpal)
      argv=(ffmpeg "${common[@]}" "${in[@]}" -target pal-dvd -aspect 16:9 -threads "$threads" "$out") ;;
    ipod)
      argv=(ffmpeg "${common[@]}" "${in[@]}" -vf "$(fit 320 240 30000/1001)" -c:v libx264 \
        -profile:v baseline -level 3.0 -b:v 768k -pix_fmt yuv420p \
        -c:a aac -b:a 128k -ar 44100 -ac 2 -movflags +faststart -threads "$threads" "$out") ;;
    wmv)
      argv=(ffmpeg "${common[@]}" "${in[@]}" -vf "$(fit 320 240 25)" -c:v wmv2 -b:v 768k \
        -c:a wmav2 -b:a 128k -ar 44100 -ac 2 -threads "$threads" "$out") ;;
    flv)
      argv=(ffmpeg "${common[@]}" "${in[@]}" -vf "$(fit 320 240 25)" -c:v flv -b:v 512k \
        -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 -threads "$threads" "$out") ;;
    mp3)
      argv=(ffmpeg "${common[@]}" "${in[@]}" -vn -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 \
        -threads "$threads" "$out") ;;
    join)
      local graph="" i
      for i in 0 1 2; do
        graph+="[$i:v]$(fit 320 240 25),format=yuvj420p[v$i];"
        graph+="[$i:a]aresample=44100,aformat=sample_fmts=s16:channel_layouts=stereo[a$i];"
      done
      graph+="[v0][a0][v1][a1][v2][a2]concat=n=3:v=1:a=1[v][a]"
      argv=(ffmpeg "${common[@]}" -threads "$threads" -i "$work/join1.mp4" \
        -threads "$threads" -i "$work/join2.mp4" -threads "$threads" -i "$work/join3.mp4" \
        -filter_complex "$graph" -map "[v]" -map "[a]" -c:v mjpeg -q:v 3 \
        -c:a pcm_s16le -threads "$threads" "$out") ;;
  esac
}

# The engine's run for one format into the array argv (output file $2).
engine_for() {
  local fmt="$1" out="$2"
  case "$fmt" in
    join) argv=("$convert" --kind avi --threads "$threads" --out "$out"
                "$work/join1.mp4" "$work/join2.mp4" "$work/join3.mp4") ;;
    *) argv=("$convert" --kind "$fmt" --threads "$threads" --out "$out" "$src") ;;
  esac
}

ext_for() {
  case "$1" in
    avi | join) echo avi ;; dvdpal) echo mpg ;; ipod) echo mp4 ;; wmv) echo wmv ;;
    flv) echo flv ;; mp3) echo mp3 ;;
  esac
}

# Runs "$@" under /usr/bin/time; appends "<wall s> <peak RSS KiB>" to file $1.
measure() {
  local record="$1"
  shift
  /usr/bin/time -f "%e %M" -o "$record.one" "$@"
  cat "$record.one" >>"$record"
}

median() {  # column of file
  awk -v c="$1" '{print $c}' "$2" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}

for fmt in avi dvdpal ipod wmv flv mp3 join; do
  out_engine="$work/out_engine.$(ext_for "$fmt")"
  out_command="$work/out_command.$(ext_for "$fmt")"
  rm -f "$work/engine.rec" "$work/command.rec"
  for _ in $(seq "$runs"); do
    engine_for "$fmt" "$out_engine"
    measure "$work/engine.rec" "${argv[@]}"
    command_for "$fmt" "$out_command"
    measure "$work/command.rec" "${argv[@]}"
  done
  et=$(median 1 "$work/engine.rec"); em=$(median 2 "$work/engine.rec")
  ct=$(median 1 "$work/command.rec"); cm=$(median 2 "$work/command.rec")
  awk -v f="$fmt" -v et="$et" -v ct="$ct" -v em="$em" -v cm="$cm" 'BEGIN {
    printf "media.%s.time_ratio: %.2f [engine %.2f s, command %.2f s] (<= 1.0)\n", f, et / ct, et, ct
    printf "media.%s.memory_ratio: %.2f [engine %.0f MB, command %.0f MB] (<= 1.2)\n", f, em / cm, em / 1024, cm / 1024
  }'
done
rm -f "$work"/out_engine.* "$work"/out_command.* "$work"/*.rec "$work"/*.rec.one
