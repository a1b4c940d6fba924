# The RetroArch tests' shared set-up and checks, sourced by each script after
# its `set -uo pipefail`. RetroArch runs under Xvfb with every folder (and
# HOME) in a temporary folder of its own.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# need_tools TOOL...: each must be on PATH.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run tools/install-deps.sh"
  done
}

# shellcheck source=tools/retroarch-config.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../../tools/retroarch-config.sh"

# retroarch_folder: $tmp, removed at exit, with RetroArch's configuration
# $cfg and its log's path $log inside it.
retroarch_folder() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/vesk-retroarch-XXXXXX") || fail "no temporary folder"
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/runtime" "$tmp/cores"
  chmod 700 "$tmp/runtime"
  cfg=$tmp/retroarch.cfg
  log=$tmp/retroarch.log
  vesk_retroarch_config "$cfg" "$tmp" \
    audio_driver null input_driver null input_joypad_driver null midi_driver null \
    video_vsync false video_scale 1.000000 video_fullscreen false \
    libretro_directory "$tmp/cores"
}

# bootrom_set PROGRAM: the BIOS set "bootrom" in $tmp, made of our own chips
# (PROGRAM as the SH-4 boot ROM, a MIE ROM that waits), and its content
# $tmp/games/bootrom.zip.
bootrom_set() {
  # The set's chips where the ROM search looks for the sets they belong to.
  mkdir -p "$tmp/system/vesk/hikaru" "$tmp/system/vesk/mie" "$tmp/games"
  cp "$1" "$tmp/system/vesk/hikaru/hikaru_0.96.bin"
  truncate -s 2M "$tmp/system/vesk/hikaru/hikaru_0.96.bin"
  printf '\363\030\376' >"$tmp/system/vesk/mie/315-6146.bin" # di; jr $
  truncate -s 2048 "$tmp/system/vesk/mie/315-6146.bin"
  # The content: only its name and folder count.
  echo "Vesk's test set" >"$tmp/games/readme.txt"
  (cd "$tmp/games" && zip -q bootrom.zip readme.txt) || fail "zip failed"
}

# run_retroarch SECONDS ARG...: RetroArch on CORE ($core) with ARG..., its
# output in $log and its exit status in $status.
# xvfb-run -a can pick the same display as an Xvfb started at the same moment
# by another test; that start fails at once and is tried again.
run_retroarch() {
  local seconds=$1 attempt
  shift
  vesk_retroarch_launcher "$core"
  status=0
  for attempt in 1 2 3; do
    HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_CACHE_HOME=$tmp/home/.cache \
      XDG_DATA_HOME=$tmp/home/.local/share XDG_RUNTIME_DIR=$tmp/runtime \
      timeout -k 5 "$seconds" xvfb-run -a -s '-screen 0 1280x1024x24' \
      "${vesk_retroarch[@]}" --verbose --config="$cfg" -L "$core" "$@" >"$log" 2>&1
    status=$?
    grep -q 'Xvfb failed to start' "$log" || break
    sleep "$attempt"
  done
}

show_log() {
  echo "---- RetroArch's log (exit status $status) ----" >&2
  cat "$log" >&2
  echo "----" >&2
}
problem() {
  show_log
  fail "$*"
}

# refuse_lines TEXT...: none of them anywhere in the log.
refuse_lines() {
  local bad
  for bad in "$@"; do
    if grep -qF -- "$bad" "$log"; then problem "RetroArch's log says: $(grep -F -- "$bad" "$log" | head -1)"; fi
  done
}

# expect_line LINE: the whole line in the log.
expect_line() {
  grep -qxF -- "$1" "$log" || problem "missing line in RetroArch's log: $1"
  echo "log: $1"
}

# screenshot_pixels PNG WIDTH HEIGHT X,Y,RRGGBB...: the PNG is an 8-bit RGB or
# RGBA picture of WIDTH x HEIGHT, not interlaced, with each place (X, Y from
# the top left corner) of that colour. Read with zlib, its rows top first.
screenshot_pixels() {
  python3 - "$@" <<'PY'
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
want_size = (int(sys.argv[2]), int(sys.argv[3]))
if (width, height) != want_size or depth != 8 or colour not in (2, 6) or interlace:
    sys.exit(f"not an 8-bit {want_size[0]} x {want_size[1]} RGB(A) picture")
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
bad = 0
for place in sys.argv[4:]:
    x, y, colour = place.split(",")
    x, y, want = int(x), int(y), bytes.fromhex(colour)
    got = bytes(rows[y][x * bpp:x * bpp + 3])
    print(f"pixel {x},{y}: {got.hex()}, want {want.hex()}")
    bad += got != want
sys.exit(1 if bad else 0)
PY
}
