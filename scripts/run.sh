#!/usr/bin/env bash
# Set-up, build, and start clipharbor.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export QT_MEDIA_BACKEND="${QT_MEDIA_BACKEND:-ffmpeg}"
# The web view's sandbox refuses to start as root; a developer box run as root
# (a fresh container) gets it switched off, a normal user keeps it.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec build/bin/clipharbor "$@"
