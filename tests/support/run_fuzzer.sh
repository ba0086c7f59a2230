#!/usr/bin/env bash
# A bounded libFuzzer run, as CTest runs it.
# Usage: run_fuzzer.sh FUZZER RUNS MAX_LEN REGRESSIONS [SEED_DIR...]
# The kept inputs in REGRESSIONS are replayed first, then the seeds, then RUNS
# inputs in all from a fixed random start. An input that crashes, hangs or runs
# out of memory fails the run and is written into REGRESSIONS, to be kept with
# the sources as a case of its own. New inputs the run finds go to a temporary
# folder, so each run costs the same.
set -euo pipefail
fuzzer="$1"
runs="$2"
max_len="$3"
regressions="$4"
shift 4
mkdir -p "$regressions"
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
"$fuzzer" -runs="$runs" -seed=1 -max_len="$max_len" -timeout=60 -rss_limit_mb=2048 \
  -artifact_prefix="$regressions/" "$corpus" "$regressions" "$@"
