# The loop fast-forward and its analysis, on loops cross-assembled from
# loops/*.s and flattened to raw binaries loaded at 0x8C010000, the same way
# as the programs of this folder.
set(sh4_loop_programs
  tcnt_sub tcnt_float two_tcnt braf bsrf rte add_self store_change store_restore quiet_io long_trip
  tcnt_reload delay table)
if(SH4_AS AND SH4_LD AND SH4_OBJCOPY)
  set(loop_dir ${CMAKE_CURRENT_BINARY_DIR}/loops)
  set(loop_bins)
  foreach(program IN LISTS sh4_loop_programs)
    set(base ${loop_dir}/${program})
    add_custom_command(OUTPUT ${base}.bin
      COMMAND ${CMAKE_COMMAND} -E make_directory ${loop_dir}
      COMMAND ${SH4_AS} -I ${CMAKE_CURRENT_SOURCE_DIR}/loops ${CMAKE_CURRENT_SOURCE_DIR}/loops/${program}.s -o ${base}.o
      COMMAND ${SH4_LD} -Ttext=0x8C010000 -e 0 ${base}.o -o ${base}.elf
      COMMAND ${SH4_OBJCOPY} -O binary ${base}.elf ${base}.bin
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/loops/${program}.s ${CMAKE_CURRENT_SOURCE_DIR}/loops/loop.inc
      COMMENT "Assembling the SH-4 loop program ${program}")
    list(APPEND loop_bins ${base}.bin)
  endforeach()
  add_custom_target(sh4_loop_programs DEPENDS ${loop_bins})

  vesk_add_test(test_sh4_loops SOURCES loops_test.cpp loops_table_test.cpp LIBS vesk_sh4 vesk_common)
  add_dependencies(test_sh4_loops sh4_loop_programs)
  target_compile_definitions(test_sh4_loops PRIVATE SH4_LOOP_PROGRAMS="${loop_dir}")
endif()
