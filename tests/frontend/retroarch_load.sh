#!/usr/bin/env bash
# A real frontend loads the core: Debian's RetroArch, under Xvfb, with a
# configuration of its own that keeps every folder (and HOME) in a temporary
# folder.
#
# Without content RetroArch 1.14 goes this far with a core that needs content:
# it opens the library, calls retro_set_environment (the core asks for the log,
# says it needs content, registers its options and controllers) and
# retro_get_system_info, finds there is no content, unloads the core, writes the
# core's options to <config>/<library name>/<library name>.opt and exits with
# status 1, without opening a window. That is what this test checks.
#
# usage: retroarch_load.sh path/to/vesk_libretro.so
set -uo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ $# -eq 1 ] || fail "usage: $0 path/to/vesk_libretro.so"
core=$(realpath -e "$1") || fail "no core at $1"
for tool in retroarch xvfb-run xauth; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run tools/install-deps.sh"
done
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/retroarch-config.sh
source "$here/../../tools/retroarch-config.sh"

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

vesk_retroarch_launcher "$core"

# xvfb-run -a can pick the same display as an Xvfb started at the same moment
# by another test; that start fails at once and is tried again.
status=0
for attempt in 1 2 3; do
  HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_CACHE_HOME=$tmp/home/.cache \
    XDG_DATA_HOME=$tmp/home/.local/share XDG_RUNTIME_DIR=$tmp/runtime \
    timeout -k 5 30 xvfb-run -a -s '-screen 0 1280x1024x24' \
    "${vesk_retroarch[@]}" --verbose --config="$cfg" -L "$core" --max-frames=60 >"$log" 2>&1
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

case $status in
  0 | 1) ;;  # 1: no content, the expected end
  124 | 137) echo "note: RetroArch did not end within 30 s; judging by its log" ;;
  *) problem "RetroArch ended with status $status (a crash?)" ;;
esac

# RetroArch could not open or use the library.
for bad in 'Failed to open libretro core' 'Failed to load symbol' 'Fatal error received in' \
  'is not a file, core name or directory' "Couldn't find any valid" 'Xvfb failed to start'; do
  if grep -qF -- "$bad" "$log"; then problem "RetroArch's log says: $(grep -F -- "$bad" "$log" | head -1)"; fi
done

# Whole lines of RetroArch 1.14's log, as it writes them.
expect_line() {
  grep -qxF -- "$1" "$log" || problem "missing line in RetroArch's log: $1"
  echo "log: $1"
}
expect_line "[INFO] [Core]: Loading dynamic libretro core from: \"$core\""
expect_line '[INFO] [Environ]: GET_LOG_INTERFACE.'
expect_line '[INFO] [Environ]: SET_SUPPORT_NO_GAME: no.'
expect_line '[INFO] [Environ]: GET_CORE_OPTIONS_VERSION.'
expect_line '[INFO] [Environ]: RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2_INTL.'
expect_line '[INFO] [Environ]: SET_CONTROLLER_INFO.'
# Both files are named after the library name of retro_get_system_info.
expect_line "[INFO] [Overrides]: Redirecting save file to \"$tmp/saves/Vesk.srm\"."
expect_line '[ERROR] [Content]: Libretro core requires content, but nothing was provided.'
expect_line "[INFO] [Core]: Saved core options file to \"$tmp/config/Vesk/Vesk.opt\"."

# The version text. RetroArch 1.14 keeps it for its window title, which it only
# shows for loaded content, so without content it is not in the log; then the
# library RetroArch loaded must carry it.
version_re='v0\.1\.1 \(libretro core [0-9a-f]{8}\)'
if version=$(grep -oE -m1 "$version_re" "$log"); then
  echo "log: version $version"
else
  version=$(grep -aoE -m1 "$version_re" "$core") || problem "the core carries no version text like 'v0.1.1 (libretro core 0123abcd)'"
  echo "library: version $version (RetroArch logs no version without content)"
fi

# The options RetroArch took from the core, with their defaults.
opt=$tmp/config/Vesk/Vesk.opt
[ -f "$opt" ] || problem "RetroArch wrote no options file $opt"
count=$(grep -c '^vesk_' "$opt")
[ "$count" -eq 23 ] || problem "$opt holds $count options, not the core's 23: $(cat "$opt")"
expect_option() {
  grep -qxF -- "$1" "$opt" || problem "missing in $opt: $1 (the file: $(cat "$opt"))"
  echo "options file: $1"
}
expect_option 'vesk_renderer = "auto"'
expect_option 'vesk_scale = "1"'
expect_option 'vesk_upscale_mode = "snap"'
expect_option 'vesk_threaded = "enabled"'

echo "PASS: RetroArch loaded the core (status $status)"
