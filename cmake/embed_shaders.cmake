# Turns the renderer's GLSL files into one generated source: a table of
# (file stem, text). Run as a script: cmake -DOUT=... -DFILES="a;b" -P ...
set(body "// Generated from src/renderer/shaders by cmake/embed_shaders.cmake.\n#include \"renderer/shader_texts.h\"\n\nnamespace renderer {\n\nconst ShaderText SHADER_TEXTS[] = {\n")
set(count 0)
foreach(file IN LISTS FILES)
  get_filename_component(stem ${file} NAME_WE)
  file(READ ${file} text)
  string(APPEND body "    {\"${stem}\", R\"tsl2glsl(${text})tsl2glsl\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
string(APPEND body "};\nconst std::size_t SHADER_TEXT_COUNT = ${count};\n\n}  // namespace renderer\n")
file(WRITE ${OUT}.tmp "${body}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
