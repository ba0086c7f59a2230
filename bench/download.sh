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
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${CH_BUILD_DIR:-$(dirname "$here")/build}"
program="$build/bench/chbench-download"
if [ ! -x "$program" ]; then
  echo "download: $program is missing (build the chbench-download target first)" >&2
  exit 1
fi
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
