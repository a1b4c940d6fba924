#!/usr/bin/env bash
# A real frontend runs a game: Debian's RetroArch, under Xvfb, loads the BIOS
# set "bootrom" made of our own chips (an SH-4 boot program of the Hikaru
# tests as hikaru_0.96.bin, a MIE ROM that waits as 315-6146.bin, both sparse
# where they are long) and runs a fixed number of frames. It must end with
# status 0 and its log must hold the load's lines.
#
# usage: retroarch_game.sh path/to/vesk_libretro.so path/to/boot_program.bin
set -uo pipefail
# shellcheck source=tests/frontend/retroarch_common.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/retroarch_common.sh"

[ $# -eq 2 ] || fail "usage: $0 path/to/vesk_libretro.so path/to/boot_program.bin"
core=$(realpath -e "$1") || fail "no core at $1"
program=$(realpath -e "$2") || fail "no boot program at $2"
need_tools retroarch xvfb-run xauth zip
# 600 frames after the first timed one the speed line comes: the board ran.
frames=660
retroarch_folder
bootrom_set "$program"
run_retroarch 60 "$tmp/games/bootrom.zip" --max-frames=$frames

[ "$status" -eq 0 ] || problem "RetroArch ended with status $status"
refuse_lines 'Failed to open libretro core' 'Fatal error received in' 'Cannot open video driver' 'FATAL: '

# The core's own lines as RetroArch writes them.
expect_match() {
  grep -qxE -- "$1" "$log" || problem "no line like this in RetroArch's log: $1"
  echo "log: $(grep -xE -m1 -- "$1" "$log")"
}
expect_line '[libretro INFO] [Vesk] OpenGL: asking for a compatibility context (type 1, version 0.0)'
expect_line '[libretro INFO] [Vesk] renderer: OpenGL'
expect_line '[libretro INFO] [Vesk] sound: multi-channel not offered (4.0 is Both)'
expect_line '[libretro INFO] [Vesk] Hikaru BIOS (bootrom) loaded, the board on a thread of its own'
expect_match '\[libretro INFO\] \[Vesk\] OpenGL [0-9]+\.[0-9]+.*Compatibility Profile.*, .*'
expect_match '\[libretro INFO\] \[Vesk\] speed: [0-9]+\.[0-9] frames a second \(60 is full speed\), frame 60[01]'
expect_line '[libretro INFO] [Vesk] content unloaded'
if grep -qF '[Vesk] the frontend'"'"'s OpenGL context is' "$log"; then problem "the context was refused"; fi
# The kept memories of the set were written at unload.
for kept in main_eeprom rombd_eeprom nvram mie_eeprom; do
  [ -f "$tmp/saves/vesk/bootrom/$kept" ] || problem "no kept file $tmp/saves/vesk/bootrom/$kept"
done
echo "PASS: RetroArch ran $frames frames of the fixture set"
