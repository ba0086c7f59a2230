#!/usr/bin/env bash
# Media engine against the ffmpeg command and against the machine's floor: the
# same source, the same output settings and the same thread count, one after
# the other in one run (median of $CH_BENCH_RUNS, default three, each).
#
# The floor is what the pieces of a conversion cost alone, measured in the same
# run: decoding the source to nothing, decoding plus the scale/pad/rate and
# resample filters into raw files (kept in memory), and the encoders and muxer
# fed from those raw files. floor = (filters run CPU + encoders run CPU) / cores:
# the wall time a conversion takes when both cores stay busy with nothing but
# that work.
#
# Today's outputs (mp4_h264, webm_vp9, av1 in WebM, remux into MKV) run on the
# 640x360 source at its own size and on the 1080p60 one at 1280x720 30 fps
# (hd_*), each at the Medium quality; remux is measured against ffmpeg -c copy
# (goal <= 1.05), its floor being the wall time of reading every packet alone.
# trim is mp4_h264 of the part from 12.3 s to 41.7 s, exact to the picture on
# both sides (the command seeks its input, which decodes from the key picture
# before the start and drops what lies before it, as the engine does).
#
# Sources: 60 s 640x360 25 fps H.264/AAC (all formats, and three 20 s clips for
# the join); 60 s 1080p60 H.264/AAC at 8 Mb/s (DVD PAL, iPod, AVI); 30 s 2160p30
# HEVC/AAC (iPod, when the ffmpeg here decodes HEVC). The large sources are
# made once from a short noisy segment repeated by stream copy (making them
# whole would take minutes) and cached in the build tree. Memory against the
# source's length compares the 640x360 source with a 10-minute one (the same
# clip ten times): a 10-minute 1080p60 source would take minutes per run.
#
# Prints per case:
#   media.<case>.time_ratio: <engine wall / command wall> (<= 0.85)
#   media.<case>.floor_ratio: <engine wall / floor> (<= 1.1)
#   media.<case>.memory_ratio: <engine peak RSS / command peak RSS> (<= 1.2)
# then media.memory_length_ratio (10-minute source / 1-minute source, engine
# peak RSS) and the machine's load average over the run, since other work on a
# shared machine stretches wall times but not CPU times.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${CH_BUILD_DIR:-$(dirname "$here")/build}"
convert="$build/bench/chbench-convert"
work="$build/bench/media"
runs="${CH_BENCH_RUNS:-3}"
threads="$(nproc)"
cases="${CH_MEDIA_CASES:-avi dvdpal ipod wmv flv mp3 join mp4_h264 webm_vp9 av1 remux trim hd_dvdpal hd_ipod hd_avi hd_mp4_h264 hd_webm_vp9 hd_av1 hd_remux hd_trim uhd_ipod}"
mkdir -p "$work"
# Raw pictures between the filter and encoder pieces stay in memory when they can.
rawdir="$work"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  rawdir="$(mktemp -d /dev/shm/chbench-media.XXXXXX)"
fi
trap 'rm -rf "${rawdir:?}/"raw.* "$work"/out_* "$work"/*.rec "$work"/*.rec.one
      [ "$rawdir" != "$work" ] && rm -rf "$rawdir"' EXIT

if [ ! -x "$convert" ]; then
  echo "media: $convert is missing (build the chbench-convert target first)" >&2
  exit 1
fi
load_start="$(cut -d' ' -f1 /proc/loadavg)"

# Sources, cached between runs.
make_source() {  # out seconds pattern
  [ -s "$1" ] && return 0
  ffmpeg -nostdin -v error -y \
    -f lavfi -i "$3=s=640x360:r=25:d=$2" \
    -f lavfi -i "sine=f=440:r=44100:d=$2" \
    -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -shortest "$1.part.mp4"
  mv "$1.part.mp4" "$1"
}
# A long source from a short segment: out times segment-file
repeat_source() {
  [ -s "$1" ] && return 0
  ffmpeg -nostdin -v error -y -stream_loop $(($2 - 1)) -i "$3" -c copy "$1.part.mp4"
  mv "$1.part.mp4" "$1"
}
src="$work/source_60s_640x360.mp4"
make_source "$src" 60 testsrc2
make_source "$work/join1.mp4" 20 testsrc2
make_source "$work/join2.mp4" 20 smptehdbars
make_source "$work/join3.mp4" 20 testsrc
repeat_source "$work/source_600s_640x360.mp4" 10 "$src"

hd="$work/source_60s_1080p60.mp4"
if [ ! -s "$hd" ]; then
  # Noise keeps the bit rate (and so the decoder's work) near a real 1080p60 stream's.
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=60:d=10,noise=alls=6:allf=t" \
    -f lavfi -i "sine=f=440:r=48000:d=10" -c:v libx264 -preset veryfast -b:v 8M -maxrate 12M \
    -bufsize 16M -g 120 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -shortest "$work/seg_1080p60.mp4"
  repeat_source "$hd" 6 "$work/seg_1080p60.mp4"
fi
uhd="$work/source_30s_2160p30_hevc.mp4"
have_hevc=0
# Read whole before matching: grep -q stopping early would fail the pipe.
decoders="$(ffmpeg -hide_banner -decoders 2>/dev/null)"
encoders="$(ffmpeg -hide_banner -encoders 2>/dev/null)"
if grep -q ' hevc ' <<<"$decoders" && grep -q libx265 <<<"$encoders"; then
  have_hevc=1
  if [ ! -s "$uhd" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=s=3840x2160:r=30:d=5,noise=alls=6:allf=t" \
      -f lavfi -i "sine=f=330:r=48000:d=5" -c:v libx265 -preset ultrafast -b:v 16M \
      -x265-params log-level=error -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -shortest \
      "$work/seg_2160p30.mp4"
    repeat_source "$uhd" 6 "$work/seg_2160p30.mp4"
  fi
fi

# Both sides letterbox into the output frame with square pixels.
fit() {  # width height fps
  echo "scale=$1:$2:force_original_aspect_ratio=decrease,pad=$1:$2:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=$3"
}
# The floor's filters take the frames they keep first (fps before scale), so
# only those are scaled: the cheapest order of the same filters.
rate_first() {  # chain ending in ,fps=R
  local chain="$1"
  echo "${chain##*,},${chain%,*}"
}

# What a case converts: sets fmt, input and cut (the command's input options
# for a part of it).
case_parts() {
  fmt="${1#hd_}"
  fmt="${fmt#uhd_}"
  cut=()
  [ "$fmt" = trim ] && cut=(-ss 12.3 -to 41.7)
  case "$1" in
    hd_*) input="$hd" ;;
    uhd_*) input="$uhd" ;;
    *) input="$src" ;;
  esac
}

# The settings of one format, shared by the command and the floor's pieces:
# vf (picture filters), pix, size, rate (raw picture), ar (sample rate) and the
# encoder options in the array enc.
settings_for() {
  vf="" pix="" size="" rate="" ar=44100
  case "$1" in
    avi | join)
      vf="$(fit 320 240 25)" pix=yuvj420p size=320x240 rate=25
      enc=(-c:v mjpeg -q:v 3 -c:a pcm_s16le) ;;
    dvdpal)
      vf="scale=720:576,setsar=64/45,fps=25" pix=yuv420p size=720x576 rate=25 ar=48000
      enc=(-target pal-dvd -aspect 16:9) ;;
    ipod)
      vf="$(fit 320 240 30000/1001)" pix=yuv420p size=320x240 rate=30000/1001
      enc=(-c:v libx264 -profile:v baseline -level 3.0 -b:v 768k -c:a aac -b:a 128k
           -movflags +faststart) ;;
    wmv)
      vf="$(fit 320 240 25)" pix=yuv420p size=320x240 rate=25
      enc=(-c:v wmv2 -b:v 768k -c:a wmav2 -b:a 128k) ;;
    flv)
      vf="$(fit 320 240 25)" pix=yuv420p size=320x240 rate=25
      enc=(-c:v flv -b:v 512k -c:a libmp3lame -b:a 128k) ;;
    mp3)
      enc=(-c:a libmp3lame -b:a 128k) ;;
    mp4_h264 | webm_vp9 | av1 | trim)
      # Today's outputs: the source's size on the small source, 720p30 from 1080p60.
      if [ "$input" = "$src" ]; then size=640x360 rate=25; else size=1280x720 rate=30; fi
      vf="$(fit "${size%x*}" "${size#*x}" $rate)" pix=yuv420p
      case "$1" in
        mp4_h264 | trim)
          [ "$input" = "$src" ] || ar=48000 # the source's rate is kept
          enc=(-c:v libx264 -profile:v high -crf 23 -c:a aac -b:a 128k -movflags +faststart) ;;
        webm_vp9)
          ar=48000
          enc=(-c:v libvpx-vp9 -crf 33 -b:v 0 -deadline good -cpu-used 4 -row-mt 1
               -c:a libopus -b:a 128k) ;;
        av1)
          ar=48000
          enc=(-c:v libsvtav1 -crf 35 -preset 8 -c:a libopus -b:a 128k -f webm) ;;
      esac ;;
  esac
}

join_graph() {  # the graph for the three clips into [v] and [a]: echo (command) or rate_first
  local graph="" i
  for i in 0 1 2; do
    graph+="[$i:v]$($1 "$(fit 320 240 25)"),format=yuvj420p[v$i];"
    graph+="[$i:a]aresample=44100,aformat=sample_fmts=s16:channel_layouts=stereo[a$i];"
  done
  echo "${graph}[v0][a0][v1][a1][v2][a2]concat=n=3:v=1:a=1[v][a]"
}
join_inputs=(-threads "$threads" -i "$work/join1.mp4" -threads "$threads" -i "$work/join2.mp4"
  -threads "$threads" -i "$work/join3.mp4")
common=(-nostdin -v error -y -filter_threads "$threads")

# The ffmpeg command for one case into the array argv (output file $2).
command_for() {
  case_parts "$1"
  settings_for "$fmt"
  local out="$2"
  local in=(-threads "$threads" "${cut[@]}" -i "$input")
  case "$fmt" in
    dvdpal) argv=(ffmpeg "${common[@]}" "${in[@]}" "${enc[@]}" -threads "$threads" "$out") ;;
    remux) argv=(ffmpeg "${common[@]}" "${in[@]}" -map 0:v:0 -map 0:a:0 -c copy "$out") ;;
    mp3) argv=(ffmpeg "${common[@]}" "${in[@]}" -vn "${enc[@]}" -ar $ar -ac 2 -threads "$threads" "$out") ;;
    join)
      argv=(ffmpeg "${common[@]}" "${join_inputs[@]}" -filter_complex "$(join_graph echo)"
        -map "[v]" -map "[a]" "${enc[@]}" -threads "$threads" "$out") ;;
    *)
      argv=(ffmpeg "${common[@]}" "${in[@]}" -vf "$vf" -pix_fmt "$pix" "${enc[@]}" -ar $ar -ac 2
        -threads "$threads" "$out") ;;
  esac
}

# The engine's run for one case into the array argv (output file $2).
engine_for() {
  case_parts "$1"
  case "$fmt" in
    join) argv=("$convert" --kind avi --threads "$threads" --out "$2"
                "$work/join1.mp4" "$work/join2.mp4" "$work/join3.mp4") ;;
    mp4_h264 | webm_vp9 | av1)
      settings_for "$fmt"
      argv=("$convert" --kind "$fmt" --threads "$threads" --size "$size" --rate "$rate"
            --out "$2" "$input") ;;
    trim)
      settings_for "$fmt"
      argv=("$convert" --kind mp4_h264 --threads "$threads" --size "$size" --rate "$rate"
            --start 12.3 --end 41.7 --out "$2" "$input") ;;
    *) argv=("$convert" --kind "$fmt" --threads "$threads" --out "$2" "$input") ;;
  esac
}

ext_for() {
  case "$1" in
    avi | join) echo avi ;; dvdpal) echo mpg ;; ipod) echo mp4 ;; wmv) echo wmv ;;
    flv) echo flv ;; mp3) echo mp3 ;; mp4_h264 | trim) echo mp4 ;; webm_vp9 | av1) echo webm ;;
    remux) echo mkv ;;
  esac
}

# Runs "$@" under /usr/bin/time; appends "<wall s> <peak RSS KiB> <CPU s>" to file $1.
measure() {
  local record="$1"
  shift
  /usr/bin/time -f "%e %M %U %S" -o "$record.one" "$@"
  awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}' "$record.one" >>"$record"
}

median() {  # column of file
  awk -v c="$1" '{print $c}' "$2" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'
}

# CPU seconds of one command ("$@"), printed.
cpu_of() {
  rm -f "$work/piece.rec"
  measure "$work/piece.rec" "$@"
  awk '{print $3}' "$work/piece.rec"
}

# Decoding alone, once per source and stream choice; sets dec.
declare -A decode_cpu
decode_piece() {  # case
  case_parts "$1"
  local key="$fmt:$input"
  [ "$fmt" = mp3 ] || key="av:$input:${cut[*]}"
  [ "$fmt" = join ] && key="join"
  if [ -z "${decode_cpu[$key]:-}" ]; then
    case "$fmt" in
      mp3) decode_cpu[$key]=$(cpu_of ffmpeg "${common[@]}" -threads "$threads" -i "$input" -vn -f null -) ;;
      join) decode_cpu[$key]=$(cpu_of ffmpeg "${common[@]}" "${join_inputs[@]}" \
              -map 0:v -map 0:a -map 1:v -map 1:a -map 2:v -map 2:a -f null -) ;;
      *) decode_cpu[$key]=$(cpu_of ffmpeg "${common[@]}" -threads "$threads" "${cut[@]}" -i "$input" -f null -) ;;
    esac
  fi
  dec="${decode_cpu[$key]}"
}

# Decoding plus the filters, into raw files in $rawdir; prints CPU seconds.
filter_piece() {  # case
  case_parts "$1"
  settings_for "$fmt"
  local audio=(-f s16le -ar $ar -ac 2 "$rawdir/raw.pcm")
  case "$fmt" in
    mp3) cpu_of ffmpeg "${common[@]}" -threads "$threads" -i "$input" -vn "${audio[@]}" ;;
    join) cpu_of ffmpeg "${common[@]}" "${join_inputs[@]}" -filter_complex "$(join_graph rate_first)" \
            -map "[v]" -f rawvideo "$rawdir/raw.yuv" -map "[a]" -f s16le "$rawdir/raw.pcm" ;;
    *) cpu_of ffmpeg "${common[@]}" -threads "$threads" "${cut[@]}" -i "$input" \
         -map 0:v -vf "$(rate_first "$vf")" -pix_fmt "$pix" -f rawvideo "$rawdir/raw.yuv" -map 0:a "${audio[@]}" ;;
  esac
}

# The encoders and muxer fed from the raw files; prints CPU seconds.
encode_piece() {  # case
  case_parts "$1"
  settings_for "$fmt"
  local out="$work/out_floor.$(ext_for "$fmt")"
  local audio=(-f s16le -ar $ar -ac 2 -i "$rawdir/raw.pcm")
  if [ "$fmt" = mp3 ]; then
    cpu_of ffmpeg "${common[@]}" "${audio[@]}" "${enc[@]}" -threads "$threads" "$out"
  else
    cpu_of ffmpeg "${common[@]}" -f rawvideo -pix_fmt "$pix" -s "$size" -r "$rate" \
      -i "$rawdir/raw.yuv" "${audio[@]}" "${enc[@]}" -threads "$threads" "$out"
  fi
  rm -f "$rawdir"/raw.* "$out"
}

for name in $cases; do
  case_parts "$name"
  if [ "$input" = "$uhd" ] && [ "$have_hevc" = 0 ]; then
    echo "media.$name: skipped [no HEVC decoder or x265 encoder for the source]"
    continue
  fi
  out_engine="$work/out_engine.$(ext_for "$fmt")"
  out_command="$work/out_command.$(ext_for "$fmt")"
  rm -f "$work/engine.rec" "$work/command.rec"
  for _ in $(seq "$runs"); do
    engine_for "$name" "$out_engine"
    measure "$work/engine.rec" "${argv[@]}"
    command_for "$name" "$out_command"
    measure "$work/command.rec" "${argv[@]}"
  done
  et=$(median 1 "$work/engine.rec"); em=$(median 2 "$work/engine.rec"); ec=$(median 3 "$work/engine.rec")
  ct=$(median 1 "$work/command.rec"); cm=$(median 2 "$work/command.rec")
  if [ "$fmt" = remux ]; then
    rm -f "$work/read.rec"
    measure "$work/read.rec" ffmpeg "${common[@]}" -i "$input" -map 0:v:0 -map 0:a:0 -c copy -f null -
    rd=$(median 1 "$work/read.rec")
    awk -v f="$name" -v et="$et" -v ct="$ct" -v em="$em" -v cm="$cm" -v ec="$ec" -v rd="$rd" 'BEGIN {
      printf "media.%s.time_ratio: %.2f [engine %.2f s, ffmpeg -c copy %.2f s] (<= 1.05)\n", f, et / ct, et, ct
      printf "media.%s.floor_ratio: %.2f [floor: reading every packet, %.2f s; engine CPU %.2f s] (<= 1.1)\n", f, et / (rd > 0.01 ? rd : 0.01), rd, ec
      printf "media.%s.memory_ratio: %.2f [engine %.0f MB, command %.0f MB] (<= 1.2)\n", f, em / cm, em / 1024, cm / 1024
    }'
    rm -f "$out_engine" "$out_command"
    continue
  fi
  decode_piece "$name"
  fil=$(filter_piece "$name")
  encd=$(encode_piece "$name")
  awk -v f="$name" -v et="$et" -v ct="$ct" -v em="$em" -v cm="$cm" -v ec="$ec" \
    -v dec="$dec" -v fil="$fil" -v enc="$encd" -v cores="$threads" 'BEGIN {
    floor = (fil + enc) / cores
    printf "media.%s.time_ratio: %.2f [engine %.2f s, command %.2f s] (<= 0.85)\n", f, et / ct, et, ct
    printf "media.%s.floor_ratio: %.2f [floor %.2f s: CPU decode %.2f s, filters %.2f s, encoders %.2f s on %d cores; engine CPU %.2f s] (<= 1.1)\n", f, et / floor, floor, dec, fil - dec, enc, cores, ec
    printf "media.%s.memory_ratio: %.2f [engine %.0f MB, command %.0f MB] (<= 1.2)\n", f, em / cm, em / 1024, cm / 1024
  }'
  rm -f "$out_engine" "$out_command"
done

# Memory against the source's length: the same clip for 1 and for 10 minutes.
rm -f "$work/short.rec" "$work/long.rec"
measure "$work/short.rec" "$convert" --kind avi --threads "$threads" --out "$work/out_len.avi" "$src"
measure "$work/long.rec" "$convert" --kind avi --threads "$threads" --out "$work/out_len.avi" \
  "$work/source_600s_640x360.mp4"
rm -f "$work/out_len.avi"
awk -v s="$(median 2 "$work/short.rec")" -v l="$(median 2 "$work/long.rec")" 'BEGIN {
  printf "media.memory_length_ratio: %.2f [AVI from 640x360: 1 min %.0f MB, 10 min %.0f MB] (<= 1.1)\n", l / s, s / 1024, l / 1024
}'
echo "media.load_average: $(cut -d' ' -f1 /proc/loadavg) [at the start $load_start, $(nproc) cores] (info)"
