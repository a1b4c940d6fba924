# Debian's RetroArch under Xvfb loads the built core.
add_test(NAME retroarch_loads_core
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/retroarch_load.sh $<TARGET_FILE:vesk_libretro>)
set_tests_properties(retroarch_loads_core PROPERTIES TIMEOUT 90)
