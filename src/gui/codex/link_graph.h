// The oscillator link graph of the right panel's first page: four nodes,
// the follow threads between them (a link belongs to its follower), the
// plucked-string springs, the medallions and the link popup. The pure
// rules are exposed for the tests; `render_node_graph` runs one frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "audio/state/command_ring.h"
#include "audio/state/osc_config.h"
#include "audio/state/tuning_table.h"
#include "gui/painter.h"

namespace gui {

class Context;
class GuiState;

inline constexpr float GRAPH_H = 238.0f;
inline constexpr float NODE_R = 23.0f;
inline constexpr float DROP_SNAP = 33.0f;
inline constexpr float PLUCK_HIT = 9.0f;
inline constexpr float POPUP_W = 196.0f;
inline constexpr double PULSE_S = 0.8;
inline constexpr float SPRING_K = 182.489f;
inline constexpr float SPRING_DAMP = 3.7824779f;
inline constexpr float WOBBLE_X_MAX = 20.0f;
inline constexpr float WOBBLE_V_MAX = 260.0f;

ImVec2 node_centre(const Rect& graph, std::size_t osc);

// A thread exists from follower i to a leader 0..3 other than i.
bool has_thread(const audio::state::OscSet& set, std::size_t follower);
// A node opens the popup when it has a leader 0..3 or splits binaurally.
bool node_clickable(const audio::state::OscConfig& config);
// Following leaders from `leader` comes back to `follower`.
bool link_makes_loop(const audio::state::OscSet& set, std::size_t follower, std::size_t leader);

// The bowed thread from the leader's rim (s = 0) to the follower's (s = 1).
struct ThreadCurve {
    std::array<ImVec2, 4> p;
    ImVec2 normal;
};
ThreadCurve thread_curve(ImVec2 follower, ImVec2 leader, ImVec2 graph_centre);
// The thread point at s with the spring's displacement `wobble`.
ImVec2 thread_point(const ThreadCurve& curve, float wobble, float s);

// One spring step: velocity first, then position; snaps to rest.
void step_wobble(std::pair<float, float>& wobble, float dt);
// The kick of a pluck at sin(pi s) = `e`, added to velocity `v`.
float pluck_velocity(float v, float e);
// The follower whose thread passes strictly within 9 points of `click`,
// with sin(pi s) of the nearest sample.
std::optional<std::pair<std::size_t, float>> pluck_hit(const audio::state::OscSet& set, const Rect& graph,
                                                       const std::array<std::pair<float, float>, 4>& wobble,
                                                       ImVec2 click);

// Edits, each through the single edit path.
void make_link(GuiState& state, std::size_t follower, std::size_t leader, audio::state::MetaTuningQueue& ring,
               bool fixed_mode, bool meta_mode, double now);
void unlink(GuiState& state, std::size_t follower, audio::state::MetaTuningQueue& ring, bool fixed_mode,
            bool meta_mode);
// A drag from `from` that stopped with the pointer at `pointer`: links to
// the first other node within 33 points unless that closes a loop.
// Returns true when a link was made.
bool drop_thread(GuiState& state, const Rect& graph, std::size_t from, std::optional<ImVec2> pointer,
                 audio::state::MetaTuningQueue& ring, bool fixed_mode, bool meta_mode, double now);

// Which fixed frequencies of a set sound, as the engine plays them: every
// one in FIXED mode and in a key's own (META) set, in the quick set only
// those of oscillators locked with `fixed`.
struct FreqScope {
    bool fixed_mode = false;
    bool own_set = false;
};

// Frequency shown for an oscillator at a key, and half its binaural split.
std::pair<double, double> effective_frequency(const audio::state::OscSet& set,
                                              const std::array<audio::state::TuningTable, 4>& tables,
                                              std::uint32_t key, std::size_t osc, FreqScope scope);
// The scope of the edit copy this frame: its own set when META edits a key
// that has one.
FreqScope edit_freq_scope(const GuiState& state, bool fixed_mode, bool meta_scope);

// Texts. `format_text` is printf into a short string.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* math_sign(follow_engine::MathOp op);
std::string frequency_text(double hz, double half);
std::string mode_text(const follow_engine::FollowConfig& follow);
std::string medallion_glyph(const follow_engine::FollowConfig& follow);
std::string node_hover_text(std::size_t osc, const follow_engine::FollowConfig& follow);
// The line list: one line per oscillator whose target is 0..3.
std::optional<std::string> link_line(std::size_t osc, const follow_engine::FollowConfig& follow,
                                     const std::string& freq);
const char* interval_name(std::uint32_t num, std::uint32_t den);
std::string ratio_label(std::uint32_t num, std::uint32_t den);

// The popup's top-left corner under its anchor, kept within the graph.
ImVec2 popup_position(ImVec2 anchor, const Rect& graph);

// One frame of the graph and the line list below it.
void render_node_graph(Context& context, GuiState& state, audio::state::MetaTuningQueue& ring, bool fixed_mode,
                       bool meta_mode);

}  // namespace gui
