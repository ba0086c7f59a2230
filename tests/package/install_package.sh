#!/usr/bin/env bash
# Makes the Debian package from a built tree, installs it with apt as a user
# would, starts the installed program on the current X display, and removes the
# package again: the user's settings and video folder stay.
# Usage: install_package.sh BUILD_DIR VERSION INSTALLED_CHECK.py
# Exits 77 (skipped) where the machine cannot take a package.
set -euo pipefail
build="$1"
version="$2"
check="$3"
e2e="$(cd "$(dirname "$0")/../e2e" && pwd)"

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v dpkg-shlibdeps >/dev/null || skip "dpkg-shlibdeps (dpkg-dev) is missing"
if dpkg-query -W -f='${Status}' clipharbor 2>/dev/null | grep -q "ok installed"; then
  skip "clipharbor is already installed here; the test would replace it"
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "needs an X display (scripts/test.sh runs the tests under xvfb-run)" >&2
  exit 1
fi

# The user's home, settings kept in memory by the desktop, as for the other
# runs of the real program.
source "$e2e/program_env.sh"
packages="$work/packages"
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    apt-get remove -y -q -o DPkg::Lock::Timeout=300 clipharbor >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
apt() {
  DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300 "$@"
}

# Everything CPack writes stays in the temporary folder, never in the build tree.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$packages" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
deb="$packages/clipharbor_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$packages"; echo "no $deb"; exit 1; }

fail() {
  echo "FAILED: $*"
  exit 1
}
# Names after the five columns of the listing, links without their targets.
contents="$(dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}//; s/ -> .*$//')"
for path in ./usr/lib/clipharbor/clipharbor ./usr/lib/clipharbor/packlink \
  ./usr/lib/clipharbor/OstraHelp.qch ./usr/lib/clipharbor/zune.prx \
  "./usr/lib/clipharbor/Local Network (256 kbps).prx" \
  ./usr/bin/clipharbor ./usr/bin/packlink \
  ./usr/share/applications/clipharbor.desktop ./usr/share/applications/packlink.desktop \
  ./usr/share/icons/hicolor/48x48/apps/clipharbor.png \
  ./usr/share/icons/hicolor/256x256/apps/packlink.png; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
depends="$(dpkg-deb -f "$deb" Depends)"
# From the libraries the programs link (shlibdeps), and what they load by name.
for needed in libqt6core6 libqt6webenginecore6 libavformat libcurl libqt6webenginecore6-bin \
  libqt6sql6-sqlite; do
  grep -qE "(^|, )$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

# A file of the user's from before the install.
mkdir -p "$HOME/clipharbor"
echo "a clip of mine" >"$HOME/clipharbor/mine.flv"

installed=1
apt install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
[ "$(readlink -f /usr/bin/clipharbor)" = /usr/lib/clipharbor/clipharbor ] ||
  fail "/usr/bin/clipharbor does not lead to the program"

run_on_bus "$check" /usr/bin/clipharbor

settings="$XDG_CONFIG_HOME/Clipharbor_HD/Clipharbor_HD.conf"
[ -s "$settings" ] || fail "the program kept no settings in $settings"
before="$(cd "$HOME" && find . | sort)"

apt remove clipharbor >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get remove"; }
installed=0
[ ! -e /usr/bin/clipharbor ] && [ ! -e /usr/lib/clipharbor ] || fail "files left after removal"
after="$(cd "$HOME" && find . | sort)"
[ "$before" = "$after" ] || fail "the removal changed the user's files: $(diff <(echo "$before") <(echo "$after"))"
grep -qx "a clip of mine" "$HOME/clipharbor/mine.flv" || fail "the user's clip changed"
echo "installed, started and removed $(basename "$deb"); the user's files stay"
