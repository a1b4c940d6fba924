#!/usr/bin/env bash
# A real frontend shows the board's picture: Debian's RetroArch, under Xvfb
# with the gl driver, loads the BIOS set "bootrom" whose boot program
# (cp_picture) starts a command list each frame that draws one rectangle,
# runs a few frames and writes a screenshot of the last one. The PNG must be
# 640 x 480 and show the rectangle's colour inside it and black around it.
#
# usage: retroarch_screenshot.sh path/to/vesk_libretro.so path/to/cp_picture.bin
set -uo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ $# -eq 2 ] || fail "usage: $0 path/to/vesk_libretro.so path/to/boot_program.bin"
core=$(realpath -e "$1") || fail "no core at $1"
program=$(realpath -e "$2") || fail "no boot program at $2"
for tool in retroarch xvfb-run xauth zip python3; do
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
# The list of a frame is shown two frames later: a few frames are plenty.
frames=12
shot=$tmp/shot.png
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
    --max-frames=$frames --max-frames-ss --max-frames-ss-path="$shot" >"$log" 2>&1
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
grep -qxF '[libretro INFO] [Vesk] renderer: OpenGL' "$log" || problem "the OpenGL renderer was not made"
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
