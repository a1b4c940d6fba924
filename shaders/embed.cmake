# Writes every file of SOURCES into OUT as a constant of vesk::shaders named
# after the file (mesh.vert -> mesh_vert).
string(REPLACE "|" ";" SOURCES "${SOURCES}")
set(text "// Made from the files of shaders/ at build time.\n#include \"shaders/shaders.h\"\n\nnamespace vesk::shaders {\n")
foreach(f IN LISTS SOURCES)
  get_filename_component(name ${f} NAME)
  string(REPLACE "." "_" name ${name})
  file(READ ${f} body)
  string(APPEND text "extern const char ${name}[] = R\"vesk_glsl(${body})vesk_glsl\";\n")
endforeach()
string(APPEND text "}  // namespace vesk::shaders\n")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
