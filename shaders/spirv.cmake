# One SPIR-V module: writes its GLSL (a version line, the defines, the joined
# sources), compiles it for Vulkan 1.3, validates it and writes a C++ file that
# carries its 32-bit words as the span vesk::spirv::NAME. Any refusal stops
# the build with the tool's own text.
string(REPLACE "|" ";" SOURCES "${SOURCES}")
string(REPLACE "|" ";" DEFINES "${DEFINES}")
# glslang predefines VULKAN as 100 under -V; the same value again is no error.
set(text "#version 450\n#define VULKAN 100\n")
foreach(d IN LISTS DEFINES)
  string(REPLACE "=" " " d "${d}")
  string(APPEND text "#define ${d}\n")
endforeach()
foreach(f IN LISTS SOURCES)
  file(READ ${f} body)
  # A file without a last newline would run into the next one's first line.
  string(APPEND text "${body}\n")
endforeach()
file(WRITE ${WORK}/${NAME}.glsl "${text}")
execute_process(COMMAND ${GLSLANG} -V --target-env vulkan1.3 -S ${STAGE} ${WORK}/${NAME}.glsl -o ${WORK}/${NAME}.spv
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NAME} does not compile for Vulkan:\n${out}")
endif()
execute_process(COMMAND ${SPIRV_VAL} --target-env vulkan1.3 ${WORK}/${NAME}.spv
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NAME}: spirv-val refuses it:\n${out}")
endif()
file(READ ${WORK}/${NAME}.spv hex HEX)
string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u," words "${hex}")
string(REGEX REPLACE "(([^,]*,){8})" "\\1\n  " words "${words}")
file(WRITE ${OUT}.tmp "// Made by the SPIR-V step from ${NAME}.glsl.
#include <cstdint>
#include <span>

namespace vesk::spirv {
namespace {
const uint32_t words[] = {
  ${words}};
}  // namespace
extern const std::span<const uint32_t> ${NAME};
const std::span<const uint32_t> ${NAME}(words);
}  // namespace vesk::spirv
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
