// The renderer's GLSL files, embedded at build time.
#pragma once

#include <cstddef>
#include <string_view>

namespace renderer {

struct ShaderText {
    const char* name;  // the file's stem
    const char* text;
};

extern const ShaderText SHADER_TEXTS[];
extern const std::size_t SHADER_TEXT_COUNT;

// The text of shaders/<name>.glsl; empty when there is none.
std::string_view shader_text(std::string_view name);

}  // namespace renderer
