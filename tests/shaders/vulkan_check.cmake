# Each mesh stage after a Vulkan version line and the two defines that stay
# defines, compiled to SPIR-V and validated.
file(MAKE_DIRECTORY ${WORK})
foreach(stage vert geom frag)
  foreach(families 0 1)
    file(READ ${SOURCES}/mesh.${stage} body)
    set(src ${WORK}/mesh_${families}.${stage})
    file(WRITE ${src} "#version 450\n#define COLLECT 0\n#define FAMILIES ${families}\n${body}")
    execute_process(COMMAND ${GLSLANG} -V --target-env vulkan1.3 ${src} -o ${src}.spv
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "mesh.${stage} (FAMILIES ${families}) does not compile for Vulkan:\n${out}")
    endif()
    execute_process(COMMAND ${SPIRV_VAL} --target-env vulkan1.3 ${src}.spv
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "mesh.${stage} (FAMILIES ${families}): spirv-val refuses it:\n${out}")
    endif()
  endforeach()
endforeach()
