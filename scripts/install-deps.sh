#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demonstration
# need, and the shared folders of the system. Idempotent; run as root or
# through sudo.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libminizip-dev libtinyxml2-dev libopencv-dev
  libcurl4-openssl-dev libssh2-1-dev libyaml-cpp-dev libglm-dev
  libwxgtk3.2-dev libwxgtk-gl3.2-1 libgl1-mesa-dri libglu1-mesa-dev libx11-dev libxrandr-dev libdrm-dev mesa-utils libxtst6
  libgl-dev libglx-dev
  libspdlog-dev
  vsftpd openssh-server openssh-client xvfb xauth x11-utils iproute2 util-linux procps
  zip unzip python3 openssl
  # the fonts tools/ControlPanelAssets draws the pictures' labels with
  fonts-dejavu-core fonts-wqy-microhei
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The all-users folders (the shared settings file lives in /var/lib/kivora/Kivora)
# and the group that may use the system's shared objects and folders.
if ! getent group kivora >/dev/null; then
  $SUDO groupadd --system kivora
fi
for d in /var/lib/kivora /var/lib/kivora/Kivora /var/lib/kivora/public /var/log/kivora; do
  $SUDO mkdir -p "$d"
  $SUDO chgrp kivora "$d"
  $SUDO chmod 2775 "$d"
done
if [ "$(id -u)" != 0 ] && ! id -nG | tr ' ' '\n' | grep -qx kivora; then
  $SUDO usermod -aG kivora "$(id -un)" || true
fi
