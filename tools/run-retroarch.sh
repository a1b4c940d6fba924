#!/usr/bin/env bash
# Starts Debian's RetroArch with the core loaded, on CONTENT when given.
# Its configuration and every folder it uses live in run/ beside the core
# (build/run/ for `make run`); sets go in run/system/vesk or beside the content.
#
# Options after the content go to RetroArch as they are (an empty content
# argument: none), e.g. --max-frames=600 --max-frames-ss --max-frames-ss-path=shot.png.
#
# usage: run-retroarch.sh path/to/vesk_libretro.so [path/to/set.zip [RETROARCH-OPTION...]]
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 path/to/vesk_libretro.so [path/to/set.zip [RETROARCH-OPTION...]]" >&2
  exit 2
fi
core=$(realpath -e "$1") || { echo "no core at $1: build it first (make build)" >&2; exit 1; }
content=
if [ $# -ge 2 ] && [ -n "$2" ]; then
  content=$(realpath -e "$2") || { echo "no content at $2" >&2; exit 1; }
fi
extra=("${@:3}")
command -v retroarch >/dev/null || { echo "retroarch is missing: run tools/install-deps.sh" >&2; exit 1; }

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tools/retroarch-config.sh
source "$here/retroarch-config.sh"

run=$(dirname "$core")/run
mkdir -p "$run"
browse=$PWD
[ -z "$content" ] || browse=$(dirname "$content")
# The menu's Load Core lists the cores beside this one; its file browser starts
# at the content's folder.
settings=(libretro_directory "$(dirname "$core")" rgui_browser_directory "$browse")

display=()
if [ -z "${DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "DISPLAY is not set and xvfb-run is missing: run tools/install-deps.sh" >&2; exit 1; }
  echo "DISPLAY is not set: RetroArch runs under Xvfb, with no sound; nothing is shown (Ctrl-C stops it)."
  [ ${#extra[@]} -gt 0 ] || echo "To stop after N frames and keep the last one as a picture: ARGS=\"--max-frames=N --max-frames-ss --max-frames-ss-path=shot.png\"."
  display=(xvfb-run -a -s '-screen 0 1280x1024x24')
  settings+=(audio_driver null)
fi
vesk_retroarch_config "$run/retroarch.cfg" "$run" "${settings[@]}"
vesk_retroarch_launcher "$core"

echo "RetroArch's folders are in $run (configuration: $run/retroarch.cfg)."
echo "ROM sets: a folder, .zip or .7z named after the set, in $run/system/vesk or beside the content."
# When the load fails (always without content: the core needs a set) RetroArch
# opens its menu, showing why, instead of quitting.
args=(--verbose --config="$run/retroarch.cfg" --load-menu-on-error -L "$core")
if [ -n "$content" ]; then
  args+=("$content")
else
  echo "No CONTENT given: RetroArch opens its menu; there Load Core picks Vesk, then Load Content a set"
  echo "(or: make run CONTENT=path/to/set.zip)."
fi
exec "${display[@]}" "${vesk_retroarch[@]}" "${args[@]}" "${extra[@]}"
