# Decoded blocks and the run loop.
vesk_add_test(test_sh4_blocks
  SOURCES sh4_test_util.cpp blocks_test.cpp run_test.cpp
  LIBS vesk_sh4 vesk_common)

# The timer-interrupt program, assembled with the SH-4 binutils found by
# CMakeLists.txt, and run both on a test CPU and through build/tools/sh4run.
if(SH4_AS AND SH4_LD AND SH4_OBJCOPY)
  set(timer_ticks ${CMAKE_CURRENT_BINARY_DIR}/programs/timer_ticks)
  add_custom_command(OUTPUT ${timer_ticks}.bin
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/programs
    COMMAND ${SH4_AS} ${CMAKE_CURRENT_SOURCE_DIR}/programs/timer_ticks.s -o ${timer_ticks}.o
    COMMAND ${SH4_LD} -Ttext=0x8C010000 -e 0 ${timer_ticks}.o -o ${timer_ticks}.elf
    COMMAND ${SH4_OBJCOPY} -O binary ${timer_ticks}.elf ${timer_ticks}.bin
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/programs/timer_ticks.s
    COMMENT "Assembling the SH-4 test program timer_ticks")
  add_custom_target(sh4_timer_ticks DEPENDS ${timer_ticks}.bin)
  add_dependencies(test_sh4_blocks sh4_timer_ticks)
  target_compile_definitions(test_sh4_blocks PRIVATE TIMER_TICKS_BIN="${timer_ticks}.bin")
  if(TARGET sh4run)
    add_dependencies(test_sh4_blocks sh4run)
    target_compile_definitions(test_sh4_blocks PRIVATE SH4RUN="$<TARGET_FILE:sh4run>")
  endif()
endif()
