#!/usr/bin/env bash
# The libraries' tests built with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/; any report fails its test. Widget and web-engine tests are
# left to scripts/test.sh. Extra arguments go to CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
targets=(
  platform_test
  media_engine_tests media_stream_tests media_catalog_test frame_grab_test
  videoedit_save_test preview_test
  retrieval_core_tests retrieval_stream_queue_tests retrieval_store_tests
  retrieval_browse_core_tests retrieval_resolver_tests
  conversion_core_tests explorer_core_test shell_core_test
  fault_download_tests fault_conversion_tests
)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCH_SANITIZE=ON
cmake --build build-asan --parallel "$(nproc)" --target "${targets[@]}"
labels="^($(IFS='|'; echo "${targets[*]}"))\$"
export GSETTINGS_BACKEND=memory
exec xvfb-run -a -s "-screen 0 1600x1000x24 -noreset" \
  ctest --test-dir build-asan --output-on-failure --timeout 900 -j "$(nproc)" -L "$labels" "$@"
