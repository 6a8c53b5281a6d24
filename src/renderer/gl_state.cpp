// The renderer's GPU state on OpenGL 4.5 core through EGL (Mesa; llvmpipe
// when there is no GPU). Each state owns its own context and makes it
// current only while one of its operations runs, so the editor's context is
// never disturbed.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "renderer/adapter.h"
#include "renderer/frame_rules.h"
#include "renderer/gpu_renderer.h"
#include "renderer/shader_texts.h"

namespace renderer {

std::string_view shader_text(std::string_view name) {
    for (std::size_t i = 0; i < SHADER_TEXT_COUNT; ++i)
        if (name == SHADER_TEXTS[i].name) return SHADER_TEXTS[i].text;
    return {};
}

void PassTimes::add(std::string_view pass, double milliseconds) {
    for (auto& [name, ms_sum] : ms) {
        if (name == pass) {
            ms_sum += milliseconds;
            return;
        }
    }
    ms.emplace_back(pass, milliseconds);
}

namespace {

PassTimes* PASS_TIMES = nullptr;
std::chrono::steady_clock::time_point PASS_STARTED;

// With a tally set, waits for the work so far and books it to `pass`; a null
// pass only starts the clock.
void pass_done(const char* pass) {
    if (PASS_TIMES == nullptr) return;
    glFinish();
    const auto now = std::chrono::steady_clock::now();
    if (pass != nullptr) PASS_TIMES->add(pass, std::chrono::duration<double, std::milli>(now - PASS_STARTED).count());
    PASS_STARTED = now;
}

// eglTerminate ends a display for every user in the process: renderers share
// each display and the last one out terminates it.
std::mutex DISPLAY_MUTEX;
std::map<EGLDisplay, std::size_t> DISPLAY_USERS;

bool has_extension(const char* extensions, std::string_view name) {
    if (extensions == nullptr) return false;
    std::string_view rest(extensions);
    while (!rest.empty()) {
        const auto end = rest.find(' ');
        if (rest.substr(0, end) == name) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

bool acquire_display(EGLDisplay display) {
    std::lock_guard lock(DISPLAY_MUTEX);
    if (DISPLAY_USERS[display] == 0 && eglInitialize(display, nullptr, nullptr) != EGL_TRUE) {
        DISPLAY_USERS.erase(display);
        return false;
    }
    ++DISPLAY_USERS[display];
    return true;
}

void release_display(EGLDisplay display) {
    std::lock_guard lock(DISPLAY_MUTEX);
    auto found = DISPLAY_USERS.find(display);
    if (found == DISPLAY_USERS.end()) return;
    if (--found->second == 0) {
        DISPLAY_USERS.erase(found);
        eglTerminate(display);
    }
}

// Puts a context current for one scope and gives the thread back what it had.
class CurrentContext {
public:
    CurrentContext(EGLDisplay display, EGLContext context)
        : prev_display_(eglGetCurrentDisplay()), prev_context_(eglGetCurrentContext()),
          prev_draw_(eglGetCurrentSurface(EGL_DRAW)), prev_read_(eglGetCurrentSurface(EGL_READ)) {
        switched_ = prev_context_ != context;
        if (switched_) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
        display_ = display;
    }
    ~CurrentContext() {
        if (!switched_) return;
        if (prev_context_ != EGL_NO_CONTEXT)
            eglMakeCurrent(prev_display_, prev_draw_, prev_read_, prev_context_);
        else
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

private:
    EGLDisplay prev_display_;
    EGLContext prev_context_;
    EGLSurface prev_draw_, prev_read_;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    bool switched_ = false;
};

EGLContext create_context(EGLDisplay display) {
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) return EGL_NO_CONTEXT;
    EGLConfig config = nullptr;
    if (!has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context")) {
        const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint count = 0;
        if (eglChooseConfig(display, attributes, &config, 1, &count) != EGL_TRUE || count < 1) return EGL_NO_CONTEXT;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    return eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
}

std::string gl_string(GLenum name) {
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    return text ? text : "";
}

// Reads what a display's OpenGL offers through a short-lived context.
std::optional<AdapterInfo> probe_display(EGLDisplay display, AdapterType type) {
    EGLContext context = create_context(display);
    if (context == EGL_NO_CONTEXT) return std::nullopt;
    AdapterInfo info;
    {
        CurrentContext current(display, context);
        info.name = gl_string(GL_RENDERER);
        info.driver = gl_string(GL_VENDOR);
        info.driver_info = gl_string(GL_VERSION);
        GLint max_size = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
        info.max_texture_2d = static_cast<std::uint32_t>(std::max(max_size, 0));
    }
    info.type = type;
    eglDestroyContext(display, context);
    return info;
}

struct Candidate {
    AdapterInfo info;
    EGLDisplay display;
};

// A device's kind: software devices rank as CPU, hardware devices by what
// sysfs says of their DRM device file.
AdapterType device_type(EGLDeviceEXT device, PFNEGLQUERYDEVICESTRINGEXTPROC query_device_string) {
    const char* extensions = query_device_string(device, EGL_EXTENSIONS);
    if (has_extension(extensions, "EGL_MESA_device_software")) return AdapterType::Cpu;
    if (!has_extension(extensions, "EGL_EXT_device_drm")) return AdapterType::Other;
    const char* file = query_device_string(device, EGL_DRM_DEVICE_FILE_EXT);
    return file ? drm_adapter_type("/sys", file) : AdapterType::Other;
}

// EGL devices where the platform lists them.
std::vector<Candidate> list_adapters() {
    std::vector<Candidate> found;
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    const auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    const auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    const auto query_device_string =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    if (get_platform_display == nullptr || query_devices == nullptr || query_device_string == nullptr ||
        !has_extension(client, "EGL_EXT_platform_device"))
        return found;
    EGLDeviceEXT devices[16];
    EGLint count = 0;
    if (query_devices(16, devices, &count) != EGL_TRUE) return found;
    for (EGLint i = 0; i < count; ++i) {
        const AdapterType type = device_type(devices[i], query_device_string);
        EGLDisplay display = get_platform_display(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
        if (display == EGL_NO_DISPLAY || !acquire_display(display)) continue;
        auto info = probe_display(display, type);
        if (!info) {
            release_display(display);
            continue;
        }
        info->index = static_cast<std::size_t>(i);
        found.push_back({std::move(*info), display});
    }
    return found;
}

// No device list: the surfaceless platform's default renderer.
std::optional<Candidate> default_adapter() {
    const auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = EGL_NO_DISPLAY;
    if (get_platform_display != nullptr &&
        has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless"))
        display = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !acquire_display(display)) return std::nullopt;
    // The display's own device, where EGL names it, tells its kind as a
    // listed device's would.
    AdapterType type = AdapterType::Other;
    const auto query_display_attrib =
        reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(eglGetProcAddress("eglQueryDisplayAttribEXT"));
    const auto query_device_string =
        reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
    EGLAttrib device = 0;
    if (query_display_attrib != nullptr && query_device_string != nullptr &&
        query_display_attrib(display, EGL_DEVICE_EXT, &device) == EGL_TRUE && device != 0)
        type = device_type(reinterpret_cast<EGLDeviceEXT>(device), query_device_string);
    auto info = probe_display(display, type);
    if (!info) {
        release_display(display);
        return std::nullopt;
    }
    if (info->name.find("llvmpipe") != std::string::npos || info->name.find("softpipe") != std::string::npos)
        info->type = AdapterType::Cpu;
    return Candidate{std::move(*info), display};
}

void APIENTRY on_gl_message(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                              const void*) {
    if (type == GL_DEBUG_TYPE_ERROR || severity == GL_DEBUG_SEVERITY_HIGH)
        std::fprintf(stderr, "OpenGL renderer uncaptured error: %s\n", message);
}

void report_error(const std::string& text) { std::fprintf(stderr, "OpenGL renderer uncaptured error: %s\n", text.c_str()); }

GLuint compile_stage(GLenum stage, const std::string& source, const std::string& label) {
    GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        report_error(label + ": " + log);
    }
    return shader;
}

// One module's text for one stage and entry point: the version line, the
// stage switch, the joined parts and a main that calls the entry.
std::string stage_source(std::initializer_list<std::string_view> parts, const char* stage, const char* entry,
                         std::string_view defines = {}) {
    std::string source = "#version 450 core\n#define ";
    source += stage;
    source += "\n";
    source += defines;
    for (const auto part : parts) {
        source += part;
        source += "\n";
    }
    source += "void main() { ";
    source += entry;
    source += "(); }\n";
    return source;
}

GLuint link(std::initializer_list<GLuint> shaders, const char* label) {
    GLuint program = glCreateProgram();
    for (GLuint s : shaders) glAttachShader(program, s);
    glLinkProgram(program);
    for (GLuint s : shaders) glDeleteShader(s);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[4096] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        report_error(std::string(label) + ": " + log);
    }
    glObjectLabel(GL_PROGRAM, program, -1, label);
    return program;
}

GLuint compute_program(std::initializer_list<std::string_view> parts, const char* label,
                       std::string_view defines = {}) {
    return link({compile_stage(GL_COMPUTE_SHADER, stage_source(parts, "STAGE_COMPUTE", "cs_main", defines), label)},
                label);
}

GLuint render_program(std::initializer_list<std::string_view> parts, const char* vertex_entry,
                      const char* fragment_entry, const char* label) {
    return link({compile_stage(GL_VERTEX_SHADER, stage_source(parts, "STAGE_VERTEX", vertex_entry), label),
                 compile_stage(GL_FRAGMENT_SHADER, stage_source(parts, "STAGE_FRAGMENT", fragment_entry), label)},
                label);
}

GLuint make_texture(GLenum format, GLsizei width, GLsizei height, const char* label) {
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, format, width, height);
    glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glObjectLabel(GL_TEXTURE, texture, -1, label);
    return texture;
}

GLuint make_buffer(std::size_t bytes, const char* label, GLbitfield flags = GL_DYNAMIC_STORAGE_BIT) {
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    glNamedBufferStorage(buffer, static_cast<GLsizeiptr>(bytes), nullptr, flags);
    glObjectLabel(GL_BUFFER, buffer, -1, label);
    return buffer;
}

GLuint make_framebuffer(GLuint colour, GLuint depth, const char* label) {
    GLuint framebuffer = 0;
    glCreateFramebuffers(1, &framebuffer);
    glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, colour, 0);
    if (depth != 0) glNamedFramebufferTexture(framebuffer, GL_DEPTH_ATTACHMENT, depth, 0);
    glObjectLabel(GL_FRAMEBUFFER, framebuffer, -1, label);
    return framebuffer;
}

void clear_zero(GLuint buffer) { glClearNamedBufferData(buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr); }

// Binds a texture for the passes that read it texel by texel: llvmpipe loads
// an image far more cheaply than it fetches through a sampler.
void read_image(GLuint unit, GLuint texture, GLenum format) {
    glBindImageTexture(unit, texture, 0, GL_FALSE, 0, GL_READ_ONLY, format);
}

// Passes hand results to each other only through these barriers.
void barrier() {
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT |
                    GL_UNIFORM_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT |
                    GL_BUFFER_UPDATE_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT);
}

class GlState final : public GpuState {
public:
    GlState(EGLDisplay display, EGLContext context, AdapterSummary summary, std::uint32_t size, SandSplat splat)
        : display_(display), context_(context), summary_(std::move(summary)), size_(size), splat_(splat) {}

    ~GlState() override {
        {
            CurrentContext current(display_, context_);
            release_objects();
        }
        eglDestroyContext(display_, context_);
        release_display(display_);
    }

    void create() {
        CurrentContext current(display_, context_);
        glEnable(GL_DEBUG_OUTPUT);
        glDebugMessageCallback(on_gl_message, nullptr);
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        glCreateVertexArrays(1, &vao_);
        const auto n = static_cast<GLsizei>(size_);
        const std::uint32_t padded = padded_bytes_per_row(size_);

        output_ = make_texture(GL_RGBA8, n, n, "Output");
        const char* staging_labels[3] = {"Readback staging A", "Readback staging B", "Readback staging C"};
        for (int i = 0; i < 3; ++i)
            staging_[i] = make_buffer(std::size_t{padded} * size_, staging_labels[i], GL_MAP_READ_BIT);

        // Scope.
        const auto scope = shader_text("scope_common");
        liss_core_ = render_program({scope, shader_text("lissajous")}, "vs_main", "fs_core", "Lissajous shader");
        liss_cap_ = render_program({scope, shader_text("lissajous")}, "vs_cap", "fs_core", "Lissajous shader");
        points_ = make_buffer(4096 * 3 * sizeof(float), "Lissajous points");
        liss_uniforms_ = make_buffer(96, "Lissajous uniforms");
        depth_ = make_texture(GL_DEPTH_COMPONENT32F, n, n, "Lissajous depth");
        // The glow is drawn and blurred at half the size: it is soft anyway,
        // and a quarter of the texels to fill and filter.
        const auto half = static_cast<GLsizei>(glow_size());
        scratch_[0] = make_texture(GL_RGBA8, half, half, "Lissajous bloom scratch");
        scratch_[1] = make_texture(GL_RGBA8, half, half, "Lissajous bloom scratch");
        glCreateSamplers(1, &linear_sampler_);
        glSamplerParameteri(linear_sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glSamplerParameteri(linear_sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(linear_sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(linear_sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        blur_ = render_program({shader_text("lissajous_blur")}, "vs_main", "fs_main", "Lissajous blur shader");
        blur_uniforms_[0] = make_buffer(16, "Lissajous blur uniforms");
        blur_uniforms_[1] = make_buffer(16, "Lissajous blur uniforms");
        composite_ = render_program({shader_text("lissajous_composite")}, "vs_main", "fs_main",
                                    "Lissajous glow composite shader");
        composite_uniforms_ = make_buffer(16, "Lissajous glow composite uniforms");
        fade_ = render_program({shader_text("lissajous_fade")}, "vs_main", "fs_main", "Lissajous fade shader");
        fade_uniforms_ = make_buffer(16, "Lissajous fade uniforms");
        conus_uniforms_ = make_buffer(96, "Conus uniforms");
        rulings_ = render_program({scope, shader_text("conus_rulings")}, "vs_ruling", "fs_ruling", "Conus rulings shader");
        beads_ = render_program({scope, shader_text("conus_rulings")}, "vs_bead", "fs_bead", "Conus rulings shader");
        bead_uniforms_ = make_buffer(96, "Conus bead uniforms");

        // Field and sand.
        field_uniforms_ = make_buffer(4304, "Field uniforms");
        field_modes_ = make_buffer(sizeof(FieldModeTable), "Field mode table");
        modal_field_ = make_texture(GL_RG32F, 512, 512, "Modal field");
        particles_ = make_buffer(PARTICLE_BYTES, "Particles");
        // Two planes of 32-bit words a texel: coverage counts, then speed sums.
        sand_counts_ = make_buffer(std::size_t{2} * size_ * size_ * 4, "Sand accum");
        sand_phys_counts_ = make_buffer(std::size_t{2} * 512 * 512 * 4, "Sand phys density");
        const auto counts = shader_text("sand_density");
        const auto grain = shader_text("grain_block");
        if (splat_ == SandSplat::raster) {
            sand_accum_ = make_texture(GL_RGBA16F, n, n, "Sand accum (raster)");
            sand_density_ = make_texture(GL_RGBA16F, 512, 512, "Sand phys density (raster)");
            sand_accum_program_ =
                render_program({grain, shader_text("sand_accum")}, "vs_main", "fs_main", "Sand accum");
            sand_fixed_ = compute_program({counts, shader_text("sand_fixed")}, "Sand accum to fixed point");
            accum_fb_ = make_framebuffer(sand_accum_, 0, "Sand accum");
            density_fb_ = make_framebuffer(sand_density_, 0, "Sand phys density");
            for (GLuint t : {sand_accum_, sand_density_}) glClearTexImage(t, 0, GL_RGBA, GL_FLOAT, nullptr);
        } else {
            sand_splat_ = compute_program({grain, counts, shader_text("sand_splat")}, "Sand splat");
        }
        grain_shading_ = make_buffer(sizeof(GrainUniforms), "Grain uniforms (shading)");
        GrainUniforms shading;
        shading.scale = static_cast<float>(std::max(size_ / 512, 1u));
        glNamedBufferSubData(grain_shading_, 0, sizeof shading, &shading);
        grain_physics_ = make_buffer(sizeof(GrainUniforms), "Grain uniforms (physics)");
        glNamedBufferSubData(grain_physics_, 0, sizeof physics_grains_, &physics_grains_);

        // Liquid.
        for (auto& t : liquid_) t = make_texture(GL_RG32F, 512, 512, "Liquid tex");
        for (auto& t : pattern_) t = make_texture(GL_R32F, 256, 256, "SH pattern tex");
        liquid_drive_ = make_texture(GL_RGBA32F, 512, 512, "Liquid drive and vessel");
        pattern_vessel_ = make_texture(GL_RG32F, 256, 256, "SH vessel");
        caustic_accum_ = make_buffer(CAUSTIC_BYTES, "Liquid caustic accumulation");
        caustic_history_ = make_buffer(CAUSTIC_BYTES, "Liquid Next caustic RGB history");
        caustic_rows_ = make_buffer(CAUSTIC_BYTES, "Liquid caustic rows");

        output_fb_ = make_framebuffer(output_, depth_, "Output");
        scratch_fb_[0] = make_framebuffer(scratch_[0], 0, "Lissajous bloom scratch A");
        scratch_fb_[1] = make_framebuffer(scratch_[1], 0, "Lissajous bloom scratch B");

        // Everything starts zeroed.
        for (GLuint b :
             {particles_, caustic_accum_, caustic_history_, field_uniforms_, field_modes_, sand_counts_,
              sand_phys_counts_})
            clear_zero(b);
        for (GLuint t : {output_, modal_field_, scratch_[0], scratch_[1], liquid_[0],
                         liquid_[1], liquid_[2], pattern_[0], pattern_[1]})
            glClearTexImage(t, 0, GL_RGBA, GL_FLOAT, nullptr);
        glFinish();
    }

    std::uint32_t size() const override { return size_; }
    const AdapterSummary& adapter() const override { return summary_; }

    void begin_frame() override {}

    void encode_plate_liquid(const PlateLiquidPlan& plan) override {
        CurrentContext current(display_, context_);
        pass_done(nullptr);
        choose_variants(plan);
        glNamedBufferSubData(field_uniforms_, 0, static_cast<GLsizeiptr>(plan.uniforms.size()), plan.uniforms.data());
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, field_uniforms_);
        if (plan.field_modes) glNamedBufferSubData(field_modes_, 0, sizeof(FieldModeTable), plan.field_modes);
        glBindBufferBase(GL_UNIFORM_BUFFER, 2, field_modes_);
        barrier();
        glUseProgram(program(Pass::field));
        glBindImageTexture(0, modal_field_, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RG32F);
        glDispatchCompute(32, 32, 1);
        barrier();
        pass_done("field_compute");
        const GLuint tiles = plan.output_tiles;
        if (plan.sand) {
            if (plan.reseed)
                glNamedBufferSubData(particles_, 0, static_cast<GLsizeiptr>(plan.reseed->size() * sizeof(Particle)),
                                     plan.reseed->data());
            // At 512 the picture's grains are the physics' grains: one splat serves both.
            const bool shared = size_ == 512 && std::memcmp(&plan.shading, &physics_grains_, sizeof plan.shading) == 0;
            const GLuint physics_counts = shared ? sand_counts_ : sand_phys_counts_;
            if (plan.sand_update) {
                barrier();
                glUseProgram(program(Pass::sand_compute));
                glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, particles_, 0, PARTICLE_BYTES);
                read_image(1, modal_field_, GL_RG32F);
                glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, physics_counts);
                glDispatchCompute(plan.grains / 64 + 1, 1, 1);
                barrier();
                pass_done("sand_compute");
            }
            glNamedBufferSubData(grain_shading_, 0, sizeof plan.shading, &plan.shading);
            barrier();
            splat(plan.grains, grain_shading_, sand_counts_, size_, true);
            if (!shared) splat(plan.grains, grain_physics_, sand_phys_counts_, 512, false);
            barrier();
            pass_done("sand_splat");
            glUseProgram(program(Pass::sand_shade));
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, sand_counts_);
            glBindImageTexture(0, output_, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
            glBindBufferBase(GL_UNIFORM_BUFFER, 1, grain_shading_);
            glDispatchCompute(tiles, tiles, 1);
            barrier();
            pass_done("sand_shade");
            return;
        }
        if (plan.liquid_reset) {
            for (GLuint t : liquid_) glClearTexImage(t, 0, GL_RG, GL_FLOAT, nullptr);
            for (GLuint t : pattern_) glClearTexImage(t, 0, GL_RED, GL_FLOAT, nullptr);
            clear_zero(caustic_history_);
            barrier();
        }
        if (plan.pattern_substeps > 0) {
            glUseProgram(program(Pass::sh_vessel));
            glBindImageTexture(0, pattern_vessel_, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RG32F);
            glDispatchCompute(16, 16, 1);
            barrier();
        }
        glUseProgram(program(Pass::sh));
        for (std::uint32_t k = 0; k < plan.pattern_substeps; ++k) {
            read_image(1, pattern_[k % 2], GL_R32F);
            glBindImageTexture(0, pattern_[(k + 1) % 2], 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
            read_image(2, pattern_vessel_, GL_RG32F);
            glDispatchCompute(16, 16, 1);
            barrier();
        }
        pass_done("liquid_pattern");
        if (plan.liquid_substeps > 0) {
            glUseProgram(program(Pass::liquid_drive));
            glBindTextureUnit(2, pattern_[0]);
            glBindSampler(2, linear_sampler_);
            read_image(1, modal_field_, GL_RG32F);
            glBindImageTexture(0, liquid_drive_, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA32F);
            glDispatchCompute(32, 32, 1);
            glBindSampler(2, 0);
            barrier();
            pass_done("liquid_drive");
        }
        glUseProgram(program(Pass::liquid_update));
        for (std::uint32_t k = 0; k < plan.liquid_substeps; ++k) {
            const std::uint32_t i = (plan.liquid_first_index + k) % 3;
            read_image(1, liquid_[i], GL_RG32F);
            read_image(2, liquid_[(i + 1) % 3], GL_RG32F);
            glBindImageTexture(0, liquid_[(i + 2) % 3], 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RG32F);
            read_image(3, liquid_drive_, GL_RGBA32F);
            glDispatchCompute(32, 32, 1);
            barrier();
        }
        pass_done("liquid_update");
        const GLuint current_height = liquid_[plan.shade_set % 3];
        if (!plan.legacy) {
            clear_zero(caustic_accum_);
            barrier();
            glUseProgram(program(Pass::caustic));
            read_image(1, current_height, GL_RG32F);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, caustic_accum_);
            glDispatchCompute(32, 32, 1);
            barrier();
            pass_done("liquid_caustic");
            glUseProgram(program(Pass::caustic_rows));
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, caustic_accum_);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, caustic_rows_);
            glDispatchCompute(32, 32, 1);
            barrier();
            pass_done("liquid_caustic_rows");
            glUseProgram(program(Pass::temporal));
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, caustic_accum_);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, caustic_history_);
            glDispatchCompute(32, 32, 1);
            barrier();
            pass_done("liquid_temporal");
            glUseProgram(program(Pass::liquid_shade));
            read_image(1, current_height, GL_RG32F);
            glBindImageTexture(0, output_, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, caustic_history_);
            glDispatchCompute(tiles, tiles, 1);
        } else {
            glUseProgram(program(Pass::legacy_shade));
            read_image(1, current_height, GL_RG32F);
            glBindImageTexture(0, output_, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
            glDispatchCompute(tiles, tiles, 1);
        }
        barrier();
        pass_done("liquid_shade");
    }

    void encode_scope(const ScopePlan& plan) override {
        CurrentContext current(display_, context_);
        const std::size_t point_bytes = std::min(plan.points.size_bytes(), std::size_t{4096 * 3 * sizeof(float)});
        if (point_bytes > 0) glNamedBufferSubData(points_, 0, static_cast<GLsizeiptr>(point_bytes), plan.points.data());
        glNamedBufferSubData(liss_uniforms_, 0, 96, plan.liss.data());
        glNamedBufferSubData(blur_uniforms_[0], 0, 16, plan.blur_a.data());
        glNamedBufferSubData(blur_uniforms_[1], 0, 16, plan.blur_b.data());
        glNamedBufferSubData(composite_uniforms_, 0, 16, plan.composite.data());
        glNamedBufferSubData(fade_uniforms_, 0, 16, plan.fade.data());
        if (plan.is_conus) glNamedBufferSubData(conus_uniforms_, 0, 96, plan.conus.data());
        if (plan.beads > 0) glNamedBufferSubData(bead_uniforms_, 0, 96, plan.bead.data());
        barrier();
        glBindVertexArray(vao_);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, points_);
        const auto n = static_cast<GLsizei>(size_);
        glViewport(0, 0, n, n);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        const GLfloat clear_zero_colour[4] = {0, 0, 0, 0};
        auto alpha_blend = [] { glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); };
        auto draw_figure = [&](bool with_beads) {
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, liss_uniforms_);
            glUseProgram(liss_core_);
            if (plan.core_count > 0) glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(plan.core_count));
            glUseProgram(liss_cap_);
            glDrawArraysInstanced(GL_TRIANGLES, 0, 6, 2);
            if (plan.rulings > 0) {
                if (glIsEnabled(GL_DEPTH_TEST)) {
                    glDepthMask(GL_FALSE);
                    glDepthFunc(GL_LESS);
                }
                glBindBufferBase(GL_UNIFORM_BUFFER, 0, conus_uniforms_);
                glUseProgram(rulings_);
                glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(plan.rulings));
            }
            if (with_beads && plan.beads > 0) {
                glDepthMask(GL_FALSE);
                glDepthFunc(GL_LEQUAL);
                glBindBufferBase(GL_UNIFORM_BUFFER, 0, bead_uniforms_);
                glUseProgram(beads_);
                glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(plan.beads));
            }
        };
        glDisable(GL_DEPTH_TEST);
        if (plan.bloom) {
            const auto half = static_cast<GLsizei>(glow_size());
            glViewport(0, 0, half, half);
            glBindFramebuffer(GL_FRAMEBUFFER, scratch_fb_[0]);
            glClearNamedFramebufferfv(scratch_fb_[0], GL_COLOR, 0, clear_zero_colour);
            alpha_blend();
            draw_figure(false);
            glDisable(GL_BLEND);
            glUseProgram(blur_);
            glBindSampler(0, linear_sampler_);
            for (std::uint32_t k = 0; k < plan.blur_pairs; ++k) {
                for (int pass = 0; pass < 2; ++pass) {
                    barrier();
                    glBindFramebuffer(GL_FRAMEBUFFER, scratch_fb_[1 - pass]);
                    glClearNamedFramebufferfv(scratch_fb_[1 - pass], GL_COLOR, 0, clear_zero_colour);
                    glBindTextureUnit(0, scratch_[pass]);
                    glBindBufferBase(GL_UNIFORM_BUFFER, 0, blur_uniforms_[pass]);
                    glDrawArrays(GL_TRIANGLES, 0, 3);
                }
            }
            glBindSampler(0, 0);
            glEnable(GL_BLEND);
            glViewport(0, 0, n, n);
            barrier();
        }
        glBindFramebuffer(GL_FRAMEBUFFER, output_fb_);
        if (plan.keep) {
            alpha_blend();
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, fade_uniforms_);
            glUseProgram(fade_);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        } else {
            const GLfloat background[4] = {0.05f, 0.06f, 0.07f, 1.0f};
            glClearNamedFramebufferfv(output_fb_, GL_COLOR, 0, background);
        }
        if (plan.bloom) {
            glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
            glBindTextureUnit(0, scratch_[0]);
            glBindSampler(0, linear_sampler_);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, composite_uniforms_);
            glUseProgram(composite_);
            glUniform2f(0, static_cast<GLfloat>(n), static_cast<GLfloat>(n));
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glBindSampler(0, 0);
        }
        glEnable(GL_DEPTH_TEST);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LESS);
        const GLfloat one = 1.0f;
        glClearNamedFramebufferfv(output_fb_, GL_DEPTH, 0, &one);
        alpha_blend();
        draw_figure(true);
        glDepthMask(GL_TRUE);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        barrier();
    }

    void submit(std::optional<int> copy_slot) override {
        CurrentContext current(display_, context_);
        if (copy_slot) {
            const auto slot = static_cast<std::size_t>(*copy_slot);
            barrier();
            glBindBuffer(GL_PIXEL_PACK_BUFFER, staging_[slot]);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(padded_bytes_per_row(size_) / 4));
            const auto bytes = static_cast<GLsizei>(std::size_t{padded_bytes_per_row(size_)} * size_);
            glGetTextureImage(output_, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes, nullptr);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            if (fences_[slot]) glDeleteSync(fences_[slot]);
            fences_[slot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            pass_done("readback");
        }
        glFlush();
    }

    void map_staging(int slot, std::shared_ptr<MapChannel> channel) override {
        maps_[static_cast<std::size_t>(slot)] = std::move(channel);
    }

    void poll(bool wait) override {
        CurrentContext current(display_, context_);
        if (wait) glFinish();
        for (std::size_t i = 0; i < 3; ++i) {
            if (!maps_[i]) continue;
            if (!fences_[i]) {
                maps_[i]->outcome = MapChannel::Outcome::closed;
                maps_[i].reset();
                continue;
            }
            const GLenum status = glClientWaitSync(fences_[i], GL_SYNC_FLUSH_COMMANDS_BIT, 0);
            if (status == GL_TIMEOUT_EXPIRED) continue;
            glDeleteSync(fences_[i]);
            fences_[i] = nullptr;
            const auto bytes = static_cast<GLsizeiptr>(std::size_t{padded_bytes_per_row(size_)} * size_);
            mapped_[i] = status == GL_WAIT_FAILED ? nullptr : glMapNamedBufferRange(staging_[i], 0, bytes, GL_MAP_READ_BIT);
            maps_[i]->outcome = mapped_[i] ? MapChannel::Outcome::success : MapChannel::Outcome::failed;
            maps_[i].reset();
        }
    }

    std::vector<std::uint8_t> read_staging(int slot) override {
        CurrentContext current(display_, context_);
        const auto i = static_cast<std::size_t>(slot);
        if (!mapped_[i]) return {};
        pass_done(nullptr);
        const std::size_t bytes = std::size_t{padded_bytes_per_row(size_)} * size_;
        const auto* data = static_cast<const std::uint8_t*>(mapped_[i]);
        std::vector<std::uint8_t> copy(data, data + bytes);
        glUnmapNamedBuffer(staging_[i]);
        mapped_[i] = nullptr;
        pass_done("readback");
        return copy;
    }

    std::optional<SimBuffers> capture_simulation() override {
        CurrentContext current(display_, context_);
        barrier();
        SimBuffers out;
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        for (std::size_t i = 0; i < 3; ++i) {
            out.liquid[i].resize(LIQUID_TEX_BYTES);
            glGetTextureImage(liquid_[i], 0, GL_RG, GL_FLOAT, static_cast<GLsizei>(LIQUID_TEX_BYTES), out.liquid[i].data());
        }
        for (std::size_t i = 0; i < 2; ++i) {
            out.pattern[i].resize(PATTERN_TEX_BYTES);
            glGetTextureImage(pattern_[i], 0, GL_RED, GL_FLOAT, static_cast<GLsizei>(PATTERN_TEX_BYTES), out.pattern[i].data());
        }
        out.caustic_history.resize(CAUSTIC_BYTES);
        glGetNamedBufferSubData(caustic_history_, 0, static_cast<GLsizeiptr>(CAUSTIC_BYTES), out.caustic_history.data());
        out.particles.resize(PARTICLE_BYTES);
        glGetNamedBufferSubData(particles_, 0, static_cast<GLsizeiptr>(PARTICLE_BYTES), out.particles.data());
        if (glGetError() != GL_NO_ERROR) {
            std::fprintf(stderr, "Sim capture: GPU readback failed\n");
            return std::nullopt;
        }
        return out;
    }

    void restore_simulation(const SimBuffers& buffers) override {
        CurrentContext current(display_, context_);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        for (std::size_t i = 0; i < 3; ++i)
            if (buffers.liquid[i].size() == LIQUID_TEX_BYTES)
                glTextureSubImage2D(liquid_[i], 0, 0, 0, 512, 512, GL_RG, GL_FLOAT, buffers.liquid[i].data());
        for (std::size_t i = 0; i < 2; ++i)
            if (buffers.pattern[i].size() == PATTERN_TEX_BYTES)
                glTextureSubImage2D(pattern_[i], 0, 0, 0, 256, 256, GL_RED, GL_FLOAT, buffers.pattern[i].data());
        if (buffers.caustic_history.size() == CAUSTIC_BYTES)
            glNamedBufferSubData(caustic_history_, 0, static_cast<GLsizeiptr>(CAUSTIC_BYTES), buffers.caustic_history.data());
        if (buffers.particles.size() == PARTICLE_BYTES)
            glNamedBufferSubData(particles_, 0, static_cast<GLsizeiptr>(PARTICLE_BYTES), buffers.particles.data());
        barrier();
    }

private:
    std::uint32_t glow_size() const { return std::max((size_ + 1) / 2, 1u); }

    // The plate and liquid passes, each built for the case of the block at hand.
    enum class Pass : std::uint8_t {
        field,
        sand_compute,
        sand_shade,
        sh,
        sh_vessel,
        liquid_drive,
        liquid_update,
        caustic,
        caustic_rows,
        temporal,
        liquid_shade,
        legacy_shade,
        count
    };

    // Picks this frame's variant of every plate and liquid pass: a CPU
    // renderer runs every branch of a shader at every texel, so the branches
    // that the block's shape, mode kinds and settings rule out are left out
    // when the pass is built. Variants are built on first use and kept.
    void choose_variants(const PlateLiquidPlan& plan) {
        cymatics::FieldUniforms u{};
        std::memcpy(&u, plan.uniforms.data(), std::min(plan.uniforms.size(), sizeof u));
        auto flag = [](const char* name, bool on) { return std::string("#define ") + name + (on ? " 1\n" : " 0\n"); };
        const std::string shape = "#define SHAPE " + std::to_string(std::min(u.shape, 4u)) + "\n";
        bool polar = false, plate = false, waves = false, ripples = false, free_edge = false, pairs = false;
        for (std::size_t i = 0; i < std::min<std::size_t>(u.num_modes, cymatics::MAX_FIELD_MODES); ++i) {
            const float family = u.mode_b[i].x;
            const bool lane_w = u.mode_b[i].w != 0.0f;
            if (family < 0.5f) {
                polar = true;
                free_edge = free_edge || lane_w;
            } else if (family < 1.5f) {
                plate = true;
                pairs = pairs || lane_w;
            }
            else if (family < 3.5f)
                waves = true;
            else
                ripples = true;
        }
        const std::uint32_t flags = liquid_flags(u.sh_flags);
        const bool jamming = u.sh_res2 > 0.02f;
        const bool natural = (flags & 1u) == 0 && ((flags >> 2) & 7u) == 0;
        const auto quality = static_cast<std::uint32_t>(std::clamp(u.mode_b[125].z, 0.0f, 2.0f) + 0.5f);
        const float light_size = std::clamp(u.mode_a[125].x, 0.0f, 1.0f);
        const bool spread = !(quality == 0 || light_size < 0.02f);
        const bool photo = std::clamp(u.fx.w, 0.0f, 1.0f) > 0.001f;
        const float rho = std::clamp(u.sh_res1, 0.005f, 2.0f);
        const float ior = u.sh_res0 <= 1.001f ? 1.333f : u.sh_res0;
        const float ray_spread = rho * std::max(ior - 1.0f, 0.0f) * 8.0f;
        const float defocus =
            std::clamp(u.mode_a[125].y, 0.0f, 1.0f) * std::fabs(std::clamp(u.mode_a[125].z, 0.0f, 1.0f) - 0.70f);
        const float blur = std::clamp(u.mode_a[127].w, 0.0f, 1.0f);
        const float camera_blur = std::clamp(0.55f * blur + 0.34f * light_size + 0.72f * defocus, 0.0f, 1.0f);
        const bool dense = ray_spread + 0.35f * camera_blur > 0.48f || ((flags >> 7) & 3u) >= 2;
        const bool dispersion = !(std::clamp(u.mode_a[127].x, 0.0f, 0.08f) <= 0.0001f);
        const bool micro = u.micro_detail > 0.001f;
        // Paste can sit on the surface only while jamming is on, or in a
        // texture that no step of this frame has rewritten.
        const bool paste = jamming || plan.liquid_substeps == 0;

        auto at = [this](Pass pass) -> std::string& { return defines_[static_cast<std::size_t>(pass)]; };
        at(Pass::field) = shape + flag("FIELD_POLAR", polar) + flag("FIELD_PLATE", plate) + flag("FIELD_WAVES", waves) +
                          flag("FIELD_RIPPLES", ripples) + flag("FIELD_GROUPS", u.substance == 0) +
                          flag("FIELD_FREE_EDGE", free_edge) + flag("FIELD_PLATE_PAIRS", pairs);
        at(Pass::sand_compute) = shape;
        at(Pass::sand_shade) = shape + flag("ABOVE_512", size_ > 512);
        at(Pass::sh) = shape;
        at(Pass::sh_vessel) = shape;
        at(Pass::liquid_drive) = shape + flag("NATURAL_DRIVE", natural);
        at(Pass::liquid_update) = shape + flag("JAMMING", jamming);
        at(Pass::caustic) = shape + flag("LAMP_SPREAD", spread) + flag("PHOTO", photo);
        at(Pass::caustic_rows) = flag("DENSE", dense) + flag("DISPERSION", dispersion);
        at(Pass::temporal) = shape + flag("DENSE", dense) + flag("DISPERSION", dispersion);
        at(Pass::liquid_shade) =
            shape + flag("AT_512", size_ == 512) + flag("MICRO_DETAIL", micro) + flag("PASTE", paste);
        at(Pass::legacy_shade) = shape + flag("MICRO_DETAIL", micro);
    }

    // The chosen variant of `pass`, built the first time it is asked for.
    GLuint program(Pass pass) {
        const std::string& defines = defines_[static_cast<std::size_t>(pass)];
        GLuint& made = variants_[{pass, defines}];
        if (made != 0) return made;
        const auto prefix = shader_text("prefix");
        const auto counts = shader_text("sand_density");
        const auto grain = shader_text("grain_block");
        const auto common = shader_text("liquid_shade_common");
        switch (pass) {
            case Pass::field:
                made = compute_program({prefix, shader_text("field_compute")}, "Field compute", defines);
                break;
            case Pass::sand_compute:
                made = compute_program({prefix, counts, shader_text("sand_compute")}, "Sand compute", defines);
                break;
            case Pass::sand_shade:
                made = compute_program({prefix, grain, counts, shader_text("sand_shade")}, "Sand shade", defines);
                break;
            case Pass::sh: made = compute_program({prefix, shader_text("sh_pattern")}, "SH pattern", defines); break;
            case Pass::sh_vessel:
                made = compute_program({prefix, shader_text("sh_vessel")}, "SH vessel", defines);
                break;
            case Pass::liquid_drive:
                made = compute_program({prefix, shader_text("liquid_drive")}, "Liquid drive", defines);
                break;
            case Pass::liquid_update:
                made = compute_program({prefix, shader_text("liquid_update")}, "Liquid update", defines);
                break;
            case Pass::caustic:
                made = compute_program({prefix, shader_text("liquid_caustic")}, "Liquid caustic", defines);
                break;
            case Pass::caustic_rows:
                made = compute_program({shader_text("liquid_caustic_rows")}, "Liquid caustic rows", defines);
                break;
            case Pass::temporal:
                made = compute_program({prefix, shader_text("liquid_temporal")}, "Liquid Next temporal caustic",
                                       defines);
                break;
            case Pass::liquid_shade:
                made = compute_program({prefix, common, shader_text("liquid_shade")}, "Liquid shade", defines);
                break;
            case Pass::legacy_shade:
                made = compute_program({prefix, common, shader_text("liquid_legacy_shade")}, "Liquid Legacy shade",
                                       defines);
                break;
            case Pass::count: break;
        }
        return made;
    }

    // Adds `grains` grains, shaped by the grain block `shape`, into the
    // zeroed fixed-point density `counts` of `target` x `target` texels.
    void splat(std::uint32_t grains, GLuint shape, GLuint counts, std::uint32_t target, bool with_speed) {
        clear_zero(counts);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, shape);
        if (splat_ == SandSplat::atomic) {
            barrier();
            glUseProgram(sand_splat_);
            glUniform1ui(0, grains);
            glUniform1ui(1, target);
            glUniform1i(2, with_speed ? 1 : 0);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, particles_);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, counts);
            glDispatchCompute(grains / 64 + 1, 1, 1);
            return;
        }
        const bool full = target == size_;
        const GLuint framebuffer = full ? accum_fb_ : density_fb_;
        const GLuint texture = full ? sand_accum_ : sand_density_;
        glBindVertexArray(vao_);
        glUseProgram(sand_accum_program_);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, particles_);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        glBlendEquation(GL_FUNC_ADD);
        glDisable(GL_DEPTH_TEST);
        const GLfloat zero[4] = {0, 0, 0, 0};
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, static_cast<GLsizei>(target), static_cast<GLsizei>(target));
        glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, zero);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(6 * grains));
        glDisable(GL_BLEND);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        barrier();
        glUseProgram(sand_fixed_);
        glBindTextureUnit(0, texture);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, counts);
        glDispatchCompute((target + 15) / 16, (target + 15) / 16, 1);
    }

    void release_objects() {
        for (std::size_t i = 0; i < 3; ++i) {
            if (mapped_[i]) glUnmapNamedBuffer(staging_[i]);
            if (fences_[i]) glDeleteSync(fences_[i]);
        }
        const GLuint programs[] = {liss_core_, liss_cap_, blur_,   composite_, fade_, rulings_,
                                   beads_,     sand_accum_program_, sand_splat_, sand_fixed_};
        for (GLuint p : programs) glDeleteProgram(p);
        for (const auto& [key, p] : variants_) glDeleteProgram(p);
        const GLuint textures[] = {output_, depth_, scratch_[0], scratch_[1], modal_field_, sand_accum_, sand_density_,
                                   liquid_[0], liquid_[1], liquid_[2], pattern_[0], pattern_[1], liquid_drive_,
                                   pattern_vessel_};
        glDeleteTextures(static_cast<GLsizei>(std::size(textures)), textures);
        const GLuint buffers[] = {staging_[0], staging_[1], staging_[2], points_, liss_uniforms_, blur_uniforms_[0],
                                  blur_uniforms_[1], composite_uniforms_, fade_uniforms_, conus_uniforms_,
                                  bead_uniforms_, field_uniforms_, field_modes_, particles_, grain_shading_, grain_physics_,
                                  sand_counts_, sand_phys_counts_,
                                  caustic_accum_, caustic_history_, caustic_rows_};
        glDeleteBuffers(static_cast<GLsizei>(std::size(buffers)), buffers);
        const GLuint framebuffers[] = {output_fb_, scratch_fb_[0], scratch_fb_[1], accum_fb_, density_fb_};
        glDeleteFramebuffers(static_cast<GLsizei>(std::size(framebuffers)), framebuffers);
        glDeleteSamplers(1, &linear_sampler_);
        glDeleteVertexArrays(1, &vao_);
        glFinish();
    }

    EGLDisplay display_;
    EGLContext context_;
    AdapterSummary summary_;
    std::uint32_t size_;
    SandSplat splat_;

    GLuint vao_ = 0;
    GLuint output_ = 0, depth_ = 0, scratch_[2] = {}, linear_sampler_ = 0;
    GLuint staging_[3] = {};
    GLsync fences_[3] = {};
    void* mapped_[3] = {};
    std::shared_ptr<MapChannel> maps_[3];
    GLuint liss_core_ = 0, liss_cap_ = 0, blur_ = 0, composite_ = 0, fade_ = 0, rulings_ = 0, beads_ = 0;
    GLuint points_ = 0, liss_uniforms_ = 0, blur_uniforms_[2] = {}, composite_uniforms_ = 0, fade_uniforms_ = 0;
    GLuint conus_uniforms_ = 0, bead_uniforms_ = 0;
    GLuint field_uniforms_ = 0, field_modes_ = 0, modal_field_ = 0;
    GLuint particles_ = 0, sand_accum_ = 0, sand_density_ = 0, sand_accum_program_ = 0;
    GLuint sand_counts_ = 0, sand_phys_counts_ = 0, sand_splat_ = 0, sand_fixed_ = 0;
    GrainUniforms physics_grains_{};
    GLuint grain_shading_ = 0, grain_physics_ = 0;
    GLuint liquid_[3] = {}, pattern_[2] = {}, liquid_drive_ = 0, pattern_vessel_ = 0;
    GLuint caustic_accum_ = 0, caustic_history_ = 0, caustic_rows_ = 0;
    std::array<std::string, std::size_t(Pass::count)> defines_;
    std::map<std::pair<Pass, std::string>, GLuint> variants_;
    GLuint output_fb_ = 0, scratch_fb_[2] = {}, accum_fb_ = 0, density_fb_ = 0;
};

}  // namespace

void time_passes(PassTimes* times) { PASS_TIMES = times; }

std::expected<std::unique_ptr<GpuState>, std::string> make_gl_state(std::uint32_t size, SandSplat splat) {
    std::vector<Candidate> candidates = list_adapters();
    std::optional<Candidate> chosen;
    {
        std::vector<AdapterInfo> infos;
        for (const auto& c : candidates) infos.push_back(c.info);
        std::optional<std::string> name_override;
        if (const char* value = std::getenv("TSL2_GPU_ADAPTER")) name_override = value;
        std::vector<std::string> log;
        const auto index = pick_adapter(infos, size, name_override, log);
        for (const auto& line : log) std::fprintf(stderr, "%s\n", line.c_str());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (index && i == *index)
                chosen = candidates[i];
            else
                release_display(candidates[i].display);
        }
    }
    if (!chosen) chosen = default_adapter();
    if (!chosen) return std::unexpected(std::string("no suitable GPU adapter found"));
    if (auto fits = check_adapter_size(chosen->info, size); !fits) {
        release_display(chosen->display);
        return std::unexpected(fits.error());
    }
    EGLContext context = create_context(chosen->display);
    if (context == EGL_NO_CONTEXT) {
        release_display(chosen->display);
        return std::unexpected("OpenGL 4.5 core context refused (EGL error " + std::to_string(eglGetError()) + ")");
    }
    std::fprintf(stderr, "%s\n", device_summary_line(chosen->info, size).c_str());
    AdapterSummary summary = adapter_summary(chosen->info);
    auto state = std::make_unique<GlState>(chosen->display, context, std::move(summary), size, splat);
    state->create();
    return state;
}

}  // namespace renderer
