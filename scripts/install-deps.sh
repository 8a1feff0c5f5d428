#!/usr/bin/env bash
# Installs what building, running and testing Tamso needs on Debian 12.
# Only missing packages are installed, so a prepared machine pays nothing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # libraries
  zlib1g-dev libminizip-dev libjpeg62-turbo-dev libtinyxml-dev
  libcurl4-openssl-dev libssl-dev libespeak-ng-dev libasound2-dev
  # running: opening addresses and files with the user's programs
  xdg-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # real peers the tests talk to
  python3 openssl unzip zip libxml2-utils epubcheck nginx tinyproxy curl
  ffmpeg python3-yaswfp libarchive-tools
  # sound made and measured by other programs
  sox espeak-ng
  # removable drives made by other programs (vfat images, written through
  # FUSE and read back with mtools)
  dosfstools fusefat fuse mtools
  # bitmaps written and read by other programs
  python3-pil imagemagick
  # curves flattened and stroked by another library (tests; headers for benchmarks)
  python3-cairo libcairo2-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi
