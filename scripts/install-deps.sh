#!/usr/bin/env bash
# Installs every package the build, the program and the tests need, from Debian only.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config git ca-certificates \
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev \
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libbrotli-dev brotli \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  clang-16 libclang-rt-16-dev \
  ffmpeg python3 curl \
  xvfb xauth xdotool x11-utils imagemagick fonts-noto-cjk fonts-noto-color-emoji dbus-x11 python3-gi gir1.2-gtk-3.0 \
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav \
  chromium
