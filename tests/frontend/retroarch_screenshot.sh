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

# The PNG read with zlib: 8-bit RGB or RGBA, not interlaced, its rows top
# first. The rectangle is (100, 100)-(300, 250) from the lower left corner,
# so rows 230 to 379 from the top; each place "x y r g b".
python3 - "$shot" <<'PY' || problem "the screenshot does not show the rectangle"
import struct, sys, zlib

data = open(sys.argv[1], "rb").read()
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("not a PNG")
at, idat = 8, b""
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    chunk = data[at + 8:at + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
    elif kind == b"IDAT":
        idat += chunk
    at += 12 + length
print(f"screenshot {width} x {height}, depth {depth}, colour type {colour}")
if (width, height) != (640, 480) or depth != 8 or colour not in (2, 6) or interlace:
    sys.exit("not an 8-bit 640 x 480 RGB(A) picture")
bpp = 3 if colour == 2 else 4
raw = zlib.decompress(idat)
stride = width * bpp
rows, prev = [], bytearray(stride)
for y in range(height):
    kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if kind == 1:
            line[i] = (line[i] + a) & 255
        elif kind == 2:
            line[i] = (line[i] + b) & 255
        elif kind == 3:
            line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
drawn, black = (0x80, 0x40, 0x20), (0, 0, 0)
places = [(101, 378, drawn), (200, 300, drawn), (298, 231, drawn), (150, 240, drawn),
          (99, 300, black), (301, 300, black), (200, 229, black), (200, 380, black),
          (0, 0, black), (639, 479, black)]
bad = 0
for x, y, want in places:
    got = tuple(rows[y][x * bpp:x * bpp + 3])
    print(f"pixel {x},{y}: {got[0]:02x}{got[1]:02x}{got[2]:02x}, want {want[0]:02x}{want[1]:02x}{want[2]:02x}")
    bad += got != want
sys.exit(1 if bad else 0)
PY
echo "PASS: RetroArch's screenshot after $frames frames shows the rectangle"
