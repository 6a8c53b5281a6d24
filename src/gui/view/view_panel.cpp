// The view panel's pass: inputs of the field in, a post to the renderer
// thread, the newest picture out, and everything drawn around it.
#include "gui/view/view_panel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "cymatics/field_synthesis.h"
#include "cymatics/mode_frequency.h"
#include "gui/context.h"
#include "gui/fonts.h"
#include "gui/memory.h"
#include "gui/presets/preset_actions.h"
#include "gui/state/gui_state.h"
#include "gui/view/view_geometry.h"
#include "gui/view/view_parts.h"
#include "gui/widgets/draw.h"
#include "gui/widgets/drawer.h"
#include "gui/widgets/response.h"
#include "gui/widgets/vector_icons.h"
#include "gui_theme/dial.h"
#include "gui_theme/painters.h"
#include "gui_theme/theme.h"
#include "liquid_next/liquid_next.h"
#include "liquid_plateau/liquid_lab.h"

namespace gui {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

class NoCaptures final : public ViewCaptures {
public:
    void save_snapshot_png(std::vector<std::uint8_t>, std::uint32_t, std::uint32_t) override {}
    void start_photo_worker(PhotoRequest) override {}
    void start_recording(GuiState&, double) override {}
    void stop_recording(GuiState&) override {}
    void record_post(GuiState&, const renderer::LivePost&, double) override {}
    void push_frame(GuiState&, const renderer::LiveFrame&, double) override {}
    std::optional<double> recording_since(const GuiState&) const override { return std::nullopt; }
    std::optional<double> take_time(const GuiState&, double) const override { return std::nullopt; }
};

// The frame's values every later step reads.
struct FieldFrame {
    cymatics::FieldHostValues host;
    cymatics::FieldModulation mod;
    cymatics::PhysicalParams physical;
    // stored holds the settings as read and decides the ruler, dial and readout switches and the
    // size limits. look is the same after the lab and the modulation routes, and goes to the
    // uniforms and the renderer.
    params::VisualSettings stored;
    params::VisualSettings look;
    std::array<audio::dsp::Partial, audio::dsp::PARTIAL_SLOTS> partials{};
    std::uint64_t note_change_frame = 0;  // see GpuData, loaded first
    std::uint64_t voices = 0;
    std::array<float, 2> levels{};
    float sample_rate = 44100.0f;
    std::uint8_t shape = 0;
    // Starts as the bench angle of this pass; render_center_panel replaces it with the angle of
    // the picture on screen before the dial and the exciter are drawn.
    float theta = 0.0f;  // radians
    // True while something sounds, modulates or changes the look; it holds off the settling that
    // stops the posts.
    bool moving = false;
};

// Returns a copy: a change to it is lost unless store_camera writes it back.
Camera camera_of(const GuiState& s) { return {s.view_yaw, s.view_pitch, s.view_zoom, s.view_roll}; }
void store_camera(GuiState& s, const Camera& c) {
    s.view_yaw = c.yaw;
    s.view_pitch = c.pitch;
    s.view_zoom = c.zoom;
    s.view_roll = c.roll;
}

// The canvas senses presses only where no button of the panel was under
// the pointer in the last pass, so a drag begun on a button never turns the
// plate or the camera.
Response canvas_interact(Context& context, ImGuiID id, ImVec2 size) {
    context.make_current();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // Takes up the layout space before the visibility test, so the items that follow stay in place
    // even when the canvas is clipped away.
    ImGui::ItemSize(size);
    Response r;
    r.rect = Rect::from_min_size(pos, size);
    r.id = id;
    const ImRect bb(r.rect.min, r.rect.max);
    // A clipped canvas still returns its rectangle, which the rest of the pass needs for its
    // geometry, but reports no input.
    if (!ImGui::ItemAdd(bb, id)) return r;
    ImGui::KeepAliveID(id);
    bool hovered = false;
    bool held = false;
    r.clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held,
                                      static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_MouseButtonLeft) |
                                          static_cast<ImGuiButtonFlags>(ImGuiButtonFlags_AllowItemOverlap));
    ImGui::SetItemAllowOverlap();
    // Stays true during a drag that leaves the canvas, so the cursor does not flicker back at the
    // edge.
    r.hovered = hovered || held;
    // IsItemActivated and IsItemDeactivated speak of the last item added, so both have to be asked
    // before another widget is submitted.
    r.drag_started = ImGui::IsItemActivated();
    r.dragged = held;
    r.drag_stopped = ImGui::IsItemDeactivated();
    r.double_clicked = hovered && ImGui::GetIO().MouseDoubleClicked[0];
    return r;
}

std::optional<ImVec2> pointer() {
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui marks an absent mouse with a position far out of range; taken as a real point it would
    // swing the plate or throw the exciter to an edge.
    if (!ImGui::IsMousePosValid(&io.MousePos)) return std::nullopt;
    return io.MousePos;
}

FieldFrame read_field(GuiState& state, const ViewShared& shared) {
    FieldFrame f;
    audio::dsp::GpuData& gpu = shared.gpu;
    // Before the inputs: the note it names is then in them.
    f.note_change_frame = gpu.note_change_frame.load(std::memory_order_acquire);
    // Each shared value is copied into the frame here, so the uniforms, the overlays and the
    // readout of one pass agree with each other even if the audio thread writes in between.
    f.host = cymatics::field_host_values(shared.params);
    cymatics::SourceValues sources{};
    for (std::size_t i = 0; i < sources.size(); ++i) sources[i] = gpu.source_values[i].load(std::memory_order_relaxed);
    const modulation::ModMatrix& routes = state.engine.mod_matrix;
    f.mod = cymatics::field_modulation(routes, sources);
    const liquid_plateau::LiquidLabState lab = liquid_plateau::snapshot();
    f.stored = shared.params.visual_settings.read();
    bool look_moved = false;
    // frame_look reports through look_moved whether the look is in motion, which keeps the field
    // posting even in silence.
    f.look = cymatics::frame_look(f.stored, lab, routes, sources, look_moved);
    f.physical = cymatics::field_params(f.host, f.mod, lab, f.stored.max_sand_size_cm, f.stored.max_liquid_size_cm);
    for (std::size_t i = 0; i < f.partials.size(); ++i) {
        f.partials[i] = audio::dsp::unpack_partial(gpu.partials[i].load(std::memory_order_relaxed));
    }
    f.voices = gpu.voice_count.load(std::memory_order_relaxed);
    f.levels = {gpu.last_out_left.load(std::memory_order_relaxed), gpu.last_out_right.load(std::memory_order_relaxed)};
    f.sample_rate = gpu.sample_rate.load(std::memory_order_relaxed);
    // Takes the vessel's or the plate's code according to the substance in the physical
    // parameters, and the dial and the exciter follow it.
    f.shape = view_shape(f.physical.liquid, f.host.plate_shape, f.host.container_shape);
    f.theta = f.physical.bench_angle * PI / 180.0f;
    // A voice count of 0 is not yet silence: one partial above 1 Hz and above a level of 0.0001 is
    // enough. next_scope_point_count uses the same two thresholds.
    const bool sounding = f.voices > 0 || std::ranges::any_of(f.partials, [](const audio::dsp::Partial& p) {
                              return p.freq_hz > 1.0f && p.level > 1e-4f;
                          });
    f.moving = sounding || f.mod.is_active() || look_moved;
    return f;
}

// Only the newest block stays; the others go back to the audio thread.
void take_scope_blocks(ViewPanelState& view, audio::dsp::GpuData& gpu) {
    while (auto block = gpu.scope_ready.pop()) {
        // The block held so far is returned before its place is overwritten. With D held and A, B
        // and C ready, D, A and B go back and C stays. When nothing is ready, the held block
        // remains and is posted again.
        if (view.scope_block) gpu.scope_free.push(std::move(view.scope_block));
        view.scope_block = std::move(*block);
    }
}

void upload(Context& context, GuiState& state, const std::vector<std::uint8_t>& pixels) {
    // The size is fixed, so pixels has to hold a full LIVE_SIZE by LIVE_SIZE RGBA picture.
    ImageRgba image{renderer::LIVE_SIZE, renderer::LIVE_SIZE, pixels};
    const TextureOptions options{TextureFilter::Linear, TextureFilter::Linear, TextureWrap::ClampToEdge};
    // Reuses the existing texture while it can; a first picture or a failed replace allocates a
    // new one.
    if (!state.view_texture || !context.textures().replace(state.view_texture, image, options)) {
        state.view_texture = context.textures().alloc("cymatic_view", image, options);
    }
}

// A photo was handed on: the next waiting click, if any, asks for the next.
bool take_waiting_photo(GuiState& state) {
    // The result becomes the new value of photo_requested. After three quick clicks one request is
    // active and two wait, so this gives true, true and then false as the photos are handed on.
    if (state.photos_waiting == 0) return false;
    --state.photos_waiting;
    return true;
}

// The hooks that run on a pass with a new picture.
void capture_hooks(ViewPass& pass, const renderer::LiveFrame& frame) {
    // Works through the photo, the recording and the thumbnail in turn, all from the one frame.
    // Since it runs only with a new picture, render_center_panel keeps posting for as long as one
    // of these requests is open.
    GuiState& state = pass.state;
    ViewCaptures& captures = pass.shared.captures;
    const std::vector<std::uint8_t>& live = *frame.pixels;
    // A delayed photo turns into an ordinary request once its time has come and can be served by
    // this very frame. Until then repaints are asked for, as an idle panel would not reach that
    // time by itself.
    if (state.photo_at) {
        if (pass.now >= *state.photo_at) {
            state.photo_at.reset();
            state.photo_requested = true;
        } else {
            pass.context.request_repaint();
        }
    }
    if (state.photo_requested) {
        const std::uint32_t n = state.prefs.photo_size;
        // Up to the live size the picture is saved as it stands, at LIVE_SIZE; a larger photo goes
        // to the worker.
        if (n <= renderer::LIVE_SIZE) {
            state.photo_requested = take_waiting_photo(state);
            captures.save_snapshot_png(live, renderer::LIVE_SIZE, renderer::LIVE_SIZE);
        } else if (frame.inputs->world == 1 || frame.capture_done) {
            // The scope can go to the worker at once, while the plate waits for a frame whose
            // capture is done. The pixels, inputs and simulation state are taken from that same
            // frame, so the large photo matches the picture it came from.
            state.photo_requested = take_waiting_photo(state);
            pass.view.photo_capture_posted = false;
            PhotoRequest request;
            request.live = frame.pixels;
            request.photo_size = n;
            request.inputs = frame.inputs;
            if (frame.inputs->world == 1) {
                request.frames = 45;
            } else {
                request.sim_state = frame.sim_state;
                request.frames = frame.sim_state ? 1 : 240;
            }
            captures.start_photo_worker(std::move(request));
        }
        // Otherwise the next post asks the thread for the simulation.
    }
    if (const auto since = captures.recording_since(state)) {
        pass.context.request_repaint();
        // The picture belongs to the pass that posted its inputs, a pass or
        // more ago: it goes at that pass's take time, and one posted before
        // the start is not in the take.
        const renderer::LivePost* in = frame.inputs.get();
        // A value of -1 marks a picture that is not part of the take, either because it has no
        // inputs or because they were posted before the recording began.
        const double t = in && in->time_s >= *since ? in->take_s : -1.0;
        if (t >= 0.0) {
            captures.push_frame(state, frame, t);
            // The frame at the limit is pushed before the stop and so belongs to the take. The
            // limit is cleared first: left set, it would start another recording below once this
            // one had ended.
            if (state.record_stop_after && static_cast<double>(*state.record_stop_after) <= t) {
                state.record_stop_after.reset();
                captures.stop_recording(state);
            }
        }
    } else if (state.record_stop_after) {
        // A limit set while nothing records asks for a timed take. It stays set here, and the
        // branch above uses it to end the take.
        captures.start_recording(state, pass.now);
    }
    // Dropping the cached entry makes the next lookup miss, so an old thumbnail is not shown for
    // that preset.
    if (auto embedded = state.mailboxes->thumb_embedded.take()) state.thumb_cache.erase(*embedded);
    // The exchange empties the slot, so one queued path is saved once and later frames leave the
    // file alone.
    if (auto path = std::exchange(pass.view.thumb_pending, std::nullopt)) {
        save_preset_thumb(state, live, std::move(*path), renderer::LIVE_SIZE);
    }
}

// --- Canvas gestures -------------------------------------------------------

void plate_gestures(ViewPass& pass, const Response& canvas) {
    // Turns the plate by the angle the pointer sweeps round the centre of the canvas. The host
    // sees one gesture per drag, with the begin and end calls kept in pairs by a flag that lives
    // across passes.
    framework::Param& rotation = pass.shared.params.plate_rotation;
    framework::ParamSetter& setter = pass.shared.setter;
    if (canvas.hovered) pass.context.set_cursor(canvas.dragged ? CursorIcon::Grabbing : CursorIcon::Grab);
    // A double-click is a gesture of its own, so its press opens no drag.
    // The drag's gesture opens with its first real turn: a plain click or a
    // pointer at rest tells the host nothing.
    Memory& memory = pass.context.memory();
    // open says that a gesture has begun and still owes its end; turning says that this press may
    // turn the plate. They differ between the press and the first real movement.
    bool& open = memory.get_or_insert<bool>(make_id("view_rotation_gesture"), false);
    bool& turning = memory.get_or_insert<bool>(make_id("view_rotation_drag"), false);
    if (canvas.double_clicked) {
        turning = false;
        // An open drag gesture is closed before the reset starts its own, so the two never nest.
        if (std::exchange(open, false)) setter.end_set_parameter(rotation);
        setter.set_with_gesture(rotation, rotation.range().normalize(0.0f));
    } else if (canvas.drag_started) {
        turning = true;
    }
    if (canvas.dragged && turning) {
        if (const auto q = pointer()) {
            const ImVec2 centre = canvas.rect.center();
            const ImVec2 c = *q - centre;
            // The previous pointer is rebuilt from this pass's mouse movement, so no position
            // needs to be remembered between passes.
            const ImVec2 p = c - ImGui::GetIO().MouseDelta;
            if (const auto d = rotation_drag_step(c, p)) {
                // Wrapping lets the plate turn past a full circle: 350 degrees plus a step of 15
                // gives 5.
                const float next = rotation.range().normalize(wrap_rotation(rotation.plain(), *d));
                if (next != rotation.normalized()) {
                    if (!std::exchange(open, true)) setter.begin_set_parameter(rotation);
                    setter.set_parameter_normalized(rotation, next);
                }
            }
        }
    }
    if (canvas.drag_stopped) {
        turning = false;
        // A press that never turned the plate has opened nothing, so there is nothing to end.
        if (std::exchange(open, false)) setter.end_set_parameter(rotation);
    }
}

void scope_gestures(ViewPass& pass, const Response& canvas) {
    Camera cam = camera_of(pass.state);
    const ImGuiIO& io = ImGui::GetIO();
    // 100 points of drag turn the camera by 1 radian on either axis.
    if (canvas.dragged) {
        cam.yaw += 0.01f * io.MouseDelta.x;
        cam.pitch += 0.01f * io.MouseDelta.y;
    }
    if (canvas.hovered && !canvas.dragged) {
        // ImGui counts the wheel in steps, while camera_wheel expects points.
        const ImVec2 scroll{io.MouseWheelH * POINTS_PER_WHEEL_STEP, io.MouseWheel * POINTS_PER_WHEEL_STEP};
        const Modifiers& m = pass.context.modifiers();
        // No pinch reaches this toolkit: its zoom factor is always 1.
        if (scroll.x != 0.0f || scroll.y != 0.0f) camera_wheel(cam, scroll, 1.0f, m.command || m.ctrl || m.alt);
    }
    // Comes after the drag and the wheel so that the reset wins over any movement in the same
    // pass.
    if (canvas.double_clicked) cam = Camera{};
    // Neither the drag nor the wheel limits the pitch, so it has to be clamped before the camera
    // is stored.
    camera_clamp(cam);
    store_camera(pass.state, cam);
}

// --- Ornaments, ruler, exciter, buttons, readout ---------------------------

void dark_pool(Painter& p, const Rect& image) {
    // Seven concentric discs with premultiplied colours stand in for a gradient. The centre lies
    // under all of them, with alphas from 16 down to 2, while the rim at 0.43 of the width gets
    // the last one alone.
    struct Ring {
        float factor;
        std::uint8_t r, g, b, a;
    };
    static constexpr Ring RINGS[] = {{0.10f, 5, 4, 2, 16}, {0.155f, 4, 3, 1, 13}, {0.21f, 3, 2, 1, 11},
                                     {0.265f, 3, 2, 1, 9}, {0.32f, 2, 1, 0, 7},   {0.375f, 1, 1, 0, 5},
                                     {0.43f, 0, 0, 0, 2}};
    for (const Ring& ring : RINGS) {
        p.circle_filled(image.center(), image.width() * ring.factor,
                        Color32::from_rgba_premultiplied(ring.r, ring.g, ring.b, ring.a));
    }
}

// Layers several readings over one frequency axis: resonances as ticks, excited modes as glowing
// lines, the sound's partials as dots, and the pinned frequency as a ring. The hovered mode comes
// last, on top of them, and a click there pins the selected oscillator.
void draw_ruler(ViewPass& pass, Painter& p, const ViewGeometry& g, const FieldFrame& f,
                const cymatics::FieldUniforms& block) {
    const auto& pal = gui_theme::palette();
    const auto rect = ruler_rect(g.image, g.panel, pass.compact, g.border);
    if (!rect) return;
    // An unknown plate code is replaced by 0 before narrowing, the same rule view_shape follows.
    const std::vector<RulerMode> modes = ruler_modes(f.physical, f.host.plate_shape < 5 ? static_cast<std::uint8_t>(f.host.plate_shape) : 0);
    // The axis and the idle text read the first mode, so an empty list has to leave here.
    if (modes.empty()) return;
    const float top = rect->min.y;
    const float bottom = rect->max.y;
    const RulerAxis axis = ruler_axis(modes.front().f, rect->min.x, rect->max.x);
    const float t = static_cast<float>(pass.now);
    p.rect_filled(*rect, 3.0f, Color32::from_black_alpha(170));
    p.rect_stroke(*rect, 3.0f, {1.0f, pal.gold.linear_multiply(0.28f)});
    p.line_segment({rect->min.x, bottom - 3.0f}, {rect->max.x, bottom - 3.0f}, {1.0f, pal.gold.linear_multiply(0.5f)});

    const Response r = interact_rect(pass.context, make_id("view_modal_ruler"), *rect);
    const float tall = std::max(bottom - top - 9.0f, 2.0f);
    for (const std::size_t i : ruler_ticks(modes, axis)) {
        const RulerMode& m = modes[i];
        const float x = axis.x(m.f);
        const float order = static_cast<float>(m.n + m.m);
        // Higher orders are drawn fainter and shorter. With the strip's 26 points, tall is 17:
        // order 1 gets an alpha of 0.70 and 12.6 points, order 10 gets 0.27 and 3.8. From order 14
        // on the alpha rests at its floor of 0.22.
        const float alpha = std::clamp(0.85f / (1.0f + 0.22f * order), 0.22f, 0.95f);
        p.line_segment({x, bottom - 3.0f}, {x, bottom - 3.0f - tall / (0.35f * order + 1.0f)},
                       {1.0f, pal.gold.linear_multiply(alpha)});
    }
    // The modes the field excites now glow.
    const std::uint32_t n_slots = std::min<std::uint32_t>(block.num_modes, cymatics::MAX_FIELD_MODES);
    float a_max = 0.0f;
    for (std::uint32_t i = 0; i < n_slots; ++i) a_max = std::max(a_max, block.mode_a[i].z);
    const float y_top = (bottom - 3.0f) - std::max(bottom - top - 8.0f, 3.0f);
    // Strengths are shown relative to the strongest mode. With next to nothing excited, the
    // division would blow noise up to full glow.
    if (a_max > 1e-6f) {
        // Swings between 0.5 and 1 about every 2.6 seconds, which is why the branch asks for a
        // repaint at its end.
        const float pulse = 0.75f + 0.25f * std::sin(2.4f * t);
        for (std::uint32_t i = 0; i < n_slots; ++i) {
            const auto freq = cymatics::uniform_mode_frequency(f.physical, block.mode_b[i].x, block.mode_a[i].x,
                                                                block.mode_a[i].y);
            // A slot without a frequency, or with one off the axis, is skipped; x() would
            // otherwise pin it to an end of the strip as a false mark.
            if (!freq || !axis.shows(*freq)) continue;
            const float a = std::clamp(block.mode_a[i].z / a_max, 0.0f, 1.0f);
            const Color32 c = pal.gold_bright.linear_multiply((0.65f * a + 0.25f) * pulse);
            const float x = axis.x(*freq);
            p.line_segment({x, bottom - 3.0f}, {x, y_top}, {2.2f, c});
            p.circle_filled({x, y_top}, 2.4f * a + 1.6f, c);
        }
        pass.context.request_repaint();
    }
    for (const audio::dsp::Partial& partial : f.partials) {
        // A partial has to be ten times louder to appear here than to count as sounding in
        // read_field, so the last of a fading note loses its dot first.
        if (!axis.shows(partial.freq_hz) || partial.level <= 0.001f) continue;
        const float w = std::min(partial.level, 1.0f);
        // The loudness scales brightness from 0.45 up to 1, so a quiet partial stays visible.
        const float k = 0.55f * w + 0.45f;
        const float x = axis.x(partial.freq_hz);
        p.line_segment({x, bottom - 3.0f}, {x, top + 6.0f}, {1.0f, pal.cyan.linear_multiply(k * 0.5f)});
        p.circle_filled({x, top + 6.0f}, 2.0f * w + 1.6f, pal.cyan.linear_multiply(k));
    }
    // Limits the selection to index 3 before it is used on the quick settings.
    const std::size_t osc = std::min<std::size_t>(pass.state.selected_osc, 3);
    if (const auto pin = pass.state.engine.quick[osc].frequency_override) {
        const auto pf = static_cast<float>(*pin);
        if (axis.shows(pf)) p.circle_stroke({axis.x(pf), y_top}, 3.6f, {1.2f, pal.orange});
    }
    std::optional<std::size_t> lit;
    if (r.hovered) {
        if (const auto q = pointer()) {
            const auto nearest = ruler_nearest(modes, axis, q->x);
            // Beyond 9 points no mode is lit, and a click on the strip then does nothing.
            if (nearest && nearest->second < 9.0f) lit = nearest->first;
        }
        pass.context.request_repaint();
    }
    const FontId font{7.5f, PROPORTIONAL};
    if (lit) {
        const RulerMode& m = modes[*lit];
        const float x = axis.x(m.f);
        pass.context.set_cursor(CursorIcon::PointingHand);
        p.line_segment({x, top + 2.0f}, {x, bottom - 3.0f}, {1.6f, pal.yellow});
        p.text({std::clamp(x, rect->min.x + 90.0f, rect->max.x - 90.0f), top + 1.0f}, Align2{0.5f, 0.0f},
               ruler_hover_text(m, osc), font, pal.yellow);
        if (r.clicked) {
            const bool release = pass.context.modifiers().alt;
            // Alt sends an empty override, which releases the pin; a plain click sends the mode's
            // frequency.
            const std::optional<double> value = release ? std::nullopt : std::optional<double>(m.f);
            const bool fixed_mode = pass.shared.params.fixed_mode.is_on();
            const bool meta_mode = pass.shared.params.meta_mode.is_on();
            pass.state.modify(osc, OscParam{OscParam::FrequencyOverride{value}}, pass.shared.ring, fixed_mode,
                              meta_mode);
            // In KEYS the quick set sounds a pin only on a locked oscillator:
            // the click locks it so the mode is heard, Alt-click unlocks it.
            // FIXED mode and a key's own set sound the pin as it is.
            if (!fixed_mode && !meta_mode) {
                pass.state.modify(osc, OscParam{OscParam::Fixed{!release}}, pass.shared.ring, fixed_mode, meta_mode);
            }
        }
    } else {
        p.text({rect->min.x + 3.0f, top + 1.0f}, Align2::LEFT_TOP(), ruler_idle_text(modes.front().f), font,
               pal.ink_dim.linear_multiply(0.8f));
    }
}

// Draws the puck on the plate as it is seen and turns its drag into two parameters. The position
// shown includes modulation, so a drag has to take the offsets out again before it stores
// anything.
void draw_exciter(ViewPass& pass, Painter& p, const ViewGeometry& g, const FieldFrame& f) {
    const float focus = f.physical.exciter_focus;
    if (pass.state.view_lissajous || focus <= 0.001f) return;
    // The angle here is that of the picture on screen, so the puck stays on its spot of the plate
    // while a turn is still being rendered.
    const ImVec2 at = exciter_to_screen({f.physical.exciter_x, f.physical.exciter_y}, f.shape, f.theta, g.picture);
    // The area that takes the pointer is a fixed 21.6 points square, whatever the size of the
    // drawn ring.
    const Response r = interact_rect(pass.context, make_id("excite_puck"),
                                     Rect{{at.x - 10.8f, at.y - 10.8f}, {at.x + 10.8f, at.y + 10.8f}});
    framework::Param& px = pass.shared.params.excite_x;
    framework::Param& py = pass.shared.params.excite_y;
    framework::ParamSetter& setter = pass.shared.setter;
    if (r.hovered) pass.context.set_cursor(r.dragged ? CursorIcon::Grabbing : CursorIcon::Grab);
    bool& open = pass.context.memory().get_or_insert<bool>(make_id("excite_puck_gesture"), false);
    if (r.double_clicked) {
        // A gesture left open on both parameters is ended before the two resets open their own.
        if (std::exchange(open, false)) {
            setter.end_set_parameter(px);
            setter.end_set_parameter(py);
        }
        setter.set_with_gesture(px, px.range().normalize(0.0f));
        setter.set_with_gesture(py, py.range().normalize(0.0f));
    } else if (r.drag_started) {
        // Both gestures open at the press, before any movement, and have to be ended together.
        setter.begin_set_parameter(px);
        setter.begin_set_parameter(py);
        open = true;
    }
    // open is also needed because a double-click keeps the button held without having begun a
    // gesture; the puck then stays at its reset position.
    if (r.dragged && open) {
        if (const auto q = pointer()) {
            const ImVec2 w = exciter_from_screen(*q, f.shape, f.theta, g.picture);
            // Subtracting the modulation puts the modulated point, not the stored one, under the
            // pointer, as far as the parameter's range allows.
            const ImVec2 v = exciter_stored(w, {f.mod.exciter_x, f.mod.exciter_y});
            setter.set_parameter_normalized(px, px.range().normalize(v.x));
            setter.set_parameter_normalized(py, py.range().normalize(v.y));
        }
    }
    // The order of the test matters: the flag is cleared only when the drag has stopped, so it
    // survives the passes in between.
    if (r.drag_stopped && std::exchange(open, false)) {
        setter.end_set_parameter(px);
        setter.end_set_parameter(py);
    }
    const bool active = r.hovered || r.dragged;
    const Color32 c = gui_theme::palette().gold_bright.linear_multiply(active ? 1.0f : 0.75f);
    // From 9 points at no focus to 12 at full focus, plus 1.5 while touched.
    const float radius = 9.0f + 3.0f * focus + (active ? 1.5f : 0.0f);
    p.circle_stroke(at, radius, {1.3f, c});
    p.circle_filled(at, 2.6f, c);
    for (int k = 0; k < 4; ++k) {
        // The four marks start from the plate's angle, so they turn with it.
        const float a = f.theta + static_cast<float>(k) * PI * 0.5f;
        const ImVec2 dir{std::cos(a), std::sin(a)};
        p.line_segment(at + dir * (radius + 1.5f), at + dir * (radius + 5.0f), {1.0f, c.linear_multiply(0.7f)});
    }
}

// One canvas button: its look and its response.
struct CanvasButton {
    Response response;
    Color32 icon;
};

// Takes the input first, so the look follows this pass's hover, then paints the backing and the
// frame. The icon is left to the caller, which gets the colour already faded by t.
CanvasButton canvas_button(Context& context, ImGuiID id, const Rect& rect, float t, float rounding, const char* hover) {
    const auto& pal = gui_theme::palette();
    CanvasButton b;
    b.response = interact_rect(context, id, rect);
    const bool lit = b.response.hovered || b.response.dragged;
    Painter p = Painter::current(context);
    p.rect_filled(rect, rounding, pal.bg_panel.gamma_multiply((lit ? 0.95f : 0.7f) * t));
    b.icon = (lit ? pal.gold : pal.ink_dim).gamma_multiply(t);
    p.rect_stroke(rect, rounding, {1.0f, b.icon});
    hover_text(context, b.response, hover);
    return b;
}

Rect button_at(float x, float y) { return Rect::from_min_size({x, y}, {26.0f, 24.0f}); }

// Edits a copy of the camera through the roll strip and the five buttons, then stores it once at
// the end. This pass's post has already gone out by then.
void draw_scope_buttons(ViewPass& pass, const ViewGeometry& g, float t) {
    const auto& pal = gui_theme::palette();
    Camera cam = camera_of(pass.state);
    Painter p = Painter::current(pass.context);
    const ImGuiIO& io = ImGui::GetIO();
    // The roll strip first, then the navigation column.
    const float y1 = g.panel.max.y - (pass.compact ? 64.0f : 8.0f);
    const float x0 = g.image.min.x + 16.0f;
    const float x1 = g.image.max.x - 16.0f;
    const float ym = y1 - 7.0f;
    const Response strip = interact_rect(pass.context, make_id("view_roll_strip"), Rect{{x0, y1 - 14.0f}, {x1, y1}});
    if ((strip.dragged || strip.clicked) && pointer()) {
        // Maps the strip from one end to the other onto -PI to PI: the middle is 0 and a quarter
        // of the way is -PI / 2. The image's minimum width leaves at least 188 points to divide
        // by.
        cam.roll = (std::clamp((pointer()->x - x0) / (x1 - x0), 0.0f, 1.0f) * 2.0f - 1.0f) * PI;
    }
    // Tested after the drag, because the click that completes a double-click also sets the roll
    // from the pointer.
    if (strip.double_clicked) cam.roll = 0.0f;
    const bool strip_lit = strip.hovered || strip.dragged;
    const Color32 sc = strip_lit ? pal.gold : pal.ink_dim;
    p.line_segment({x0, ym}, {x1, ym}, {2.0f, sc.gamma_multiply(0.5f * t)});
    p.line_segment({(x0 + x1) * 0.5f, ym - 4.0f}, {(x0 + x1) * 0.5f, ym + 4.0f}, {1.0f, sc.gamma_multiply(0.6f * t)});
    // The inverse of the drag's mapping, so the knob sits under the pointer that moved it.
    const float knob = x0 + (x1 - x0) * (std::clamp(cam.roll / PI, -1.0f, 1.0f) * 0.5f + 0.5f);
    p.circle_filled({knob, ym}, strip_lit ? 5.0f : 4.0f, sc.gamma_multiply(t));
    hover_text(pass.context, strip, "Roll around Z \u2014 double-click to reset");

    // The index ties four things together: this text, the button's place, its icon and its case
    // below. Reordering one of them means reordering all.
    static constexpr const char* HOVERS[5] = {
        "Zoom in (or Ctrl + scroll on the canvas)", "Zoom out (or Ctrl + scroll on the canvas)",
        "Drag here to orbit (or drag the canvas / two-finger scroll)", "Take a snapshot of the pattern",
        "Reset the view (or double-click the canvas)"};
    for (int i = 0; i < 5; ++i) {
        const Rect rect = button_at(g.panel.max.x - 36.0f, g.panel.min.y + 10.0f + 29.0f * static_cast<float>(i));
        const CanvasButton b = canvas_button(pass.context, id_with(make_id("liss_nav"), i), rect, t, 5.0f, HOVERS[i]);
        draw_nav_icon(p, rect, static_cast<std::uint8_t>(i), b.icon);
        const Response& r = b.response;
        switch (i) {
            case 0:
                if (r.clicked) cam.zoom = std::clamp(cam.zoom * 1.25f, VIEW_ZOOM_MIN, VIEW_ZOOM_MAX);
                break;
            case 1:
                if (r.clicked) cam.zoom = std::clamp(cam.zoom / 1.25f, VIEW_ZOOM_MIN, VIEW_ZOOM_MAX);
                break;
            case 2:
                if (r.dragged) {
                    // Twice the speed of a drag on the canvas, as the button is a small place to
                    // start from.
                    cam.yaw += 0.02f * io.MouseDelta.x;
                    cam.pitch = std::clamp(cam.pitch + 0.02f * io.MouseDelta.y, -VIEW_PITCH_LIMIT, VIEW_PITCH_LIMIT);
                }
                // Tells a tap from the end of a drag: a pointer that stayed within 1 point adds a
                // turn of about 20 degrees, while an orbit does not jump when released.
                if (r.clicked && io.MouseDragMaxDistanceSqr[0] < 1.0f) cam.yaw += 0.35f;
                break;
            case 3:
                if (r.clicked) request_photo(pass.state);
                break;
            default:
                if (r.clicked) cam = Camera{};
                break;
        }
    }
    // The new values reach the renderer on the next pass, where the changed camera no longer
    // matches the last key and starts the posts again.
    store_camera(pass.state, cam);
}

void draw_ruler_icon(Painter& p, const Rect& r, Color32 c) {
    const float base = r.max.y - 7.0f;
    p.line_segment({r.min.x + 5.0f, base}, {r.max.x - 5.0f, base}, {1.0f, c});
    // Each pair is a tick's distance from the left edge and its height.
    static constexpr std::array<std::pair<float, float>, 4> TICKS{{{6.5f, 9.0f}, {10.9f, 5.0f}, {15.3f, 7.0f}, {19.7f, 4.0f}}};
    for (const auto& [dx, h] : TICKS) p.line_segment({r.min.x + dx, base}, {r.min.x + dx, base - h}, {1.0f, c});
}

// Sand gets the scatter and ruler buttons; compact mode adds recording and snapshot for sand and
// liquid alike. A liquid in the full layout would get nothing, and the caller skips the call.
void draw_plate_buttons(ViewPass& pass, const ViewGeometry& g, float t) {
    const auto& pal = gui_theme::palette();
    Painter p = Painter::current(pass.context);
    const bool sand = !pass.liquid;
    if (sand) {
        const Rect scatter = button_at(g.panel.max.x - 38.0f, g.panel.min.y + 10.0f);
        const CanvasButton b = canvas_button(pass.context, make_id("view_scatter_sand"), scatter, t, 4.0f,
                                             "Scatter fresh sand on the plate \u2014 like between experiments on a real Chladni plate.");
        draw_nav_icon(p, scatter, 8, b.icon);
        // Leaves a flag that the next pass's post takes and clears, so one click scatters once.
        if (b.response.clicked) pass.view.scatter_requested = true;

        // Left of the border's top-right rosette, not on it.
        const float ruler_x =
            g.border ? std::min(g.panel.max.x - 70.0f, border_rosettes(*g.border)[1].min.x - 4.0f - 26.0f)
                     : g.panel.max.x - 70.0f;
        const Rect ruler = button_at(ruler_x, g.panel.min.y + 10.0f);
        const Response r = interact_rect(pass.context, make_id("view_ruler_switch"), ruler);
        const bool on = pass.shared.params.visual_settings.with_read([](const auto& v) { return v.show_geometry; });
        Color32 icon = pal.ink_dim;
        float b_fill = 0.7f;
        if (on) {
            icon = pal.gold;
            b_fill = 0.95f;
        } else if (r.hovered) {
            icon = pal.gold.linear_multiply(0.8f);
            b_fill = 0.95f;
        }
        icon = icon.gamma_multiply(t);
        p.rect_filled(ruler, 4.0f, pal.bg_panel.gamma_multiply(b_fill * t));
        p.rect_stroke(ruler, 4.0f, {1.0f, icon});
        draw_ruler_icon(p, ruler, icon);
        hover_text(pass.context, r,
                   "ACTIVE GEOMETRY \u2014 the plate's modal ruler: gold ticks are its resonances, glowing ones are "
                   "being excited right now, teal dots are your sound's partials. Click a tick to tune the oscillator "
                   "to that mode (crisp figure guaranteed).");
        // Writes the opposite of what was read above. The ruler itself follows on the next pass,
        // since this one took its settings earlier.
        if (r.clicked) pass.shared.params.visual_settings.with_write([&](auto& v) { v.show_geometry = !on; });
    }
    if (!pass.compact) return;
    // Sand's buttons fill two slots of 32 points, so recording starts 102 points from the right
    // edge there and 38 points from it for a liquid.
    const float k = sand ? 2.0f : 0.0f;
    const Rect rec = button_at(g.panel.max.x - 38.0f - 32.0f * k, g.panel.min.y + 10.0f);
    const bool recording = pass.shared.captures.recording_since(pass.state).has_value();
    if (!recording) {
        const CanvasButton b = canvas_button(pass.context, make_id("view_compact_rec"), rec, t, 4.0f,
                                             "REC \u2014 records plate video + audio (MP4)");
        p.circle_stroke(rec.center(), 4.0f, {1.4f, b.icon});
        if (b.response.clicked) toggle_recording(pass);
    } else {
        // Uses the same id as the idle button, so it remains one widget when its look changes.
        const Response r = interact_rect(pass.context, make_id("view_compact_rec"), rec);
        const Color32 red = pal.red.gamma_multiply(t);
        p.rect_filled(rec, 4.0f, pal.bg_panel.gamma_multiply(0.95f * t));
        p.rect_stroke(rec, 4.0f, {1.0f, red});
        p.circle_filled(rec.center(), 4.0f, red);
        hover_text(pass.context, r, "STOP \u2014 finishes the video (MP4 in the Snapshots folder)");
        if (r.clicked) toggle_recording(pass);
    }
    const Rect snap = rec.translate({-32.0f, 0.0f});
    const CanvasButton b = canvas_button(pass.context, make_id("view_compact_snapshot"), snap, t, 4.0f,
                                         "SNAPSHOT \u2014 saves the pattern as a PNG in the Snapshots folder");
    draw_nav_icon(p, snap, 3, b.icon);
    if (b.response.clicked) request_photo(pass.state);
}

// Larger than the drawers' summaries and on a darker backing: at their
// 9.5 points, in the dim ink on half a veil, it read 2.4:1.
constexpr FontId READOUT_FONT{11.0f, PROPORTIONAL};
constexpr float READOUT_BACKING = 0.85f;

// `inset`: how far the readout keeps in from the picture's corner.
void draw_readout(ViewPass& pass, Painter& p, const ViewGeometry& g, const FieldFrame& f, float inset) {
    // Updates the held levels as it draws, so they decay with the passes that show the readout and
    // stand still while it is hidden.
    const auto& pal = gui_theme::palette();
    auto& hold = pass.view.level_hold;
    hold[0] = level_hold_step(hold[0], f.levels[0]);
    hold[1] = level_hold_step(hold[1], f.levels[1]);
    const std::string line1 = readout_voices(f.voices);
    const std::string line2 = readout_levels(hold[0], hold[1]);
    // The summaries' family: the monospace family's built-in face dots its
    // zero, and "0.00" read as "8.88".
    const FontId font = READOUT_FONT;
    const ImVec2 s1 = pass.context.fonts().text_size(font, line1);
    const ImVec2 s2 = pass.context.fonts().text_size(font, line2);
    const ImVec2 at{g.picture.min.x + 8.0f + inset, g.picture.min.y + 6.0f + inset};
    // The backing is as wide as the longer line plus 4 points on either side.
    p.rect_filled(Rect::from_min_size({at.x - 4.0f, at.y - 2.0f}, {std::max(s1.x, s2.x) + 8.0f, s1.y + s2.y + 4.0f}),
                  3.0f, pal.bg_deep.linear_multiply(READOUT_BACKING));
    p.text(at, Align2::LEFT_TOP(), line1, font, pal.ink);
    p.text({at.x, at.y + s1.y}, Align2::LEFT_TOP(), line2, font, pal.ink);
}

// Draws the dial with the same fit and angle as the exciter's mapping, so the two share one
// outline, and runs two timed effects on it: the opening reveal and the flash after a preset
// change.
void draw_dial(ViewPass& pass, Painter& p, const ViewGeometry& g, const FieldFrame& f, float intensity) {
    const float t = static_cast<float>(pass.now);
    const float fit = plate_fit(f.shape, f.theta);
    const ImVec2 c = g.picture.center();
    const float half = g.picture.width() * 0.5f;
    float reveal = 1.0f;
    if (pass.view.dial_reveal_start) {
        // Subtracts as doubles before narrowing, so a long-running clock keeps its fine steps. The
        // reveal takes 2.6 seconds: 1.3 seconds in, it stands at 0.5.
        const auto r = static_cast<float>((pass.now - *pass.view.dial_reveal_start) / 2.6);
        if (r < 0.9999999702f) {
            reveal = r;
            pass.context.request_repaint();
        }
    }
    gui_theme::golden_dial(p, f.shape, c.x, c.y, half, intensity, 0.75f, f.theta, fit, reveal);
    if (pass.state.preset_flash) {
        const auto e = static_cast<float>(pass.now - *pass.state.preset_flash);
        // A negative time means the clock started again after the flash was set; no dots are drawn
        // then.
        if (e < 1.35f && e >= 0.0f) {
            // One lap of the perimeter takes 1.3 seconds and the flash 1.35, so it runs slightly
            // past its start. The fade is slow at first: 0.75 is left at half time.
            const float a = e / 1.3f;
            const float fade = 1.0f - (e / 1.35f) * (e / 1.35f);
            for (int i = 0; i < 6; ++i) {
                float frac = a - 0.011f * static_cast<float>(i);
                // Keeps the trailing dots on the outline: at the start the second one is at -0.011
                // of a lap and wraps to 0.989.
                frac -= std::floor(frac);
                const ImVec2 at = gui_theme::dial_perimeter_point(f.shape, c.x, c.y, half, 0.75f, f.theta, fit, frac);
                p.circle_filled(at, 2.4f - 0.3f * static_cast<float>(i),
                                gui_theme::palette().gold_bright.linear_multiply((0.85f - 0.13f * static_cast<float>(i)) * fade));
            }
            pass.context.request_repaint();
        }
    }
    (void)t;
}

}  // namespace

bool ViewPostKey::operator==(const ViewPostKey& o) const {
    // Compares host byte for byte, so it has to stay plain data without pointers to follow. A
    // difference in any part starts the settling time again.
    return std::memcmp(&host, &o.host, sizeof host) == 0 && look == o.look && camera == o.camera &&
           lissajous == o.lissajous;
}

ViewCaptures& no_view_captures() {
    // One shared instance for the whole program; it holds no state, so sharing it has no effect.
    static NoCaptures none;
    return none;
}

ViewPanelState& view_panel_state(GuiState& state) {
    // Created on first use and kept by the GUI state, so the reference is good for as long as
    // view_live is not replaced.
    if (!state.view_live) state.view_live = std::make_shared<ViewPanelState>();
    return *state.view_live;
}

void request_photo(GuiState& state) {
    // Further clicks are counted rather than dropped; take_waiting_photo brings them up one at a
    // time.
    if (state.photo_requested) {
        ++state.photos_waiting;
    } else {
        state.photo_requested = true;
    }
}

void queue_preset_thumbnail(GuiState& state, const std::filesystem::path& path) {
    // There is a single slot: a second preset queued before the next new picture replaces the
    // first.
    if (state.prefs.preset_thumbnails) view_panel_state(state).thumb_pending = path;
}

// Runs one pass in a fixed order: gestures, field values and uniforms, the newest picture, the
// next post, and then the drawing from back to front. Widgets over the canvas come last, so what
// they change takes effect a pass later.
void render_center_panel(Context& context, const Rect& area, GuiState& state, const ViewShared& shared, bool compact) {
    context.make_current();
    ViewPanelState& view = view_panel_state(state);
    const auto& pal = gui_theme::palette();
    const bool liquid = shared.params.substance_type.index() == 1;
    // The time is read once here, so animations, posts and captures of the pass share one clock
    // value.
    ViewPass pass{context, state, shared, view, compact, liquid, context.time()};
    state.tour_targets[1] = TourTarget{true, area};

    // 1. Presentation.
    if (!compact) {
        gui_theme::panel_header(context, VIEW_TITLE, pal.gold);
        ImGui::Dummy({0.0f, 4.0f});
        render_view_header_and_drawers(pass);
        ImGui::Dummy({0.0f, 4.0f});
    } else {
        render_compact_overlay(pass);
    }

    // 2. Canvas.
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const Response canvas = canvas_interact(context, make_id("view_canvas"), {avail.x, view_canvas_height(avail.y)});
    const Rect panel = canvas.rect;
    view.canvas = panel;

    // 3. Canvas gestures, before the camera is built.
    if (state.view_lissajous) scope_gestures(pass, canvas);
    else plate_gestures(pass, canvas);
    // Clamped in both modes: plate_gestures leaves the camera alone, yet view_projection, which
    // divides by the zoom, runs for either.
    Camera cam = camera_of(state);
    camera_clamp(cam);
    store_camera(state, cam);

    // 4. Geometry.
    const bool cymatics = !state.view_lissajous;
    // g.border is set under exactly this condition, and the border is drawn further down under the
    // same one.
    const ViewGeometry g = view_geometry(panel, cymatics && state.tex_border, compact);

    // 5. Background and the ornaments under the image.
    Painter p = Painter::current(context);
    p.rect_filled(panel, 8.0f, pal.bg_deep);
    gui_theme::researcher_notes(p, panel, g.image.expand(16.0f), pass.now);

    // 6 to 9. The field.
    take_scope_blocks(view, shared.gpu);
    // The take's clock before the inputs: a note they miss sounds after it.
    const std::optional<double> take_before = shared.captures.take_time(state, pass.now);
    FieldFrame f = read_field(state, shared);
    cymatics::FieldUniforms block;
    // The counter advances with each pass, whether or not the pass ends in a post.
    cymatics::build_field_uniforms(block, f.partials, f.physical, f.look, view.frame_counter++,
                                   static_cast<float>(pass.now));
    if (f.physical.liquid) {
        const liquid_plateau::LiquidLabState lab = liquid_plateau::snapshot();
        liquid_next::apply_to_uniforms(block, f.physical.engine == cymatics::LiquidEngine::Figura, lab, f.physical);
        // view.held carries values from one pass to the next, so exactly one of the two finishing
        // steps runs.
        cymatics::finish_liquid_frame(block, view.held, state.prefs.bench_pulse);
    } else {
        cymatics::finish_plate_frame(block, f.physical, view.held, state.prefs.bench_pulse);
    }
    state.view_excitation = block.excitation;
    const float pulse = 0.5f + 0.5f * std::sin(1.1f * static_cast<float>(pass.now));
    // The slow pulse moves the glow between 80 and 100 percent, with the excitation capped at 1
    // first.
    const float intensity = std::min(block.excitation, 1.0f) * (0.8f + 0.2f * pulse);
    if (!cymatics) {
        gui_theme::instrument_bezel(p, g.image, intensity);
        dark_pool(p, g.image);
    }
    const bool ruler_on = cymatics && !liquid && f.stored.show_geometry;
    // The motto and the ruler want the same band under the image. It also needs more than 36
    // points there: a 600 x 500 panel leaves 16, so it stays away.
    if (!ruler_on && panel.max.y - g.image.max.y > 36.0f) gui_theme::engraved_motto(p, g.image.center().x, g.image.max.y + 25.0f);

    // 10. The newest picture from the thread.
    renderer::LiveRenderer& live = shared.renderer;
    if (auto frame = live.take_frame()) {
        view.shown_post = frame->post_id;
        view.shown_pixels = frame->pixels;
        // Cleared first, so a scope picture or one without inputs leaves the parameter's angle in
        // force.
        view.shown_theta.reset();
        if (frame->inputs && frame->inputs->world == 0) {
            // Recovers the angle this picture was rendered with from the sine and cosine in its
            // own uniforms.
            view.shown_theta = std::atan2(frame->inputs->uniforms.rot_sin, frame->inputs->uniforms.rot_cos);
        }
        capture_hooks(pass, *frame);
        upload(context, state, *frame->pixels);
    } else if (!state.view_texture && view.shown_pixels) {
        // A new window: the last picture again.
        upload(context, state, *view.shown_pixels);
    }

    // The picture lags its inputs by a pass or more. With the current angle, the dial and the puck
    // would run ahead of the plate during a turn. The uniforms were built earlier and keep the
    // current angle for the post.
    if (view.shown_theta) f.theta = *view.shown_theta;

    // 11 to 13. Camera, point count, and this pass's post while the field
    // moves or its inputs changed.
    view.scope_point_count = next_scope_point_count(view.scope_point_count, f.partials, f.sample_rate);
    // The excitation can outlast the sound, so the field keeps posting until it has died down as
    // well.
    const bool field_alive = f.moving || block.excitation > 1e-4f;
    ViewPostKey key{f.host, f.look, {cam.yaw, cam.pitch, cam.zoom, cam.roll}, state.view_lissajous};
    std::optional<ViewPostKey>& last_key = view.last_key;
    // These requests are served from a new picture in capture_hooks, so they force a post even
    // when the field has settled.
    const bool request_pending = view.scatter_requested || state.photo_requested || (state.photo_at.has_value()) ||
                                 view.thumb_pending.has_value() || state.record_stop_after.has_value() ||
                                 shared.captures.recording_since(state).has_value();
    // A new window may start its clock again: what settled stays settled.
    if (pass.now < view.moved_at) view.moved_at = pass.now - VIEW_SETTLE_S;
    // Posting goes on for VIEW_SETTLE_S after the last change, which gives the picture time to
    // come to rest before the panel stops asking for new ones.
    if (field_alive || !last_key || !(*last_key == key)) view.moved_at = pass.now;
    last_key = key;
    const bool settling = pass.now - view.moved_at < VIEW_SETTLE_S;
    if (settling || request_pending) {
        renderer::LivePost post;
        // Copies the points, since the block itself stays here for later passes until a newer one
        // arrives.
        if (view.scope_block) post.points.assign(view.scope_block->begin(), view.scope_block->end());
        post.view_projection = view_projection(cam.yaw, cam.pitch, cam.zoom, cam.roll);
        post.world = state.view_lissajous ? 1 : 0;
        post.count = scope_point_count_u32(view.scope_point_count);
        post.uniforms = block;
        post.settings = f.look;
        // Taken and cleared in one step, so the scatter travels with a single post.
        post.scatter = std::exchange(view.scatter_requested, false);
        // Matches the case in capture_hooks that waits for capture_done. Small photos and the
        // scope need no simulation state.
        post.capture_state = state.photo_requested && state.prefs.photo_size > renderer::LIVE_SIZE && post.world == 0;
        // capture_hooks compares this with the start of the recording when the picture comes back.
        post.time_s = pass.now;
        post.note_change_frame = f.note_change_frame;
        // The take's timeline pairs these inputs with this pass's time.
        // A take this pass started has its clock only now.
        if (const auto t = take_before ? take_before : shared.captures.take_time(state, pass.now)) {
            post.take_s = *t;
            shared.captures.record_post(state, post, *t);
        }
        view.last_post = live.post(std::move(post));
    }
    if (settling) context.request_repaint();
    // A frame in flight or waiting: one more pass takes it.
    else if (live.busy()) context.request_repaint_after(1.0 / 60.0);

    // 16. The image.
    if (cymatics && state.tex_border) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec4 clip = list->_ClipRectStack.back();
        // The border is larger than the panel and has to be cut to it. PushClipRect replaces the
        // current clip by default, so the intersection is worked out by hand; the matching pop
        // follows the image.
        list->PushClipRect({std::max(panel.min.x, clip.x), std::max(panel.min.y, clip.y)},
                           {std::min(panel.max.x, clip.z), std::min(panel.max.y, clip.w)});
        p.image(state.tex_border.id(), *g.border, Rect{{0, 0}, {1, 1}},
                compact ? Color32::from_rgba_premultiplied(150, 150, 150, 150) : Color32::WHITE());
        list->PopClipRect();
    }
    if (state.view_texture) {
        // The scope's picture takes 93 percent of the image square, while the plate's fills the
        // opening of its border.
        const Rect where = cymatics ? g.picture : Rect::from_center_size(g.image.center(), {0.93f * g.image.width(), 0.93f * g.image.width()});
        p.image(state.view_texture.id(), where, Rect{{0, 0}, {1, 1}}, Color32::WHITE());
    }
    // A renderer that could not start says why in place of its picture,
    // not only on the console.
    if (!state.view_texture) {
        const renderer::LiveFacts facts = live.facts();
        if (!facts.has_state && !facts.failure.empty()) {
            const FontId font{10.0f, PROPORTIONAL};
            ImFont* face = context.fonts().font(font);
            const std::string text = "The visual field could not start: " + facts.failure;
            const float width = std::max(g.image.width() * 0.7f, 120.0f);
            std::vector<std::string_view> lines;
            const char* begin = text.data();
            const char* const end = text.data() + text.size();
            while (begin < end && face != nullptr) {
                // The first argument is a scale relative to the size the face was built at, not a
                // size in points.
                const char* cut = face->CalcWordWrapPositionA(font.size / face->FontSize, begin, end, width);
                // When not even one character fits the width, the cut does not move; stepping on
                // by one byte keeps the loop from running for ever.
                if (cut == begin) cut = begin + 1;
                // The lines are views into text, which has to outlive the drawing below.
                lines.emplace_back(begin, static_cast<std::size_t>(cut - begin));
                begin = cut;
                while (begin < end && *begin == ' ') ++begin;
            }
            const float line_h = context.fonts().text_size(font, "Ag").y;
            // Half the block's height above the centre: three lines of 12 points start 18 points
            // up.
            float y = g.image.center().y - 0.5f * line_h * static_cast<float>(lines.size());
            for (const std::string_view line : lines) {
                p.text({g.image.center().x, y}, Align2{0.5f, 0.0f}, line, font, pal.orange);
                y += line_h;
            }
        }
    }
    // Drawn after the picture and so on top of its edges, unlike the plate's border, which lies
    // under its picture.
    if (!cymatics && state.tex_border_lissajous) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec4 clip = list->_ClipRectStack.back();
        list->PushClipRect({std::max(panel.min.x, clip.x), std::max(panel.min.y, clip.y)},
                           {std::min(panel.max.x, clip.z), std::min(panel.max.y, clip.w)});
        const float side = 1.45f * g.image.width();
        p.image(state.tex_border_lissajous.id(),
                Rect::from_center_size(g.image.center() + ImVec2{3.5f, 6.0f}, {side, side}), Rect{{0, 0}, {1, 1}},
                Color32::WHITE());
        list->PopClipRect();
    }

    // After the image: vignettes and dial, ruler, exciter, buttons, readout.
    if (!cymatics) {
        gui_theme::vignette(p, panel, 255, 0.66f, 0.4f, 0.31f);
        gui_theme::inner_shadow(p, g.image);
    } else {
        if (f.stored.show_dial) draw_dial(pass, p, g, f, intensity);
        gui_theme::vignette(p, panel, 210, 0.62f, 0.4f, 0.56f);
    }
    if (ruler_on) draw_ruler(pass, p, g, f, block);
    draw_exciter(pass, p, g, f);
    const auto q = pointer();
    const bool inside = q && panel.contains(*q);
    if (!cymatics) {
        // Buttons fade with the pointer's presence. Below 0.01 they are not submitted at all, so
        // invisible ones take no clicks from the canvas.
        const float t = context.animate_bool(make_id("view_nav_group"), inside, 0.18f);
        if (t > 0.01f) draw_scope_buttons(pass, g, t);
    } else if (!liquid || compact) {
        const float t = context.animate_bool(make_id("view_plate_group"), inside, 0.18f);
        if (t > 0.01f) draw_plate_buttons(pass, g, t);
    }
    // The scope's bezel rounds its window's corner inside the picture: the
    // readout keeps clear of it.
    const float readout_inset = !cymatics && state.tex_border_lissajous ? 10.0f : 0.0f;
    if (f.stored.show_readout) draw_readout(pass, p, g, f, readout_inset);
}

}  // namespace gui
