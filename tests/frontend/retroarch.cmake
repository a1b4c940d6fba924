# Debian's RetroArch under Xvfb loads the built core.
add_test(NAME retroarch_loads_core
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/retroarch_load.sh $<TARGET_FILE:vesk_libretro>)
set_tests_properties(retroarch_loads_core PROPERTIES TIMEOUT 90)

# ... and runs a set of our own chips for a fixed number of frames.
if(TARGET hikaru_boot_programs)
  add_test(NAME retroarch_runs_game
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/retroarch_game.sh $<TARGET_FILE:vesk_libretro>
            ${CMAKE_BINARY_DIR}/tests/hikaru/programs/timing.bin)
  set_tests_properties(retroarch_runs_game PROPERTIES TIMEOUT 120)
endif()
