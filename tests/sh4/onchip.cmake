# Tests of the on-chip modules, the system instructions and the FPU.
vesk_add_test(test_sh4_fpu_math SOURCES fpu_math_test.cpp LIBS vesk_sh4)
