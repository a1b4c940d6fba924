# The SPIR-V modules embedded in the library, checked again by spirv-val and
# for the SPIR-V magic at their start.
string(REPLACE "|" ";" FILES "${FILES}")
list(LENGTH FILES count)
if(count EQUAL 0)
  message(FATAL_ERROR "no SPIR-V module was built")
endif()
foreach(f IN LISTS FILES)
  file(READ ${f} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "03022307")
    message(FATAL_ERROR "${f} does not start with the SPIR-V magic (${magic})")
  endif()
  execute_process(COMMAND ${SPIRV_VAL} --target-env vulkan1.3 ${f}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${f}: spirv-val refuses it:\n${out}")
  endif()
endforeach()
