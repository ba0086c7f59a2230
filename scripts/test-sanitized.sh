#!/usr/bin/env bash
# The libraries' tests built with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/; any report fails its test. Widget and web-engine tests are
# left to scripts/test.sh. Extra arguments go to CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The retrieval core and its fault suite first: where the kept-alive
# connection reached a freed transfer; the ranged fetch hands its connections
# to libcurl on a thread of its own. The other libraries' tests join once
# each has run clean under the sanitizers.
targets=(
  retrieval_core_tests fault_download_tests retrieval_ranged_tests
)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCH_SANITIZE=ON
cmake --build build-asan --parallel "$(nproc)" --target "${targets[@]}"
labels="^($(IFS='|'; echo "${targets[*]}"))\$"
export GSETTINGS_BACKEND=memory
exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
  ctest --test-dir build-asan --output-on-failure --timeout 900 -j "$(nproc)" -L "$labels" "$@"
