#!/usr/bin/env bash
# A real frontend shows the board's picture: Debian's RetroArch, under Xvfb
# with the gl driver, loads the BIOS set "bootrom" whose boot program
# (cp_picture) starts a command list each frame that draws one rectangle,
# runs a few frames and writes a screenshot of the last one. The PNG must be
# 640 x 480 and show the rectangle's colour inside it and black around it.
# With "vulkan" the core option vesk_renderer asks for Vulkan first, which
# this RetroArch has no driver for: the core falls back to OpenGL in the same
# load.
#
# usage: retroarch_screenshot.sh path/to/vesk_libretro.so path/to/cp_picture.bin [vulkan]
set -uo pipefail
# shellcheck source=tests/frontend/retroarch_common.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/retroarch_common.sh"

[ $# -eq 2 ] || [ $# -eq 3 ] || fail "usage: $0 path/to/vesk_libretro.so path/to/boot_program.bin [vulkan]"
core=$(realpath -e "$1") || fail "no core at $1"
program=$(realpath -e "$2") || fail "no boot program at $2"
renderer=${3:-}
need_tools retroarch xvfb-run xauth zip python3
# The list of a frame is shown two frames later: a few frames are plenty.
frames=12
retroarch_folder
shot=$tmp/shot.png
bootrom_set "$program"
if [ "$renderer" = vulkan ]; then
  echo 'vesk_renderer = "vulkan"' >"$tmp/config/retroarch-core-options.cfg"
  # The fallback's message stays off the screenshot.
  printf 'video_font_enable = "false"\nmenu_enable_widgets = "false"\n' >>"$cfg"
fi
run_retroarch 60 "$tmp/games/bootrom.zip" --max-frames=$frames --max-frames-ss --max-frames-ss-path="$shot"

[ "$status" -eq 0 ] || problem "RetroArch ended with status $status"
refuse_lines 'Failed to open libretro core' 'Fatal error received in' 'Cannot open video driver' 'FATAL: '
grep -qxF '[libretro INFO] [Vesk] renderer: OpenGL' "$log" || problem "the OpenGL renderer was not made"
if [ "$renderer" = vulkan ]; then
  # One load: Vulkan asked and refused, then OpenGL.
  [ "$(grep -c 'Vesk\] OpenGL: asking for' "$log")" -eq 1 ] || problem "OpenGL was not asked once"
  [ "$(grep -cF '[Vesk] content unloaded' "$log")" -eq 1 ] || problem "not one load"
  expect_line '[INFO] [Environ]: SET_MESSAGE: Vesk: RetroArch could not give the core Vulkan; running on OpenGL'
fi
[ -s "$shot" ] || problem "no screenshot at $shot"

# The rectangle is (100, 100)-(300, 250) from the lower left corner, so rows
# 230 to 379 from the top.
drawn=804020
screenshot_pixels "$shot" 640 480 101,378,$drawn 200,300,$drawn 298,231,$drawn 150,240,$drawn \
  99,300,000000 301,300,000000 200,229,000000 200,380,000000 0,0,000000 639,479,000000 ||
  problem "the screenshot does not show the rectangle"
echo "PASS: RetroArch's screenshot after $frames frames shows the rectangle"
