#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and `make run` need.
# Does nothing when they are all there. Recommends stay off: with them apt adds
# libgamemode0, which makes RetroArch abort under Xvfb, and a large ARM C++ library.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang make pkg-config git
  libjansson-dev libzip-dev libarchive-dev liblzma-dev zlib1g-dev
  libglew-dev libegl-dev libegl1-mesa-dev libgl-dev libx11-dev libvulkan-dev
  libegl-mesa0 libglx-mesa0 libgl1-mesa-dri mesa-vulkan-drivers vulkan-validationlayers
  glslang-tools glslc spirv-tools
  retroarch retroarch-dev xvfb xauth mesa-utils vulkan-tools
  zip p7zip-full sox python3
  binutils-sh4-linux-gnu gcc-sh4-linux-gnu
  binutils-arm-none-eabi gcc-arm-none-eabi libnewlib-arm-none-eabi
  binutils-m68k-linux-gnu gcc-m68k-linux-gnu z80asm sdcc qemu-user
  libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
