#!/usr/bin/env bash
# Installs the Debian packages vlxi needs to build, run and test. Run as root.
# Only asks apt when something is missing, so a second run costs nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libncurses-dev libieee1284-3-dev ola libola-dev liblo-dev liblo-tools
  googletest libgtest-dev libbenchmark-dev libvterm-dev
  libboost-dev chromium
  clang libclang-rt-dev rt-tests iproute2
  dpkg-dev locales man-db mandoc
  ableton-link-dev libasio-dev ableton-link-utils jackd2 nettle-dev libqrencode-dev
  libdbus-1-dev rtkit dbus-daemon polkitd stress-ng
  xvfb xterm stterm rxvt-unicode tmux screen xdotool x11-utils lintian stunnel4 socat openssl curl nftables openssh-server openssh-client
  libqm-dsp-dev libpulse-dev libjack-jackd2-dev pulseaudio pulseaudio-utils
  fluidsynth fluid-soundfont-gm espeak-ng sox
  debhelper blhc python3
)
if [[ "${1:-}" == "--run-only" ]]; then
  packages=(build-essential cmake ninja-build pkg-config libncurses-dev libieee1284-3-dev
            ola libola-dev liblo-dev libboost-dev googletest libgtest-dev libvterm-dev dpkg-dev
            ableton-link-dev libasio-dev libdbus-1-dev libqm-dsp-dev libpulse-dev
            libjack-jackd2-dev nettle-dev libqrencode-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The browser tests' driver runs on node; a node that came with its own npm is kept as it is.
if [[ "${1:-}" != "--run-only" ]]; then
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
