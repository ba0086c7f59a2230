#!/usr/bin/env bash
# Installs every Debian package the program, its tests and its benchmarks need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config clang-format
  # user interface
  qt6-base-dev qt6-webengine-dev qt6-multimedia-dev qt6-tools-dev qt6-tools-dev-tools
  qt6-qpa-plugins libgl-dev
  # help: qhelpgenerator compiles the help file; the help engine reads it
  # through Qt's SQLite driver
  qt6-documentation-tools libqt6sql6-sqlite
  # media engine
  libavcodec-dev libavformat-dev libavfilter-dev libavutil-dev
  libswscale-dev libswresample-dev libavcodec-extra
  # HTML5 parsing
  libgumbo-dev
  # network
  libcurl4-openssl-dev
  # the video sites' own extractors, run as a child program; ffmpeg merges
  # the separate video and sound they give
  yt-dlp ffmpeg
  # tests and benchmarks
  libgtest-dev libgmock-dev xvfb xauth ffmpeg dvdauthor vcdimager
  dbus at-spi2-core python3-pyatspi time
  # the download list's benchmark reads its file through bare SQLite beside the program
  libsqlite3-dev
  # a real window manager and the X tools that read window state
  openbox x11-utils
  # fuzzing with libFuzzer
  clang
  # the Debian package: dpkg-shlibdeps works out its Depends
  dpkg-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
