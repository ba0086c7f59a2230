#!/usr/bin/env bash
# Runs one script against the real program on an X server of its own, managed
# by openbox: the shared test display has no window manager, so what a window
# manager does with the program's windows can only be seen here.
# Usage: run_window_manager.sh PROGRAM SCRIPT.py
set -euo pipefail
program="$1"
script="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export PYTHONDONTWRITEBYTECODE=1
export GSETTINGS_BACKEND=memory QT_QPA_PLATFORM=xcb QT_MEDIA_BACKEND=ffmpeg
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update --no-first-run"
exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" /usr/bin/python3 "$script" "$program"
