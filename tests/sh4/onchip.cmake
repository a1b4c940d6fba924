# Tests of the on-chip modules, the system instructions and the FPU.
vesk_add_test(test_sh4_fpu_math SOURCES fpu_math_test.cpp LIBS vesk_sh4)
vesk_add_test(test_sh4_onchip
  SOURCES onchip_test.cpp dmac_timers_test.cpp system_fpu_test.cpp sh4_test_util.cpp
  LIBS vesk_sh4)

# The FPU against qemu-sh4, through the snippet runner of the integer
# differential test. Registered once the rest of this folder has found the
# tools and defined the runner's target.
function(vesk_add_fpu_qemu_test)
  vesk_add_test(test_sh4_fpu_reference SOURCES sh4_test_util.cpp qemu_snippets.cpp fpu_qemu_test.cpp LIBS vesk_sh4)
  if(TARGET sh4_qemu_runner AND SH4_AS AND SH4_LD AND SH4_OBJCOPY AND SH4_NM AND QEMU_SH4)
    add_dependencies(test_sh4_fpu_reference sh4_qemu_runner)
    target_compile_definitions(test_sh4_fpu_reference PRIVATE
      QEMU_SH4="${QEMU_SH4}" QEMU_RUNNER="${CMAKE_CURRENT_BINARY_DIR}/qemu_runner" SH4_AS="${SH4_AS}"
      SH4_LD="${SH4_LD}" SH4_OBJCOPY="${SH4_OBJCOPY}" SH4_NM="${SH4_NM}")
  endif()
endfunction()
cmake_language(DEFER CALL vesk_add_fpu_qemu_test)
