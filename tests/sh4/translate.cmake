# The translator: its encoders and edge cases, and random programs run both
# translated and interpreted.
vesk_add_test(test_sh4_translate
  SOURCES translate_test.cpp translate_random_test.cpp ../hostcode/objdump.cpp
  LIBS vesk_sh4 vesk_common)

