#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Clipmere need.
# Only missing packages are installed; nothing is fetched from anywhere but apt.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang-format
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  qt6-base-dev qt6-image-formats-plugins libpugixml-dev zlib1g-dev libfftw3-dev
  libasound2-dev libpulse-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libgsm1-dev libmpg123-dev libmp3lame-dev
  libvorbis-dev libogg-dev libflac-dev
  libespeak-ng-dev
  libx11-dev libxext-dev libxfixes-dev libxrandr-dev libxi-dev
  libcurl4-openssl-dev
  libsndfile1-dev libsoxr-dev libsamplerate0-dev
  # reference tools that the tests compare against
  sox libsox-fmt-all ffmpeg flac vorbis-tools opus-tools espeak-ng libxml2-utils sndfile-programs
  alsa-utils pulseaudio xvfb zip unzip desktop-file-utils
  # driving and reading the editor's windows end to end
  xdotool x11-utils x11-xserver-utils imagemagick at-spi2-core dbus dbus-x11 python3-pyatspi
  # a window manager, for the keys road under one
  openbox
  locales
  python3-scipy imagemagick
  lame mpg123 mp3val eyed3 id3v2 python3-mutagen atomicparsley
  imagemagick python3-numpy
  # fonts: captions' default "Arial" resolves to its metric-compatible Liberation Sans, other
  # families fall back to DejaVu Sans; Symbola draws the add marks' pictures where the dingbat
  # font they come from is not installed
  fonts-liberation2 fonts-dejavu fonts-symbola
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A German locale lets the tests prove that numbers never follow the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  if [ -f /etc/locale.gen ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo_cmd[@]}" locale-gen >/dev/null || true
  fi
fi
