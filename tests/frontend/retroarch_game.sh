#!/usr/bin/env bash
# A real frontend runs a game: Debian's RetroArch, under Xvfb, loads the BIOS
# set "bootrom" made of our own chips (an SH-4 boot program of the Hikaru
# tests as hikaru_0.96.bin, a MIE ROM that waits as 315-6146.bin, both sparse
# where they are long) and runs a fixed number of frames. It must end with
# status 0 and its log must hold the load's lines.
#
# usage: retroarch_game.sh path/to/vesk_libretro.so path/to/boot_program.bin
set -uo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ $# -eq 2 ] || fail "usage: $0 path/to/vesk_libretro.so path/to/boot_program.bin"
core=$(realpath -e "$1") || fail "no core at $1"
program=$(realpath -e "$2") || fail "no boot program at $2"
for tool in retroarch xvfb-run xauth zip; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run tools/install-deps.sh"
done
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/retroarch-config.sh
source "$here/../../tools/retroarch-config.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vesk-retroarch-XXXXXX") || fail "no temporary folder"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/runtime" "$tmp/cores" "$tmp/games"
chmod 700 "$tmp/runtime"
cfg=$tmp/retroarch.cfg
log=$tmp/retroarch.log
# 600 frames after the first timed one the speed line comes: the board ran.
frames=660
vesk_retroarch_config "$cfg" "$tmp" \
  audio_driver null input_driver null input_joypad_driver null midi_driver null \
  video_vsync false video_scale 1.000000 video_fullscreen false \
  libretro_directory "$tmp/cores"

# The set's chips where the ROM search looks for the sets they belong to.
mkdir -p "$tmp/system/vesk/hikaru" "$tmp/system/vesk/mie"
cp "$program" "$tmp/system/vesk/hikaru/hikaru_0.96.bin"
truncate -s 2M "$tmp/system/vesk/hikaru/hikaru_0.96.bin"
printf '\363\030\376' >"$tmp/system/vesk/mie/315-6146.bin" # di; jr $
truncate -s 2048 "$tmp/system/vesk/mie/315-6146.bin"
# The content: only its name and folder count.
echo "Vesk's test set" >"$tmp/games/readme.txt"
(cd "$tmp/games" && zip -q bootrom.zip readme.txt) || fail "zip failed"

vesk_retroarch_launcher "$core"

status=0
for attempt in 1 2 3; do
  HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_CACHE_HOME=$tmp/home/.cache \
    XDG_DATA_HOME=$tmp/home/.local/share XDG_RUNTIME_DIR=$tmp/runtime \
    timeout -k 5 60 xvfb-run -a -s '-screen 0 1280x1024x24' \
    "${vesk_retroarch[@]}" --verbose --config="$cfg" -L "$core" "$tmp/games/bootrom.zip" \
    --max-frames=$frames >"$log" 2>&1
  status=$?
  grep -q 'Xvfb failed to start' "$log" || break
  sleep "$attempt"
done

show_log() {
  echo "---- RetroArch's log (exit status $status) ----" >&2
  cat "$log" >&2
  echo "----" >&2
}
problem() {
  show_log
  fail "$*"
}

[ "$status" -eq 0 ] || problem "RetroArch ended with status $status"
for bad in 'Failed to open libretro core' 'Fatal error received in' 'Cannot open video driver' 'FATAL: '; do
  if grep -qF -- "$bad" "$log"; then problem "RetroArch's log says: $(grep -F -- "$bad" "$log" | head -1)"; fi
done

# The core's own lines as RetroArch writes them.
expect_line() {
  grep -qxF -- "$1" "$log" || problem "missing line in RetroArch's log: $1"
  echo "log: $1"
}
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
