// The uniform blocks as the GLSL compiler lays them out, against the C++
// records the renderer fills them from: every member's offset and type read
// back with glGetProgramResourceiv from the embedded shader texts.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "cymatics/field_uniforms.h"
#include "gl_required.h"
#include "renderer/gpu_state.h"
#include "renderer/shader_texts.h"

namespace renderer {
namespace {

// A surfaceless OpenGL 4.5 core context, current while the object lives.
class Context {
public:
    // Each early return leaves context_ at EGL_NO_CONTEXT, so a failed setup shows only through
    // ok(), which must be asked before any GL call.
    Context() {
        const auto get_platform_display =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        // The surfaceless platform needs no window system; the default display is tried when the
        // entry point is missing or yields no display.
        if (get_platform_display != nullptr)
            display_ = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY) display_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (display_ == EGL_NO_DISPLAY || eglInitialize(display_, nullptr, nullptr) != EGL_TRUE) return;
        if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) return;
        EGLConfig config = nullptr;
        const EGLint config_attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint count = 0;
        // No matching config is not a failure: config stays null, and context creation is then
        // tried without one, which EGL accepts where it supports contexts without a config.
        if (eglChooseConfig(display_, config_attributes, &config, 1, &count) != EGL_TRUE || count < 1) config = nullptr;
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, attributes);
        // Both surfaces are EGL_NO_SURFACE, as the tests compile and query but never draw. If the
        // context cannot be made current it is destroyed here and the handle reset, so that ok()
        // is false and the destructor does not destroy it again.
        if (context_ != EGL_NO_CONTEXT && eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE) {
            eglDestroyContext(display_, context_);
            context_ = EGL_NO_CONTEXT;
        }
    }
    // The display stays initialised: the renderer's states share it.
    ~Context() {
        if (context_ == EGL_NO_CONTEXT) return;
        // Released first, because EGL puts off destroying a context that is still current.
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }
    // A copy would hold the same handle and destroy the context a second time.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    bool ok() const { return context_ != EGL_NO_CONTEXT; }

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
};

// A compute program of the given shader texts whose main reads `use`, so
// that the block is live; 0 with the compiler's log on failure.
GLuint program_of(std::initializer_list<std::string_view> parts, const char* use, std::string& log) {
    // GLSL wants #version ahead of everything else, so the parts must not bring their own; the
    // define precedes them so that it holds throughout their text.
    std::string source = "#version 450 core\n#define STAGE_COMPUTE\n";
    for (const auto part : parts) {
        source += part;
        source += "\n";
    }
    // Storing the value in a shader storage buffer gives the read a visible effect, so the
    // compiler cannot drop it. Probe is no uniform, so members_of does not list it.
    source += "layout(local_size_x = 1) in;\nlayout(std430, binding = 7) buffer Probe { float probe; };\n";
    source += "void main() { probe = float(";
    source += use;
    source += "); }\n";
    const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    const GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    // An attached shader is merely marked for deletion and lives on until the program goes, so its
    // compile log can still be read below.
    glDeleteShader(shader);
    GLint ok = GL_FALSE;
    // Link status covers both steps, since a shader that failed to compile makes the link fail
    // too.
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE) return program;
    char buffer[4096] = {};
    glGetShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
    log = buffer;
    glGetProgramInfoLog(program, sizeof buffer, nullptr, buffer);
    log += buffer;
    glDeleteProgram(program);
    return 0;
}

struct Member {
    // GL itself reports -1 as offset and block index for a uniform outside any block, so these
    // defaults read as "in no block".
    GLint offset = -1, type = 0, array_size = 0, array_stride = 0, block = -1;
};

// Every active uniform of the program by name.
std::map<std::string, Member> members_of(GLuint program) {
    std::map<std::string, Member> found;
    GLint count = 0;
    glGetProgramInterfaceiv(program, GL_UNIFORM, GL_ACTIVE_RESOURCES, &count);
    for (GLint i = 0; i < count; ++i) {
        char name[256] = {};
        glGetProgramResourceName(program, GL_UNIFORM, static_cast<GLuint>(i), sizeof name, nullptr, name);
        // The order here fixes the order of values, and the initialiser below follows Member's
        // field order: change the three together.
        const GLenum props[] = {GL_OFFSET, GL_TYPE, GL_ARRAY_SIZE, GL_ARRAY_STRIDE, GL_BLOCK_INDEX};
        GLint values[5] = {};
        glGetProgramResourceiv(program, GL_UNIFORM, static_cast<GLuint>(i), 5, props, 5, nullptr, values);
        // GL lists an array of a basic type once, under its first element's name, such as
        // "U.mode_a[0]".
        found[name] = Member{values[0], values[1], values[2], values[3], values[4]};
    }
    return found;
}

struct Expected {
    const char* name;
    std::size_t offset;
    GLint type;
    GLint array_size = 1;
};

// The block's size and binding, and each expected member at its offset with
// its type; no member the table does not name.
void expect_block(GLuint program, const char* block, GLint size, GLint binding,
                  std::initializer_list<Expected> expected) {
    const GLuint index = glGetProgramResourceIndex(program, GL_UNIFORM_BLOCK, block);
    // A failed assertion leaves just this function; the caller carries on and still deletes the
    // program.
    ASSERT_NE(index, GL_INVALID_INDEX) << block;
    const GLenum props[] = {GL_BUFFER_DATA_SIZE, GL_BUFFER_BINDING};
    GLint values[2] = {};
    glGetProgramResourceiv(program, GL_UNIFORM_BLOCK, index, 2, props, 2, nullptr, values);
    EXPECT_EQ(values[0], size) << block;
    EXPECT_EQ(values[1], binding) << block;
    // A working copy: matched members are erased, so what remains in this block at the end is a
    // GLSL member without a row in the table.
    auto members = members_of(program);
    for (const Expected& e : expected) {
        const auto found = members.find(e.name);
        if (found == members.end()) {
            ADD_FAILURE() << block << ": no member " << e.name;
            continue;
        }
        const Member& m = found->second;
        EXPECT_EQ(m.block, static_cast<GLint>(index)) << e.name;
        EXPECT_EQ(m.offset, static_cast<GLint>(e.offset)) << e.name;
        EXPECT_EQ(m.type, e.type) << e.name;
        EXPECT_EQ(m.array_size, e.array_size) << e.name;
        // A stride of 16 is one vec4, so element i lies 16 * i bytes past the first, as in a
        // tightly packed C++ array of four floats. Non-arrays have array size 1 and no stride to
        // compare.
        if (e.array_size > 1) {
            EXPECT_EQ(m.array_stride, 16) << e.name;
        }
        members.erase(found);
    }
    // Leftovers from other blocks or from none are ignored; they do not concern this record.
    for (const auto& [name, m] : members) {
        if (m.block == static_cast<GLint>(index)) ADD_FAILURE() << block << ": member " << name << " is not in the record";
    }
}

// The member's C++ spelling becomes the GLSL name, so both sides must match. The prefix is "U."
// because GL names a member of a block without an instance name by its own path, here through a
// struct called U.
#define FIELD(member, type) \
    Expected { "U." #member, offsetof(cymatics::FieldUniforms, member), type }
// For a block with an instance name GL prefixes the block's name instead: the shader reads G.grow,
// the query returns "GrainBlock.grow". The GLSL name is passed separately because it can differ,
// as with round and round_shape.
#define GRAIN(member, glsl, type) \
    Expected { "GrainBlock." glsl, offsetof(GrainUniforms, member), type }

TEST(GlLayout, UniformBlocksMatchTheirRecords) {
    const Context context;
    if (!context.ok()) TSL2_NO_GL("no OpenGL 4.5 context through EGL here");
    std::string log;

    // Reading one member is enough: in a std140 or shared block the unread ones count as active
    // too and are reported.
    const GLuint field = program_of({shader_text("prefix")}, "U.time", log);
    ASSERT_NE(field, 0u) << log;
    expect_block(field, "FieldBlock", static_cast<GLint>(sizeof(cymatics::FieldUniforms)), 0,
                 {FIELD(shape, GL_UNSIGNED_INT), FIELD(num_modes, GL_UNSIGNED_INT),
                  FIELD(substance, GL_UNSIGNED_INT), FIELD(frame, GL_UNSIGNED_INT), FIELD(time, GL_FLOAT),
                  FIELD(aspect_y, GL_FLOAT), FIELD(excitation, GL_FLOAT), FIELD(grain_jitter, GL_FLOAT),
                  FIELD(wave_speed2, GL_FLOAT), FIELD(damping, GL_FLOAT), FIELD(drive_gain, GL_FLOAT),
                  FIELD(material, GL_FLOAT), FIELD(rot_cos, GL_FLOAT), FIELD(rot_sin, GL_FLOAT),
                  FIELD(rot_fit, GL_FLOAT), FIELD(bench_pulse, GL_FLOAT), FIELD(rot_delta_cos, GL_FLOAT),
                  FIELD(rot_delta_sin, GL_FLOAT), FIELD(sh_breath, GL_FLOAT), FIELD(micro_detail, GL_FLOAT),
                  FIELD(excite_x, GL_FLOAT), FIELD(excite_y, GL_FLOAT), FIELD(excite_focus, GL_FLOAT),
                  FIELD(excite_sigma, GL_FLOAT), FIELD(sh_eps, GL_FLOAT), FIELD(sh_q, GL_FLOAT),
                  FIELD(sh_g2, GL_FLOAT), FIELD(sh_arg, GL_FLOAT), FIELD(sh_noise, GL_FLOAT), FIELD(sh_dt, GL_FLOAT),
                  FIELD(sh_omega, GL_FLOAT), FIELD(sh_amp, GL_FLOAT), FIELD(sh_flags, GL_FLOAT),
                  FIELD(sh_res0, GL_FLOAT), FIELD(sh_res1, GL_FLOAT), FIELD(sh_res2, GL_FLOAT),
                  FIELD(sand_tint, GL_FLOAT_VEC4), FIELD(fluid_tint, GL_FLOAT_VEC4), FIELD(fx, GL_FLOAT_VEC4),
                  FIELD(light_tint, GL_FLOAT_VEC4),
                  Expected{"U.mode_a[0]", offsetof(cymatics::FieldUniforms, mode_a), GL_FLOAT_VEC4, 128},
                  Expected{"U.mode_b[0]", offsetof(cymatics::FieldUniforms, mode_b), GL_FLOAT_VEC4, 128}});
    glDeleteProgram(field);

    const GLuint grain = program_of({shader_text("grain_block")}, "G.grow", log);
    ASSERT_NE(grain, 0u) << log;
    // Eight floats make 32 bytes, a multiple of 16. A ninth would make the C++ record 36 bytes,
    // while std140 may round the block up to 48, and the size check would then fail.
    expect_block(grain, "GrainBlock", sizeof(GrainUniforms), 1,
                 {GRAIN(grow, "grow", GL_FLOAT), GRAIN(soft, "soft", GL_FLOAT), GRAIN(round, "round_shape", GL_FLOAT),
                  GRAIN(scale, "scale", GL_FLOAT), GRAIN(relief_fine, "relief_fine", GL_FLOAT),
                  GRAIN(glint_size, "glint_size", GL_FLOAT), GRAIN(p0, "p0", GL_FLOAT), GRAIN(p1, "p1", GL_FLOAT)});
    glDeleteProgram(grain);

    // The scope blocks are filled from 24 floats: matrix, colour, parameters.
    const GLuint scope = program_of({shader_text("scope_common")}, "U.params.x", log);
    ASSERT_NE(scope, 0u) << log;
    // The C++ side is a plain float array, so offsets are counted in floats: the matrix takes 0 to
    // 15, the colour starts at 16 * 4 = 64 bytes, the parameters at 20 * 4 = 80, and the block
    // ends at 96.
    expect_block(scope, "ScopeBlock", sizeof(ScopePlan::liss), 0,
                 {Expected{"ScopeBlock.mvp", 0, GL_FLOAT_MAT4}, Expected{"ScopeBlock.color", 16 * sizeof(float), GL_FLOAT_VEC4},
                  Expected{"ScopeBlock.params", 20 * sizeof(float), GL_FLOAT_VEC4}});
    glDeleteProgram(scope);
}

}  // namespace
}  // namespace renderer
