#!/usr/bin/env bash
# A real frontend shows a Gaelco board's picture: Debian's RetroArch, under
# Xvfb with the gl driver, loads the fixture set "smashdrv" whose boot program
# (smash_scene) starts a PMX1 program of our own that bins one textured red
# triangle over (4, 2), (28, 2), (4, 14) of the 640 x 480 picture with the
# tile accelerator and renders it every frame. At vesk_scale 2 the picture
# and the screenshot are 1280 x 960: the triangle's inside must be the
# texels' red (565 red times white vertices) and black around it. With the
# set "atvtrack", the same scene out of its FPGA bits and NAND (atv_scene).
#
# usage: retroarch_gaelco_screenshot.sh path/to/vesk_libretro.so path/to/write_gaelco_set [SET]
set -uo pipefail
# shellcheck source=tests/frontend/retroarch_common.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/retroarch_common.sh"

[ $# -eq 2 ] || [ $# -eq 3 ] || fail "usage: $0 path/to/vesk_libretro.so path/to/write_gaelco_set [SET]"
core=$(realpath -e "$1") || fail "no core at $1"
writer=$(realpath -e "$2") || fail "no fixture writer at $2"
set_name=${3:-smashdrv}
need_tools retroarch xvfb-run xauth zip python3
# The SH-4 copies the PMX1 program and starts it; the picture is there well
# before the last frame.
frames=60
scale=2
retroarch_folder
shot=$tmp/shot.png
# The set's chips in the folder named after it beside the content, which holds
# only a text file.
"$writer" "$tmp/games" "$set_name" || fail "the fixture set was not written"
echo "Vesk's test set" >"$tmp/games/readme.txt"
(cd "$tmp/games" && zip -q "$set_name.zip" readme.txt) || fail "zip failed"
echo "vesk_scale = \"$scale\"" >"$tmp/config/retroarch-core-options.cfg"
run_retroarch 90 "$tmp/games/$set_name.zip" --max-frames=$frames --max-frames-ss --max-frames-ss-path="$shot"

[ "$status" -eq 0 ] || problem "RetroArch ended with status $status"
refuse_lines 'Failed to open libretro core' 'Fatal error received in' 'Cannot open video driver' 'FATAL: '
grep -qF "($set_name) loaded" "$log" || problem "the set was not loaded"
[ -s "$shot" ] || problem "no screenshot at $shot"

# Places of the 640 x 480 picture, each the centre of its scale x scale
# block in the screenshot: inside the triangle (x + 2y < 32 past its two
# straight edges), then beside each edge and far from it.
red=f80000 black=000000 places=()
for place in 5,3,$red 20,3,$red 5,12,$red 10,6,$red \
  2,6,$black 20,10,$black 30,3,$black 5,16,$black 10,0,$black 300,200,$black 0,0,$black 639,479,$black; do
  IFS=, read -r x y colour <<<"$place"
  places+=("$((x * scale + scale / 2)),$((y * scale + scale / 2)),$colour")
done
screenshot_pixels "$shot" $((640 * scale)) $((480 * scale)) "${places[@]}" ||
  problem "the screenshot does not show the triangle"
echo "PASS: RetroArch's screenshot after $frames frames shows the $set_name board's triangle"
