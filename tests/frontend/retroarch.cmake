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

# ... and shows the picture a boot program of our own draws through the GPU's
# command processor, in a screenshot.
if(TARGET hikaru_boot_programs)
  set(screenshot_program_dir ${CMAKE_CURRENT_BINARY_DIR}/programs)
  set(screenshot_base ${screenshot_program_dir}/cp_picture)
  add_custom_command(OUTPUT ${screenshot_base}.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${screenshot_program_dir}
    COMMAND ${SH4_AS} -I ${CMAKE_SOURCE_DIR}/tests/hikaru/programs ${CMAKE_CURRENT_SOURCE_DIR}/programs/cp_picture.s -o ${screenshot_base}.o
    COMMAND ${SH4_LD} -Ttext=0xA0000000 -e 0 ${screenshot_base}.o -o ${screenshot_base}.elf
    COMMAND ${SH4_OBJCOPY} -O binary ${screenshot_base}.elf ${screenshot_base}.bin
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/programs/cp_picture.s ${CMAKE_SOURCE_DIR}/tests/hikaru/programs/cp_list.s
            ${CMAKE_SOURCE_DIR}/tests/hikaru/programs/board.inc
    COMMENT "Assembling the screenshot test's boot program")
  add_custom_target(frontend_screenshot_program ALL DEPENDS ${screenshot_base}.bin)
  add_test(NAME retroarch_screenshot
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/retroarch_screenshot.sh $<TARGET_FILE:vesk_libretro> ${screenshot_base}.bin)
  set_tests_properties(retroarch_screenshot PROPERTIES TIMEOUT 120)
  # ... and so it does when Vulkan is asked first, which this RetroArch cannot give.
  add_test(NAME retroarch_screenshot_vulkan_asked
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/retroarch_screenshot.sh $<TARGET_FILE:vesk_libretro> ${screenshot_base}.bin vulkan)
  set_tests_properties(retroarch_screenshot_vulkan_asked PROPERTIES TIMEOUT 120)
endif()

# ... and a Gaelco board's: the scene program's "smashdrv" set, whose PMX1
# program renders one textured triangle each frame.
if(TARGET gaelco_boot_programs)
  add_test(NAME retroarch_gaelco_screenshot
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/retroarch_gaelco_screenshot.sh $<TARGET_FILE:vesk_libretro>
            $<TARGET_FILE:write_gaelco_set>)
  set_tests_properties(retroarch_gaelco_screenshot PROPERTIES TIMEOUT 120)
  # ... and the "atvtrack" set's, its scene read out of its NAND by the boot
  # program in its FPGA bits.
  add_test(NAME retroarch_atvtrack_screenshot
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/retroarch_gaelco_screenshot.sh $<TARGET_FILE:vesk_libretro>
            $<TARGET_FILE:write_gaelco_set> atvtrack)
  set_tests_properties(retroarch_atvtrack_screenshot PROPERTIES TIMEOUT 120)
endif()
