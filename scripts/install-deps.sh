#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; does nothing when
# they are all present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  # The test command links with lld: the instrumented test programs link in
  # a fraction of the time.
  lld
  nlohmann-json3-dev dpf-source
  libgtest-dev libgmock-dev libbenchmark-dev
  # Reference matrices for the view panel's camera test.
  libglm-dev
  libfftw3-dev
  libsodium-dev
  libcurl4-openssl-dev
  libssl-dev openssl
  libicu-dev
  libsndfile1-dev
  # Loudness (EBU R128) of the factory presets' test.
  libebur128-dev
  python3
  librtaudio-dev librtmidi-dev libasound2-dev libjack-jackd2-dev jackd2
  libimgui-dev libfreetype-dev libpng-dev
  # MP4 writing; ffmpeg gives the tests ffprobe and a decoder.
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg
  libx11-dev libxcursor-dev libxrandr-dev libxext-dev libxtst-dev
  libegl-dev libgl-dev libopengl-dev libglx-dev libegl-mesa0 libgl1-mesa-dri
  xvfb
  # Checks the photos the tests write.
  pngcheck
  # A window manager that follows EWMH, for the full-screen test under one.
  openbox
  # The file dialogs: Ctrl+O, IMPORT WAV, the living tuning's SAVE AS.
  zenity
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  # jackd2 asks whether to raise realtime limits; answer no without a prompt.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
