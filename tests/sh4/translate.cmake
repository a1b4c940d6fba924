# The translator: its encoders, blocks and their edge cases, slices at every
# budget, the code buffer, and random programs run both translated and
# interpreted.
vesk_add_test(test_sh4_translate
  SOURCES translate_encoders_test.cpp translate_blocks_test.cpp translate_slices_test.cpp translate_buffer_test.cpp
    translate_random_test.cpp code_pages_test.cpp ../hostcode/objdump.cpp
  LIBS vesk_sh4 vesk_common)

# sh4run's output through translated blocks, on the test programs.
if(TARGET sh4_test_programs)
  vesk_add_test(test_sh4run_translate SOURCES sh4run_output.cpp sh4run_translate_test.cpp LIBS vesk_common)
  add_dependencies(test_sh4run_translate sh4run sh4_test_programs)
  target_compile_definitions(test_sh4run_translate PRIVATE
    SH4RUN="$<TARGET_FILE:sh4run>" SH4_PROGRAMS="${program_dir}")
endif()
