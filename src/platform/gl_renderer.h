// Paints a GUI context's output with OpenGL (3.3 core or later): ImGui's
// draw lists with premultiplied blending (ONE, ONE_MINUS_SRC_ALPHA), the
// font atlas and images premultiplied, each texture with its own filter and
// wrap. Every call needs the GL context it was created in to be current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gui/context.h"

namespace platform {

class GlRenderer {
public:
    static std::expected<std::unique_ptr<GlRenderer>, std::string> create();
    // Deletes every GL object it made (the GL context must be current).
    ~GlRenderer();
    GlRenderer(const GlRenderer&) = delete;
    GlRenderer& operator=(const GlRenderer&) = delete;

    // Applies the output's texture uploads, clears to transparent black,
    // draws into the bound framebuffer of `width_px` × `height_px`, then
    // applies the texture frees.
    void paint(const gui::FullOutput& output, std::uint32_t width_px, std::uint32_t height_px);

    std::size_t texture_count() const;
    // GL objects (textures, buffers, vertex arrays, programs, shaders,
    // framebuffers) that renderers of this process made and did not delete.
    static std::size_t live_gl_objects();

private:
    GlRenderer();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
