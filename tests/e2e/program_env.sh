# Sourced by the e2e runners: a fresh temporary home for the program, removed
# when the runner ends (so runners do not exec their last command), settings
# kept in memory, and the platform and web engine settings the tests run with.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export PYTHONDONTWRITEBYTECODE=1 GSETTINGS_BACKEND=memory
export QT_QPA_PLATFORM=xcb QT_MEDIA_BACKEND=ffmpeg
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu --disable-background-networking --disable-component-update --no-first-run"

# Runs a Python script on a fresh accessibility bus of its own, the way the
# desktop would start one for a session.
# Usage: run_on_bus SCRIPT.py [ARGUMENTS...]
run_on_bus() {
  NO_AT_BRIDGE=0 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 dbus-run-session -- bash -c '
    dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR >/dev/null 2>&1 || true
    /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
    sleep 0.5
    # Debian'"'"'s pyatspi belongs to the system'"'"'s own python3.
    exec /usr/bin/python3 "$@"
  ' run_on_bus "$@"
}
