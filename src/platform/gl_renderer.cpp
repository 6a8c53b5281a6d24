// The OpenGL renderer of GUI frames: one program, one vertex array and a
// pair of streaming buffers; colours and textures stay premultiplied end to
// end, so light-adding colours (rgb above alpha) brighten what lies below.
#include "platform/gl_renderer.h"

// Must stay above the GL header: glcorearb.h declares the entry points called below, such as
// glCreateShader, only when this macro is already defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>

namespace platform {

namespace {

// Shared by all renderers of the process, hence atomic. Relaxed order is enough because the number
// stands alone: no other memory is published through it.
std::atomic<std::size_t> LIVE_GL_OBJECTS{0};

// Each glGen or glCreate call below is paired with this, and each delete with count_deleted. A
// missed pair leaves live_gl_objects() off for the rest of the process, and an extra delete at
// zero would wrap the unsigned count.
void count_created(std::size_t n = 1) { LIVE_GL_OBJECTS.fetch_add(n, std::memory_order_relaxed); }
void count_deleted(std::size_t n = 1) { LIVE_GL_OBJECTS.fetch_sub(n, std::memory_order_relaxed); }

// The attribute locations 0, 1 and 2 are a contract with the glVertexAttribPointer calls in
// create(), and the name u_projection with its uniform lookup.
constexpr const char* VERTEX_SHADER = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
uniform mat4 u_projection;
out vec2 v_uv;
out vec4 v_color;
void main() {
    v_uv = a_uv;
    // ImGui's anti-aliased fringes carry the shape's colour at alpha 0; as a
    // premultiplied colour that would add light, so they fade to nothing.
    v_color = a_color.a == 0.0 ? vec4(0.0) : a_color;
    gl_Position = u_projection * vec4(a_pos, 0.0, 1.0);
}
)";

// Vertex colour and texel are both premultiplied, so their plain product is premultiplied too and
// suits the blend function in set_render_state without a further multiply by alpha.
constexpr const char* FRAGMENT_SHADER = R"(#version 330 core
in vec2 v_uv;
in vec4 v_color;
uniform sampler2D u_texture;
out vec4 frag_color;
void main() {
    frag_color = v_color * texture(u_texture, v_uv);
}
)";

// Neither result is a mipmap filter, which fits upload(): it fills level 0 alone.
GLint gl_filter(gui::TextureFilter filter) {
    return filter == gui::TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR;
}

// ClampToEdge leaves the switch and shares the final return, which also gives a value outside the
// enumerators a defined result. Without a default label the compiler can still warn when an
// enumerator is added.
GLint gl_wrap(gui::TextureWrap wrap) {
    switch (wrap) {
        case gui::TextureWrap::Repeat: return GL_REPEAT;
        case gui::TextureWrap::MirroredRepeat: return GL_MIRRORED_REPEAT;
        case gui::TextureWrap::ClampToEdge: break;
    }
    return GL_CLAMP_TO_EDGE;
}

// GL's reported length includes the terminating zero and is 0 when there is no log. The buffer
// therefore holds at least one zero byte, and returning through c_str() cuts the string at the
// first zero, so an absent log comes back as an empty string.
std::string shader_log(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, log.data());
    return log.c_str();
}

std::string program_log(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    return log.c_str();
}

// Pixel coordinates saturate into GLint; a clip rectangle may lie far off
// screen or hold NaN.
GLint to_pixel(float v) {
    // Written as a negated comparison so that NaN, which fails every ordering test, lands here
    // with the negatives: -5 and NaN both give 0.
    if (!(v > 0.0f)) return 0;
    // Casting a float beyond GLint's range is undefined, and the largest GLint has no exact float,
    // so the limit is a round number below it: 3.0e9 gives 2,000,000,000.
    if (v >= 2.0e9f) return 2'000'000'000;
    return static_cast<GLint>(v);
}

}  // namespace

// Owns the GL names. A zero name means "not made yet", which lets the destructor clean up after a
// create() that stopped halfway.
struct GlRenderer::Impl {
    GLuint vertex_shader = 0;
    GLuint fragment_shader = 0;
    GLuint program = 0;
    GLuint vertex_array = 0;
    GLuint vertex_buffer = 0;
    GLuint index_buffer = 0;
    GLint projection_location = -1;
    GLint texture_location = -1;
    // Maps the GUI's texture ids to the GL names owned here. An entry lives from the first upload
    // of its id until free() or the destructor.
    std::unordered_map<gui::TextureId, GLuint> textures;

    // Runs on every failed create() as well as at the normal end, so each single object is tested
    // for zero first; otherwise the live count would drop for objects that were never made.
    ~Impl() {
        for (const auto& [id, name] : textures) {
            glDeleteTextures(1, &name);
            count_deleted();
        }
        if (index_buffer != 0) { glDeleteBuffers(1, &index_buffer); count_deleted(); }
        if (vertex_buffer != 0) { glDeleteBuffers(1, &vertex_buffer); count_deleted(); }
        if (vertex_array != 0) { glDeleteVertexArrays(1, &vertex_array); count_deleted(); }
        if (program != 0) { glDeleteProgram(program); count_deleted(); }
        if (fragment_shader != 0) { glDeleteShader(fragment_shader); count_deleted(); }
        if (vertex_shader != 0) { glDeleteShader(vertex_shader); count_deleted(); }
    }

    // Replaces the whole image of an id. A known id keeps its GL name and gets new storage and
    // sampling options, so an atlas that grows needs no free in between; an unknown id gets a
    // fresh name.
    void upload(const gui::TexturesDelta::Upload& image) {
        GLuint name = 0;
        if (auto found = textures.find(image.id); found != textures.end()) {
            name = found->second;
        } else {
            glGenTextures(1, &name);
            count_created();
            textures.emplace(image.id, name);
        }
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, gl_filter(image.options.magnification));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, gl_filter(image.options.minification));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, gl_wrap(image.options.wrap));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, gl_wrap(image.options.wrap));
        // Level 0 is the sole level supplied, so the texture is told to expect no others.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // Unpack settings belong to the context and may hold values set elsewhere. The pixels are
        // tightly packed, so rows must have neither padding nor a separate stride.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // The cast comes first so that the product is computed in size_t. A 256 by 128 image must
        // bring 256 * 128 * 4 = 131072 bytes.
        const std::size_t expected = static_cast<std::size_t>(image.width) * image.height * 4;
        // A malformed upload leaves an empty texture rather than reading past the buffer.
        const bool is_whole = image.premultiplied.size() == expected && expected > 0;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, is_whole ? static_cast<GLsizei>(image.width) : 1,
                     is_whole ? static_cast<GLsizei>(image.height) : 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     is_whole ? image.premultiplied.data() : nullptr);
    }

    // An id with no entry is ignored, so freeing twice is harmless. The GL name is deleted before
    // the erase, because found->second lives in the entry.
    void free(gui::TextureId id) {
        if (auto found = textures.find(id); found != textures.end()) {
            glDeleteTextures(1, &found->second);
            count_deleted();
            textures.erase(found);
        }
    }

    // Sets all the state the draw loop relies on, and is run again when a draw list asks for a
    // reset. It divides by the display size, so paint() calls it only for a positive width and
    // height.
    void set_render_state(const ImDrawData& data, std::uint32_t width_px, std::uint32_t height_px) {
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        // Result = source + destination * (1 - source alpha). A source of 0.2 at alpha 0.1 over
        // 0.5 gives 0.2 + 0.5 * 0.9 = 0.65, brighter than before; at alpha 1 the source simply
        // replaces what was there.
        glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        // With restart enabled, an index equal to the restart value would break up a triangle
        // instead of naming a vertex.
        glDisable(GL_PRIMITIVE_RESTART);
        glEnable(GL_SCISSOR_TEST);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glViewport(0, 0, static_cast<GLsizei>(width_px), static_cast<GLsizei>(height_px));

        // Orthographic projection from ImGui's points, y down.
        const float l = data.DisplayPos.x;
        const float r = data.DisplayPos.x + data.DisplaySize.x;
        const float t = data.DisplayPos.y;
        const float b = data.DisplayPos.y + data.DisplaySize.y;
        // Stored column by column, as GL expects with transpose off. For a display of 800 by 600
        // at the origin, x = 0 maps to -1 and x = 800 to 2 - 1 = 1, while y = 0 maps to 1 and y =
        // 600 to -2 + 1 = -1, which puts the first row at the top.
        const float projection[16] = {
            2.0f / (r - l), 0.0f, 0.0f, 0.0f,
            0.0f, 2.0f / (t - b), 0.0f, 0.0f,
            0.0f, 0.0f, -1.0f, 0.0f,
            (r + l) / (l - r), (t + b) / (b - t), 0.0f, 1.0f,
        };
        // glUniform calls write to the program in use, so this has to come before them.
        glUseProgram(program);
        glUniform1i(texture_location, 0);
        glUniformMatrix4fv(projection_location, 1, GL_FALSE, projection);
        // A sampler object left on unit 0 would override the filter and wrap that upload() stored
        // in each texture.
        glBindSampler(0, 0);
        glActiveTexture(GL_TEXTURE0);
        // The element buffer binding is part of the vertex array's state, so the vertex array is
        // bound before the index buffer.
        glBindVertexArray(vertex_array);
        glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer);
    }
};

GlRenderer::GlRenderer() : impl_(std::make_unique<Impl>()) {}

GlRenderer::~GlRenderer() = default;

// Fails by returning early: the local unique_ptr then destroys the renderer, and Impl's destructor
// deletes whatever was made so far. The context must therefore still be current on failure.
std::expected<std::unique_ptr<GlRenderer>, std::string> GlRenderer::create() {
    std::unique_ptr<GlRenderer> renderer(new GlRenderer());
    Impl& g = *renderer->impl_;

    // Writes the name straight into the Impl field, before any check, so a shader that fails to
    // compile is already owned and gets deleted.
    const auto compile = [](GLenum kind, const char* source, GLuint& out) -> std::expected<void, std::string> {
        out = glCreateShader(kind);
        if (out == 0) return std::unexpected("the GL context made no shader");
        count_created();
        glShaderSource(out, 1, &source, nullptr);
        glCompileShader(out);
        GLint is_compiled = GL_FALSE;
        glGetShaderiv(out, GL_COMPILE_STATUS, &is_compiled);
        if (is_compiled != GL_TRUE) return std::unexpected("shader compile failed: " + shader_log(out));
        return {};
    };
    if (auto made = compile(GL_VERTEX_SHADER, VERTEX_SHADER, g.vertex_shader); !made)
        return std::unexpected(made.error());
    if (auto made = compile(GL_FRAGMENT_SHADER, FRAGMENT_SHADER, g.fragment_shader); !made)
        return std::unexpected(made.error());

    g.program = glCreateProgram();
    if (g.program == 0) return std::unexpected("the GL context made no program");
    count_created();
    glAttachShader(g.program, g.vertex_shader);
    glAttachShader(g.program, g.fragment_shader);
    glLinkProgram(g.program);
    GLint is_linked = GL_FALSE;
    glGetProgramiv(g.program, GL_LINK_STATUS, &is_linked);
    if (is_linked != GL_TRUE) return std::unexpected("shader link failed: " + program_log(g.program));
    // Locations exist only after a successful link, and they stay valid because the program is not
    // linked again.
    g.projection_location = glGetUniformLocation(g.program, "u_projection");
    g.texture_location = glGetUniformLocation(g.program, "u_texture");

    glGenVertexArrays(1, &g.vertex_array);
    count_created();
    glGenBuffers(1, &g.vertex_buffer);
    count_created();
    glGenBuffers(1, &g.index_buffer);
    count_created();

    glBindVertexArray(g.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, g.vertex_buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.index_buffer);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    const auto stride = static_cast<GLsizei>(sizeof(ImDrawVert));
    // Each call records the buffer bound to GL_ARRAY_BUFFER at this moment. paint() refills that
    // same buffer, so the layout need not be set up again for each frame.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(static_cast<std::uintptr_t>(offsetof(ImDrawVert, pos))));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(static_cast<std::uintptr_t>(offsetof(ImDrawVert, uv))));
    // Colour is four bytes, normalised on the way to the shader: 255 arrives as 1.0 and 0 as 0.0.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(static_cast<std::uintptr_t>(offsetof(ImDrawVert, col))));
    // Unbound so that later buffer or attribute calls by other code cannot alter this vertex
    // array.
    glBindVertexArray(0);

    // GL holds an error flag until it is read, so one check here covers the calls above that
    // report nothing themselves.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR)
        return std::unexpected("GL error " + std::to_string(error) + " while making the renderer");
    return renderer;
}

void GlRenderer::paint(const gui::FullOutput& output, std::uint32_t width_px, std::uint32_t height_px) {
    Impl& g = *impl_;
    // Uploads run before drawing because this frame's commands may already refer to the new
    // textures.
    for (const auto& image : output.textures.set) g.upload(image);

    // No sRGB conversion: the palette's bytes blend as they are.
    glDisable(GL_FRAMEBUFFER_SRGB);
    // glClear obeys the scissor box, so a leftover clip would leave part of the old picture
    // standing.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, static_cast<GLsizei>(width_px), static_cast<GLsizei>(height_px));
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    const ImDrawData* data = output.draw_data;
    if (data != nullptr && data->Valid && data->DisplaySize.x > 0.0f && data->DisplaySize.y > 0.0f) {
        g.set_render_state(*data, width_px, height_px);
        const ImVec2 clip_offset = data->DisplayPos;
        ImVec2 clip_scale = data->FramebufferScale;
        // Without a usable framebuffer scale (zero, negative or NaN on either axis) the output's
        // own scale converts the clip rectangles from points to pixels.
        if (!(clip_scale.x > 0.0f) || !(clip_scale.y > 0.0f)) clip_scale = {output.pixels_per_point, output.pixels_per_point};
        // Follows ImGui's build setting: ImDrawIdx may be 16 or 32 bits wide.
        const GLenum index_type = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;

        for (int n = 0; n < data->CmdListsCount; ++n) {
            const ImDrawList* list = data->CmdLists[n];
            // Refills the two buffers that set_render_state bound. Fresh storage for every list
            // lets the driver keep the old contents for draws still in flight.
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->VtxBuffer.Size) * sizeof(ImDrawVert),
                         list->VtxBuffer.Data, GL_STREAM_DRAW);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->IdxBuffer.Size) * sizeof(ImDrawIdx),
                         list->IdxBuffer.Data, GL_STREAM_DRAW);
            for (int c = 0; c < list->CmdBuffer.Size; ++c) {
                const ImDrawCmd& cmd = list->CmdBuffer[c];
                if (cmd.UserCallback != nullptr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
                    // The reset request is a marker value and not a real function, so it must be
                    // recognised before anything is called through the pointer.
                    const bool is_reset = cmd.UserCallback == ImDrawCallback_ResetRenderState;
#pragma GCC diagnostic pop
                    if (is_reset)
                        g.set_render_state(*data, width_px, height_px);
                    else
                        cmd.UserCallback(list, &cmd);
                    continue;
                }
                const auto texture = g.textures.find(gui::from_imgui(cmd.GetTexID()));
                // An id without a texture, never uploaded or already freed, skips its command
                // alone; the rest of the list still draws.
                if (texture == g.textures.end()) continue;

                // Clip rectangle in framebuffer pixels, y flipped for GL.
                const float x0 = (cmd.ClipRect.x - clip_offset.x) * clip_scale.x;
                const float y0 = (cmd.ClipRect.y - clip_offset.y) * clip_scale.y;
                const float x1 = (cmd.ClipRect.z - clip_offset.x) * clip_scale.x;
                const float y1 = (cmd.ClipRect.w - clip_offset.y) * clip_scale.y;
                // Drops empty and inverted rectangles, and the negated tests also drop NaN edges.
                if (!(x1 > x0) || !(y1 > y0)) continue;
                // Edges round outwards so that partly covered pixels stay in: 20.6 to 40.4 becomes
                // 20 to 41.
                const GLint left = to_pixel(std::floor(x0));
                const GLint top = to_pixel(std::floor(y0));
                const GLint right = std::min(to_pixel(std::ceil(x1)), static_cast<GLint>(width_px));
                const GLint bottom = std::min(to_pixel(std::ceil(y1)), static_cast<GLint>(height_px));
                // Clamping can empty a rectangle that lies off screen, and glScissor rejects a
                // negative size.
                if (right <= left || bottom <= top) continue;
                // GL counts rows from the bottom. At a height of 600, a clip from row 100 to 250
                // gives y = 600 - 250 = 350 and a height of 150.
                glScissor(left, static_cast<GLint>(height_px) - bottom, right - left, bottom - top);

                glBindTexture(GL_TEXTURE_2D, texture->second);
                // IdxOffset counts indices while GL wants bytes, so 300 indices of two bytes
                // become offset 600. VtxOffset is added to each index, which lets 16-bit indices
                // reach past the first 65536 vertices of a list.
                glDrawElementsBaseVertex(
                    GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), index_type,
                    reinterpret_cast<const void*>(static_cast<std::uintptr_t>(cmd.IdxOffset * sizeof(ImDrawIdx))),
                    static_cast<GLint>(cmd.VtxOffset));
            }
        }
        glBindVertexArray(0);
        glDisable(GL_SCISSOR_TEST);
    }

    // Frees come last, since the commands just drawn may still have used these textures. They run
    // even when there was nothing to draw.
    for (const gui::TextureId id : output.textures.free) g.free(id);
}

std::size_t GlRenderer::texture_count() const { return impl_->textures.size(); }

std::size_t GlRenderer::live_gl_objects() { return LIVE_GL_OBJECTS.load(std::memory_order_relaxed); }

}  // namespace platform
