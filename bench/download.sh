#!/usr/bin/env bash
# A 1 GiB download from loopback through the real download queue and HTTP
# client, beside plain libcurl with the same 1024-byte buffer writing to a
# file, in one run (each three times, alternating; the best round counts, for
# time and for the UI thread's longest stall alike: on a shared machine disk
# write-back and other work stall any event loop now and then). Then a
# 256 MiB download through the queue, to show that memory does not grow with
# the size. The server runs in a process of its own, so CPU time is the
# download's alone (the best round counts). Prints:
#   download.throughput_ratio: <queue / libcurl> [...] (>= 0.9)
#   download.cpu_per_gib_ratio: <queue CPU / libcurl CPU per GiB> [...] (<= 1.1)
#   download.peak_memory_growth_mib: <1 GiB> [256 MiB ...] (< 32)
#   download.ui_stall_ms: <longest UI-thread stall> [beside libcurl] (< 50)
# Then the download list's store on a file of 10,000 rows (three rounds, the
# best counts, the worst shown), beside the same file read and written through
# bare SQLite:
#   download.store_startup_ms: <program start until the list shows the rows> (< 500)
#   download.store_ui_stall_ms: <longest UI-thread stall meanwhile> [idle loop] (< 50)
#   download.store_add_ms: <95th percentile of one-row adds> (< 5)
#   download.store_lag_ms: <under churn (every 5 ms a new order of 2,000 rows,
#     a delete, an append, an update; 10 s), the longest a change waited to
#     reach the file> (< 1000)
# Then an HLS stream made here with the ffmpeg command (2 minutes, 2-second
# segments) saved from loopback through the queue and by "ffmpeg -i URL -c
# copy", three times each, alternating; the best round of each counts:
#   download.hls_time_ratio: <queue / ffmpeg> (<= 1.1)
# Then a stream of 120 one-second segments from a loopback server that waits
# 50 ms before each answer and sends 4 MB/s on each connection, as a distant
# server does, saved through the queue with "Parts at once" at its default and
# by "ffmpeg -i URL -c copy", three times each, alternating; the best counts:
#   download.hls_parallel_ratio: <queue / ffmpeg> (<= 0.35)
# Then the page scans of "Get video" over a set of hostile 4 MiB pages (deep
# nesting, thousands of attributes, floods of JSON-LD and <source>), the best
# of three rounds per page; the worst page counts, as the scan thread's CPU
# time (the wall clock beside it also holds the waits of a shared machine);
# and Stop pressed during the scan of a 15 MiB one through the real resolver
# (three times, the worst counts):
#   download.scan_ms_per_mib: <worst page's scan time per MiB> (< 200)
#   download.scan_stop_ms: <Stop until the resolution has ended> (< 100)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${CH_BUILD_DIR:-$(dirname "$here")/build}"
program="$build/bench/chbench-download"
store="$build/bench/chbench-store"
for tool in "$program" "$store"; do
  if [ ! -x "$tool" ]; then
    echo "download: $tool is missing (build the ${tool##*/} target first)" >&2
    exit 1
  fi
done
work="$(mktemp -d "${TMPDIR:-/tmp}/chbench-download.XXXXXX")"
trap 'rm -rf "$work"' EXIT

gib=$((1024 * 1024 * 1024))
results="$work/results"
for round in 1 2 3; do
  "$program" curl "$gib" "$work" >>"$results"
  "$program" queue "$gib" "$work" >>"$results"
done
"$program" queue $((256 * 1024 * 1024)) "$work" | sed 's/^queue/queue256/' >>"$results"

awk -v gib="$gib" '
  function field(name,   i, kv) {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
  }
  {
    s = field("seconds"); c = field("cpu_seconds"); m = field("peak_growth_kib") / 1024; st = field("ui_stall_ms")
    if ($1 == "curl") {
      if (!curl || s < curl) curl = s
      if (!curlcpu || c < curlcpu) curlcpu = c
      if (curlstall == "" || st < curlstall) curlstall = st
      if (st > curlworst) curlworst = st
    }
    if ($1 == "queue") {
      if (!queue || s < queue) queue = s
      if (!queuecpu || c < queuecpu) queuecpu = c
      if (m > mem) mem = m
      if (stall == "" || st < stall) stall = st
      if (st > worst) worst = st
    }
    if ($1 == "queue256") mem256 = m
  }
  END {
    mib = gib / 1048576
    printf "download.throughput_ratio: %.2f [queue %.0f MiB/s, libcurl %.0f MiB/s] (>= 0.9)\n", curl / queue, mib / queue, mib / curl
    printf "download.cpu_per_gib_ratio: %.2f [queue %.2f s, libcurl %.2f s of CPU per GiB] (<= 1.1)\n", queuecpu / curlcpu, queuecpu * 1073741824 / gib, curlcpu * 1073741824 / gib
    printf "download.peak_memory_growth_mib: %.1f [1 GiB; 256 MiB: %.1f] (< 32)\n", mem, mem256
    printf "download.ui_stall_ms: %d [worst round %d; an idle event loop beside plain libcurl: %d, worst %d] (< 50)\n", stall, worst, curlstall, curlworst
  }' "$results"

"$store" fill "$work/store" 10000
storeresults="$work/store-results"
for round in 1 2 3; do
  "$store" startup "$work/store" >>"$storeresults"
  "$store" idle 1000 >>"$storeresults"
  "$store" change "$work/store" >>"$storeresults"
  "$store" sqlite "$work/store" >>"$storeresults"
done
awk '
  function field(name,   i, kv) {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
  }
  function best(old, new) { return (old == "" || new < old) ? new : old }
  function most(old, new) { return (old == "" || new > old) ? new : old }
  $1 == "startup" {
    rows = field("rows")
    if (ready == "" || field("ready_ms") < ready) { ready = field("ready_ms"); take = field("take_ms"); window = field("window_ms") }
    readyworst = most(readyworst, field("ready_ms"))
    stall = best(stall, field("ui_stall_ms")); stallworst = most(stallworst, field("ui_stall_ms"))
  }
  $1 == "idle" { idle = best(idle, field("ui_stall_ms")) }
  $1 == "change" {
    add = best(add, field("add_p95_ms")); addworst = most(addworst, field("add_worst_ms"))
    median = best(median, field("add_median_ms")); update = best(update, field("update_p95_ms"))
  }
  $1 == "sqlite" { bareload = best(bareload, field("load_ms")); bareadd = best(bareadd, field("add_p95_ms")) }
  END {
    printf "download.store_startup_ms: %d [%d rows; the empty window at %d, the list takes the rows in %d; worst round %d; bare SQLite reads them in %.1f ms] (< 500)\n", ready, rows, window, take, readyworst, bareload
    printf "download.store_ui_stall_ms: %d [worst round %d; an idle event loop: %d] (< 50)\n", stall, stallworst, idle
    printf "download.store_add_ms: %.2f [95th percentile on %d rows; median %.2f, worst %.2f; a row changed: %.2f; bare SQLite: %.2f] (< 5)\n", add, rows, median, addworst, update, bareadd
  }' "$storeresults"
"$store" churn "$work/churn" 10 | awk '
  function field(name,   i, kv) {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
  }
  $1 == "churn" {
    printf "download.store_lag_ms: %d [%d changes in 10 s, %d probes] (< 1000)\n", field("lag_max_ms"), field("changes"), field("probes")
  }'

stream="$work/stream"
mkdir -p "$stream"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 \
  -f lavfi -i sine=sample_rate=48000 -t 120 -c:v libx264 -preset ultrafast -b:v 4M \
  -g 60 -sc_threshold 0 -c:a aac -f hls -hls_time 2 -hls_playlist_type vod \
  -hls_segment_filename "$stream/s%d.ts" "$stream/index.m3u8"
hls="$work/hls-results"
for round in 1 2 3; do
  "$program" ffmpeg "$stream" "$work" >>"$hls"
  "$program" hls "$stream" "$work" >>"$hls"
done
awk '
  function field(name,   i, kv) {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
  }
  {
    s = field("seconds")
    if ($1 == "ffmpeg" && (!ref || s < ref)) { ref = s; refbytes = field("bytes") }
    if ($1 == "hls" && (!prog || s < prog)) { prog = s; progbytes = field("bytes") }
  }
  END {
    printf "download.hls_time_ratio: %.2f [queue %.2f s, %d bytes; ffmpeg -c copy %.2f s, %d bytes] (<= 1.1)\n", prog / ref, prog, progbytes, ref, refbytes
  }' "$hls"

paced="$work/paced"
mkdir -p "$paced" "$work/paced-config"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 \
  -f lavfi -i sine=sample_rate=48000 -t 120 -c:v libx264 -preset ultrafast -b:v 2M \
  -g 30 -sc_threshold 0 -c:a aac -f hls -hls_time 1 -hls_playlist_type vod \
  -hls_segment_filename "$paced/s%d.ts" "$paced/index.m3u8"
pacedresults="$work/paced-results"
for round in 1 2 3; do
  # An empty settings folder: the queue runs with the options' defaults.
  XDG_CONFIG_HOME="$work/paced-config" "$program" ffmpeg-paced "$paced" "$work" >>"$pacedresults"
  XDG_CONFIG_HOME="$work/paced-config" "$program" hls-paced "$paced" "$work" >>"$pacedresults"
done
awk -v segments="$(ls "$paced" | grep -c '\.ts$')" '
  function field(name,   i, kv) {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
  }
  {
    s = field("seconds")
    if ($1 == "ffmpeg" && (!ref || s < ref)) { ref = s; refbytes = field("bytes") }
    if ($1 == "hls" && (!prog || s < prog)) { prog = s; progbytes = field("bytes") }
  }
  END {
    printf "download.hls_parallel_ratio: %.2f [queue %.2f s, %d bytes; ffmpeg -c copy %.2f s, %d bytes; %d segments, 50 ms a request, 4 MB/s a connection] (<= 0.35)\n", prog / ref, prog, progbytes, ref, refbytes, segments
  }' "$pacedresults"

scan="$work/scan-results"
"$program" scan 4 "$work" >"$scan"
for round in 1 2 3; do
  "$program" scanstop 15 "$work" 2>/dev/null >>"$scan"
done
awk '
  function field(name,   i, kv) {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
  }
  $1 == "scan" && field("ms_per_mib") + 0 > worst + 0 { worst = field("ms_per_mib"); page = field("page"); wall = field("wall_ms_per_mib") }
  $1 == "scan" { pages++ }
  $1 == "scanstop" && (stop == "" || field("ms") + 0 > stop + 0) { stop = field("ms") }
  END {
    printf "download.scan_ms_per_mib: %.1f [worst of %d hostile pages: %s; wall clock %.1f] (< 200)\n", worst, pages, page, wall
    printf "download.scan_stop_ms: %d [worst of 3, a 15 MiB page] (< 100)\n", stop
  }' "$scan"
# Three rows of 4 MiB from a loopback server that paces each connection to
# 1 MiB/s, through the queue with three slots and with one (three rounds
# each, alternating; the best counts); then the shared speed limit (2048
# KiB/s) over 5 s with one transfer, with three, and with three after a
# change while they ran (the worst counts):
#   download.parallel_speedup: <one slot's time / three slots' time> (>= 2.7)
#   download.limit_error: <|rate - limit| / limit> (<= 0.1)
parallel="$work/parallel-results"
for round in 1 2 3; do
  "$program" parallel 1 "$work" 2>/dev/null >>"$parallel"
  "$program" parallel 3 "$work" 2>/dev/null >>"$parallel"
done
"$program" limit 1 "$work" 2>/dev/null >>"$parallel"
"$program" limit 3 "$work" 2>/dev/null >>"$parallel"
"$program" limitchange 3 "$work" 2>/dev/null >>"$parallel"
awk '
  function field(name,   i, kv) {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
  }
  $1 == "parallel" {
    s = field("seconds"); n = field("slots")
    if (best[n] == "" || s < best[n]) best[n] = s
  }
  $1 ~ /^limit/ {
    e = field("error"); if (e > worst) { worst = e; which = $1 " " field("transfers") }
    rates = rates sprintf(" %s/%s: %.0f KiB/s;", $1, field("transfers"), field("rate_kib"))
  }
  END {
    printf "download.parallel_speedup: %.2f [one slot %.2f s, three slots %.2f s] (>= 2.7)\n", best[1] / best[3], best[1], best[3]
    printf "download.limit_error: %.3f [limit 2048 KiB/s;%s worst: %s] (<= 0.1)\n", worst, rates, which
  }' "$parallel"

# A page of the tests' loopback video site that only yt-dlp reads (through the
# tests' extractor plugin): its 720p H.264 video and AAC sound downloaded and
# merged through the program's row and by yt-dlp alone with the same format,
# and the page resolved through "Get video" and by "yt-dlp -J" alone; three
# rounds each, alternating, the best counts:
#   download.ytdlp_overhead_ratio: <row / yt-dlp alone> (<= 1.05)
#   download.ytdlp_resolve_ms: <through the program> [yt-dlp -J alone] (<= yt-dlp -J + 100)
if command -v yt-dlp >/dev/null; then
  ytdlp="$work/ytdlp-results"
  mkdir -p "$work/ytdlp"
  for round in 1 2 3; do
    for mode in ytdlp-alone ytdlp-row ytdlp-json ytdlp-resolve; do
      "$program" "$mode" "$work/ytdlp" >>"$ytdlp"
    done
  done
  awk '
    function best(a, b) { return (a == "" || b < a) ? b : a }
    { split($2, kv, "="); ms[$1] = best(ms[$1], kv[2]) }
    END {
      printf "download.ytdlp_overhead_ratio: %.3f [row %.0f ms; yt-dlp alone %.0f ms] (<= 1.05)\n", ms["ytdlp-row"] / ms["ytdlp-alone"], ms["ytdlp-row"], ms["ytdlp-alone"]
      printf "download.ytdlp_resolve_ms: %.0f [yt-dlp -J alone %.0f ms] (<= yt-dlp -J + 100)\n", ms["ytdlp-resolve"], ms["ytdlp-json"]
    }' "$ytdlp"
fi

# A 256 MiB file from a loopback server that waits 50 ms before each answer
# and sends each connection 4 MB/s, as a distant server does: over 4
# connections (the first answer, then the rest in ranges, as the queue hands a
# large file over) and over today's one, alternating, one round each:
#   download.ranged_ratio: <4 connections / 1> (<= 0.3)
ranged="$build/bench/chbench-ranged"
if [ ! -x "$ranged" ]; then
  echo "download: $ranged is missing (build the chbench-ranged target first)" >&2
  exit 1
fi
rangedresults="$work/ranged-results"
"$ranged" ranged $((256 * 1024 * 1024)) 4 "$work" >>"$rangedresults"
"$ranged" single $((256 * 1024 * 1024)) "$work" >>"$rangedresults"
awk '
  function field(name,   i, kv) {
    for (i = 2; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
  }
  $1 == "ranged" { four = field("seconds") }
  $1 == "single" { one = field("seconds") }
  END {
    printf "download.ranged_ratio: %.2f [4 connections %.1f s, 1 connection %.1f s; 256 MiB, 50 ms a request, 4 MB/s a connection] (<= 0.3)\n", four / one, four, one
  }' "$rangedresults"
