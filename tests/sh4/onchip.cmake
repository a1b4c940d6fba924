# Tests of the on-chip modules, the system instructions and the FPU.
vesk_add_test(test_sh4_fpu_math SOURCES fpu_math_test.cpp LIBS vesk_sh4)
vesk_add_test(test_sh4_onchip
  SOURCES onchip_test.cpp dmac_timers_test.cpp system_fpu_test.cpp sh4_test_util.cpp
  LIBS vesk_sh4)
