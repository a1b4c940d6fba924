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
# shellcheck source=tests/frontend/retroarch_common.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/retroarch_common.sh"

[ $# -eq 1 ] || fail "usage: $0 path/to/vesk_libretro.so"
core=$(realpath -e "$1") || fail "no core at $1"
need_tools retroarch xvfb-run xauth
retroarch_folder
run_retroarch 30 --max-frames=60

case $status in
  0 | 1) ;;  # 1: no content, the expected end
  124 | 137) echo "note: RetroArch did not end within 30 s; judging by its log" ;;
  *) problem "RetroArch ended with status $status (a crash?)" ;;
esac

# RetroArch could not open or use the library.
refuse_lines 'Failed to open libretro core' 'Failed to load symbol' 'Fatal error received in' \
  'is not a file, core name or directory' "Couldn't find any valid" 'Xvfb failed to start'

# Whole lines of RetroArch 1.14's log, as it writes them.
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
