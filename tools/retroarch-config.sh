# shellcheck shell=bash
# Sourced by tools/run-retroarch.sh and tests/frontend/retroarch_load.sh.
#
# vesk_retroarch_launcher CORE
#   Sets the array vesk_retroarch to the command that starts RetroArch for
#   CORE: plain retroarch, or, for a core built with AddressSanitizer, retroarch
#   with the sanitizer's runtime preloaded (it must come first; RetroArch's own
#   leaks are not reported).
vesk_retroarch_launcher() {
  local asan
  asan=$(ldd "$1" 2>/dev/null | awk '$1 ~ /^libasan\.so/ { print $3; exit }')
  # shellcheck disable=SC2034  # read by the caller
  vesk_retroarch=(retroarch)
  if [ -n "$asan" ]; then
    # shellcheck disable=SC2034
    vesk_retroarch=(env "LD_PRELOAD=$asan" "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" retroarch)
  fi
}

# vesk_retroarch_config FILE ROOT [KEY VALUE]...
#   Writes a RetroArch configuration FILE that keeps every folder RetroArch
#   uses under ROOT (made here), with the gl video driver and the menu that
#   needs no asset package. KEY VALUE pairs add settings not written here
#   (drivers, window, the folder of cores). ROOT should be an absolute path.
vesk_retroarch_config() {
  local file=$1 root=$2
  shift 2
  local folders=(system/vesk saves states screenshots info config playlists playlists/logs
    history cache downloads thumbnails logs remaps cheats database cursors records
    overlays shaders filters/audio filters/video autoconfig assets wallpapers layouts)
  local f
  for f in "${folders[@]}"; do mkdir -p "$root/$f"; done

  {
    echo '# Written by tools/retroarch-config.sh; rewritten at every start.'
    echo 'video_driver = "gl"'
    echo 'menu_driver = "rgui"'
    echo 'config_save_on_exit = "false"'
    echo 'menu_show_core_updater = "false"'
    echo 'savefiles_in_content_dir = "false"'
    echo 'savestates_in_content_dir = "false"'
    echo 'systemfiles_in_content_dir = "false"'
    echo 'screenshots_in_content_dir = "false"'
    echo "system_directory = \"$root/system\""
    echo "savefile_directory = \"$root/saves\""
    echo "savestate_directory = \"$root/states\""
    echo "screenshot_directory = \"$root/screenshots\""
    echo "libretro_info_path = \"$root/info\""
    echo "rgui_config_directory = \"$root/config\""
    echo "core_options_path = \"$root/config/retroarch-core-options.cfg\""
    echo "playlist_directory = \"$root/playlists\""
    echo "runtime_log_directory = \"$root/playlists/logs\""
    echo "content_history_directory = \"$root/history\""
    echo "content_favorites_directory = \"$root/history\""
    echo "content_favorites_path = \"$root/history/content_favorites.lpl\""
    echo "cache_directory = \"$root/cache\""
    echo "core_assets_directory = \"$root/downloads\""
    echo "thumbnails_directory = \"$root/thumbnails\""
    echo "log_dir = \"$root/logs\""
    echo "input_remapping_directory = \"$root/remaps\""
    echo "cheat_database_path = \"$root/cheats\""
    echo "content_database_path = \"$root/database\""
    echo "cursor_directory = \"$root/cursors\""
    echo "recording_output_directory = \"$root/records\""
    echo "recording_config_directory = \"$root/records\""
    echo "overlay_directory = \"$root/overlays\""
    echo "video_shader_dir = \"$root/shaders\""
    echo "audio_filter_dir = \"$root/filters/audio\""
    echo "video_filter_dir = \"$root/filters/video\""
    echo "joypad_autoconfig_dir = \"$root/autoconfig\""
    echo "assets_directory = \"$root/assets\""
    echo "dynamic_wallpapers_directory = \"$root/wallpapers\""
    echo "video_layout_directory = \"$root/layouts\""
    while [ $# -ge 2 ]; do
      echo "$1 = \"$2\""
      shift 2
    done
  } >"$file"
}
