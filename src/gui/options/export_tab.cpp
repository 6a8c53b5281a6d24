/*
 * Draws the export tab: photo and video sizes, frame rate, quality, the list of recorded takes
 * with their bounce and delete buttons, and shortcuts to the folders. It is redrawn each pass from
 * GuiState; a changed preference is written into state.prefs and handed to env.save at once. The
 * takes list is read from disk by a worker job, which leaves its result in a shared TakesScan for
 * take_rows to collect on a later pass. Deleting is a two-click affair kept in state.armed_delete,
 * and a delete raises the scan's generation so that an older listing cannot bring the row back.
 */
#include "gui/options/export_tab.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <system_error>

#include <imgui.h>
#include <imgui_internal.h>

#include "bounce/bounce_job.h"
#include "bounce/bounce_plan.h"
#include "gui/context.h"
#include "gui/library/preset_library.h"
#include "gui/widgets/buttons.h"
#include "gui/widgets/response.h"
#include "gui_theme/theme.h"
#include "lab_genesis/take_format.h"
#include "paths/paths.h"
#include "record/utf8.h"

namespace gui {

namespace fs = std::filesystem;

// Without adapter facts the default ExportGpu stands. The integrated warning needs both an adapter
// not known as discrete and a name without "Apple", so Apple's own GPUs get no slow-render note.
ExportGpu export_gpu(const std::optional<renderer::AdapterSummary>& facts) {
    if (!facts) return {};
    return {facts->max_texture_2d, facts->not_discrete && facts->name.find("Apple") == std::string::npos};
}

// The rate grows with the pixel count, scaled so that the quality factor is the Mbps at 1024 px:
// 2048 gives four times the factor, 512 a quarter of it. Sizes below 512 count as 512, and the
// result stays within 1.5 to 240.
std::string bitrate_estimate_text(std::uint8_t video_quality, std::uint32_t video_size) {
    const double s = std::max<double>(video_size, 512.0);
    const double mbps = std::min(std::max(::bounce::quality_factor(video_quality) * s * s / 1048576.0, 1.5), 240.0);
    char text[64];
    std::snprintf(text, sizeof text, "≈%.0f Mbps at %.0fpx", mbps, s);
    return text;
}

// The job publishes its pace in thousandths through an atomic, so 2500 reads as 2.5 times the
// video's length. Zero means nothing has been measured yet and gives nullopt, which lets the
// caller fall back on an earlier pace.
std::optional<GuiState::BouncePace> measured_pace(const ::bounce::BounceJob& job) {
    const std::uint32_t milli = job.shared->pace_milli.load(std::memory_order_relaxed);
    if (milli == 0) return std::nullopt;
    return GuiState::BouncePace{static_cast<double>(milli) / 1000.0,
                                job.shared->actual_size.load(std::memory_order_relaxed), job.fps};
}

std::string bounce_time_text(const std::optional<GuiState::BouncePace>& pace) {
    if (!pace) {
        return "Bounce time: not known yet on this machine \u2014 the first bounce measures it (its progress shows "
               "the time left).";
    }
    // Tenths below ten times the length, where they still tell apart.
    char times[32];
    // The limit is 9.95 and not 10 because of rounding: 9.94 prints as "9.9", while 9.97 with one
    // decimal would print as "10.0" and so prints as "10".
    std::snprintf(times, sizeof times, "%.*f", pace->times < 9.95 ? 1 : 0, pace->times);
    return "Bounce time: ~" + std::string(times) + "\u00D7 the video length, as this machine measured it (" +
           std::to_string(pace->size) + "\u00B2, " + std::to_string(pace->fps) + " fps).";
}

// Reads the number at the end of a take folder's name: "x_1700000000.take" gives 1700000000. Zero
// stands for no usable stamp: a name that isn't UTF-8, no digits, anything after the digits, or a
// value too large for 64 bits.
std::uint64_t take_stamp(const fs::path& folder) {
    std::string name = folder.filename().stem().string();
    if (!record::is_valid_utf8(name)) return 0;
    // Only what follows the last underscore counts; a name without one is taken whole. The suffix
    // loop below then handles a doubled ending: "a_170.take.take" has the stem "a_170.take" and
    // still gives 170.
    if (const auto cut = name.rfind('_'); cut != std::string::npos) name = name.substr(cut + 1);
    while (name.ends_with(".take")) name.resize(name.size() - 5);
    std::string_view digits = name;
    // std::from_chars accepts no leading plus sign, so one is dropped by hand. A second one makes
    // the parse fail and gives 0.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return 0;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first non-digit without an error, so the end pointer must be
    // compared too; otherwise "12ab" would pass as 12.
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

namespace {

// A description that can't be read, or that holds no duration, counts as 0 seconds, so the take
// keeps its row and can still be deleted.
double take_duration_of(const fs::path& folder, const std::atomic<bool>* stop) {
    // A description of a megabyte takes most of a second to parse: a hundred
    // of them would hold the list for minutes.
    const auto text = lab_genesis::read_file_text(folder / lab_genesis::TAKE_FILE, TAKE_ROW_MAX_BYTES, stop);
    if (!text) return 0.0;
    return lab_genesis::take_duration(*text).value_or(0.0);
}

// The error_code overloads turn a failed lookup into "not a take" instead of an exception. The
// extension is compared exactly, so ".TAKE" does not match.
bool is_take(const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_directory(ec)) return false;
    const fs::path& p = entry.path();
    const std::string extension = p.extension().string();
    if (extension != ".take") return false;
    // A folder or a pipe under the description's name is no take.
    return fs::is_regular_file(p / lab_genesis::TAKE_FILE, ec);
}

// Path order compared component by component, as the list wants it.
bool path_less(const fs::path& a, const fs::path& b) { return a.compare(b) < 0; }

}  // namespace

// Lists the takes directly inside `folder`, in descending path order. A folder that can't be
// opened gives an empty list. `stop` may be null; once it is set, the loop ends before the next
// entry and the rows gathered so far are returned.
std::vector<TakeRow> scan_takes(const fs::path& folder, std::uint64_t unix_now, const std::atomic<bool>* stop) {
    std::vector<TakeRow> rows;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return rows;
    for (const fs::directory_entry& entry : it) {
        if (stop && stop->load(std::memory_order_relaxed)) break;
        if (!is_take(entry)) continue;
        const std::uint64_t stamp = take_stamp(entry.path());
        // A stamp later than the clock counts as age 0; the plain unsigned subtraction would wrap
        // to an enormous age.
        const std::uint64_t age = unix_now > stamp ? unix_now - stamp : 0;
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.0f", take_duration_of(entry.path(), stop));
        rows.emplace_back(entry.path(), human_age(age) + " · " + seconds + " s");
    }
    // The arguments are swapped on purpose: that turns the ascending path_less into a descending
    // sort.
    std::ranges::stable_sort(rows, [](const TakeRow& a, const TakeRow& b) { return path_less(b.first, a.first); });
    return rows;
}

// Escape ends the arming at once; otherwise it lasts up to and including DELETE_ARMED_S seconds
// after the first click.
bool delete_arming_expired(double armed_at, double now, bool escape) { return escape || now - armed_at > DELETE_ARMED_S; }

namespace {

// Offered for photos and videos alike; size_row disables those above the GPU's texture limit.
constexpr std::array<std::uint32_t, 4> SIZES{512, 1024, 2048, 4096};

// ImGui treats the dummy as an item, so its usual item spacing is added to `points`.
void space(float points) { ImGui::Dummy({0.0f, points}); }

// The labels and the bit-rate hint beside the buttons: the full ink, as
// the dim ink's thin strokes at these sizes read at under 3:1.
constexpr float LABEL_SIZE = 11.0f;

// One line centred on the height of the buttons beside it.
void row_text(Context& context, std::string_view text, float size, Color32 colour) {
    const FontId font{size, PROPORTIONAL};
    // The position is read before the Dummy, which moves the cursor on. The Dummy only reserves
    // the room; the painter then draws at absolute coordinates and leaves the layout alone.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 extent = context.fonts().text_size(font, text);
    const float height = std::max(extent.y, ImGui::GetFrameHeight());
    ImGui::Dummy({extent.x, height});
    Painter::current(context).text({at.x, at.y + height * 0.5f}, Align2::LEFT_CENTER(), text, font, colour);
}

// A wrapped label in a column `width` wide, a point above the page's other
// small texts and in the full ink: the dim ink's thin 9-point strokes on the
// window's fill read at under 3:1.
void note(Context& context, std::string_view text, float width, bool warning) {
    const auto& pal = gui_theme::palette();
    constexpr float SIZE = 10.0f;
    const Color32 colour = warning ? pal.orange : pal.ink;
    const FontId font{SIZE, PROPORTIONAL};
    ImFont* face = context.fonts().font(font);
    // The wrap function measures in the face's native size, so the scale converts to the 10 points
    // drawn here. For a face loaded at 20 points it is 0.5.
    const float scale = SIZE / face->FontSize;
    const float line_height = context.fonts().text_size(font, "Ag").y;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    Painter p = Painter::current(context);
    const char* begin = text.data();
    const char* const end = text.data() + text.size();
    float y = at.y;
    while (begin < end) {
        const char* cut = face->CalcWordWrapPositionA(scale, begin, end, width);
        // A column too narrow for even one character would return `begin` itself and loop forever;
        // taking at least one byte guarantees progress.
        if (cut == begin) cut = begin + 1;
        const std::string_view line(begin, static_cast<std::size_t>(cut - begin));
        p.text({at.x, y}, Align2::LEFT_TOP(), line, font, colour);
        y += line_height;
        // The blanks at the break are skipped so that the next line doesn't start indented.
        // Several newlines in a row are swallowed as well, so a note can't contain an empty line.
        begin = cut;
        while (begin < end && (*begin == ' ' || *begin == '\n')) ++begin;
    }
    // The painted lines did not move the layout cursor, so their total height is claimed here;
    // without it the next widget would be drawn over the note.
    ImGui::Dummy({width, y - at.y});
}

// A hover text for a control ImGui has disabled, which senses no hover.
void disabled_hover(const Response& r, const char* text) {
    // The rectangle test alone would also succeed beneath a popup or another window lying on top,
    // hence the window check.
    if (ImGui::IsMouseHoveringRect(r.rect.min, r.rect.max) &&
        ImGui::IsWindowHovered()) {
        ImGui::SetTooltip("%s", text);
    }
}

// An outline button that may be disabled: dimmed, deaf, with its reason.
Response gated_button(Context& context, std::string_view text, bool active, bool enabled, const char* enabled_hover,
                      const std::string& disabled_text) {
    // The disabled state is a stack in ImGui, so this call and EndDisabled below must hang on the
    // same condition.
    if (!enabled) ImGui::BeginDisabled();
    Response r = outline_button(context, text, active, gui_theme::palette().gold);
    if (!enabled) {
        ImGui::EndDisabled();
        // Painted after the button so that the veil lies over it and dims it towards the panel's
        // colour.
        Painter::current(context).rect_filled(r.rect, 4.0f, gui_theme::palette().bg_panel.linear_multiply(0.55f));
        disabled_hover(r, disabled_text.c_str());
        r.clicked = false;
    } else if (enabled_hover != nullptr) {
        hover_text(context, r, enabled_hover);
    }
    return r;
}

// `field` must refer to a member of state.prefs: the click writes through it and then saves the
// whole of state.prefs. A size equal to `limit` is still allowed.
void size_row(Context& context, const char* id, std::uint32_t& field, std::uint32_t limit, GuiState& state,
              const OptionsEnv& env) {
    const auto& pal = gui_theme::palette();
    // The photo and video rows carry the same labels, "512" to "4096"; `id` keeps their ImGui IDs
    // apart.
    ImGui::PushID(id);
    row_text(context, "Size", LABEL_SIZE, pal.ink);
    const std::string beyond = "Beyond this GPU's texture limit (" + std::to_string(limit) + "px).";
    for (const std::uint32_t s : SIZES) {
        ImGui::SameLine();
        const std::string label = std::to_string(s);
        if (gated_button(context, label, field == s, limit >= s, nullptr, beyond).clicked) {
            field = s;
            env.save(state.prefs);
        }
    }
    ImGui::SameLine();
    row_text(context, "px", LABEL_SIZE, pal.ink);
    ImGui::PopID();
}

// A clock set before 1970 gives 0 instead of wrapping in the unsigned cast.
std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Alt is read in the pass that handles the click and asks for fresh grain. Size, frame rate and
// quality are taken from the preferences at this moment, so later changes don't touch the bounce
// already started.
void start_take_bounce(GuiState& state, const fs::path& take) {
    const bool fresh_grain = ImGui::GetIO().KeyAlt;
    const prefs::Prefs& prefs = state.prefs;
    // The state lets go of the previous job before the new one starts; a bare assignment would
    // call start_bounce first, with the old job still held.
    state.bounce.reset();
    state.bounce = ::bounce::start_bounce(state.bounce_threads, take, prefs.video_size, prefs.video_fps, fresh_grain,
                                          ::bounce::quality_factor(prefs.video_quality));
}

}  // namespace

// Collects a finished scan, starts a new one when the list is older than TAKES_RESCAN_S, and
// returns what is cached, which is empty until the first result arrives. The reference points into
// state.export_listing, so a caller that may edit the cache while looping needs its own copy.
const std::vector<TakeRow>& take_rows(Context& context, GuiState& state) {
    if (!state.takes_scan) state.takes_scan = std::make_shared<TakesScan>();
    // The job captures this shared pointer, so the TakesScan stays alive until the job is done,
    // even if the state drops it earlier.
    const std::shared_ptr<TakesScan> scan = state.takes_scan;
    auto& cache = state.export_listing;
    // The pair holds the time the last scan began and its rows. Minus infinity makes the age test
    // below succeed at once.
    if (!cache) cache = std::make_pair(-std::numeric_limits<double>::infinity(), std::vector<TakeRow>{});
    {
        std::lock_guard lock(scan->done_mutex);
        if (scan->done) {
            // A scan begun before a delete here may still list the take.
            if (scan->done->first == scan->generation) {
                cache->second = std::move(scan->done->second);
                scan->has_listed = true;
            }
            // An outdated result is dropped here too, and `running` cleared, so that a replacement
            // scan can start.
            scan->done.reset();
            scan->running = false;
        }
    }
    const double now = context.time();
    if (!scan->running && now - cache->first > TAKES_RESCAN_S) {
        // Stamped at the start, so the interval runs from one scan's beginning to the next.
        cache->first = now;
        const std::uint64_t unix_now = unix_seconds_now();
        const auto folder = paths::takes_dir();
        // All captures are copies: the job works with the generation as it was when the scan
        // began, and comparing that with the live value on collection reveals a delete in between.
        const auto job = [scan, folder, unix_now, generation = scan->generation] {
            std::vector<TakeRow> rows = folder ? scan_takes(*folder, unix_now, &scan->stop) : std::vector<TakeRow>{};
            std::lock_guard lock(scan->done_mutex);
            scan->done = std::pair{generation, std::move(rows)};
        };
        scan->running = state.workers.start(job);
        if (!scan->running) {
            // Without a worker the scan runs here rather than never.
            job();
            // The job takes this mutex itself to store its rows, so it must have returned before
            // the lock is taken here.
            std::lock_guard lock(scan->done_mutex);
            cache->second = std::move(scan->done->second);
            scan->done.reset();
            scan->has_listed = true;
        }
    }
    // Nothing else need wake the interface when the worker finishes, so it asks for another pass
    // while a scan runs.
    if (scan->running) context.request_repaint_after(0.05);
    return cache->second;
}

namespace {

void takes_section(Context& context, GuiState& state, float note_width) {
    const auto& pal = gui_theme::palette();
    const double now = context.time();
    auto& cache = state.export_listing;
    const std::vector<TakeRow> rows = take_rows(context, state);  // a delete below must not disturb the loop

    // Applies only until a first listing has arrived; later rescans run behind the rows already
    // shown.
    if (rows.empty() && state.takes_scan->running && !state.takes_scan->has_listed) {
        // The first scan has not come back: no count to show yet.
        pref_heading(context, "TAKES · …");
        note(context, "Reading the takes…", note_width, false);
        return;
    }
    pref_heading(context, "TAKES · " + std::to_string(rows.size()));
    if (rows.empty()) {
        note(context, "No takes yet. Every RECORD leaves its take here, ready to bounce to any size — even days later.",
             note_width, false);
        return;
    }
    note(context, "Every take can be bounced to the Video size above — again and again, at any resolution.", note_width,
         false);
    space(2.0f);
    const bool busy = state.bounce && state.bounce->state().kind == ::bounce::BounceState::Kind::Running;
    if (state.armed_delete) {
        if (delete_arming_expired(state.armed_delete->second, now, context.key_pressed(Key::Escape))) {
            state.armed_delete.reset();
        } else {
            // Keeps passes coming without input, so the armed button falls back by itself when its
            // time is up.
            context.request_repaint_after(0.3);
        }
    }

    // Filled in by the armed row, if it is drawn in this pass, and used after the loop to tell a
    // press on that button from a press elsewhere.
    ImGuiID armed_button = 0;
    bool pressed_armed = false;
    // At most 150 points high, at least 64.
    const float content = static_cast<float>(rows.size()) * ImGui::GetFrameHeightWithSpacing();
    // Three rows of 20 points would still get 64, and twenty would get 150 and scroll.
    ImGui::BeginChild("##takes_list", {std::max(ImGui::GetContentRegionAvail().x, 64.0f), std::clamp(content, 64.0f, 150.0f)});
    for (const auto& [folder, label] : rows) {
        // Every row has the same two buttons; the folder path makes their IDs unique.
        ImGui::PushID(folder.c_str());
        row_text(context, label, 9.5f, pal.ink);
        // The row's right end: delete, then BOUNCE to its left.
        const bool armed = state.armed_delete && state.armed_delete->first == folder;
        const FontId del_font{9.0f, PROPORTIONAL};
        const char* del_text = armed ? "✕ sure?" : "✕";
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        const float del_width = context.fonts().text_size(del_font, del_text).x + 2.0f * pad.x;
        const float bounce_width = context.fonts().text_size({10.5f, PROPORTIONAL}, "BOUNCE").x + 2.0f * pad.x;
        const float right = ImGui::GetWindowContentRegionMax().x - 14.0f;
        // Placed from the right edge by the measured widths, as the armed text is wider than the
        // bare cross. In a very narrow list the maximum keeps the buttons from starting left of
        // the line's beginning.
        ImGui::SameLine(std::max(right - del_width - ImGui::GetStyle().ItemSpacing.x - bounce_width,
                                 ImGui::GetCursorPosX()));
        // 512 is the size of the live recording itself, so a bounce needs a larger one.
        const bool can_bounce = !busy && state.prefs.video_size > 512;
        const std::string why = busy ? "A bounce is already running." : "Pick a Video size above 512 first.";
        if (gated_button(context, "BOUNCE", false, can_bounce,
                         "Reproducible render (same take → same grain). Alt-click: fresh grain.", why)
                .clicked) {
            start_take_bounce(state, folder);
        }
        ImGui::SameLine();
        ImGui::PushFont(context.fonts().font(del_font));
        ImGui::PushStyleColor(ImGuiCol_Text, (armed ? pal.orange : pal.ink_dim).to_vec4());
        // ImGui derives the ID only from "###del" onward, so the button stays the same one while
        // its visible text changes.
        const bool clicked = ImGui::Button(armed ? "✕ sure?###del" : "✕###del");
        ImGui::PopStyleColor();
        ImGui::PopFont();
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", armed ? "Click again to delete — Esc (or click anywhere else) to keep it."
                                          : "Delete this take's bounce data (the mp4 stays).");
        }
        if (armed) {
            armed_button = ImGui::GetItemID();
            // Activation covers the pass in which the mouse goes down and `clicked` the one in
            // which it is released. Without the first, the press would disarm the row before the
            // click could complete.
            pressed_armed = ImGui::IsItemActivated() || clicked;
        }
        // `armed` was fixed before the button was drawn, so the click that arms a row can't also
        // delete it.
        if (clicked && armed) {
            std::error_code ignored;
            // A failed removal is not reported; if the folder still qualifies as a take, the next
            // scan lists it again.
            fs::remove_all(folder, ignored);
            state.armed_delete.reset();
            // The row goes at once; the next pass scans again.
            if (cache) {
                // `folder` refers to the local copy of the rows, so erasing from the cache leaves
                // it valid.
                std::erase_if(cache->second, [&](const TakeRow& row) { return row.first == folder; });
                cache->first = -std::numeric_limits<double>::infinity();
            }
            // Makes take_rows discard the result of a scan that was already under way.
            if (state.takes_scan) ++state.takes_scan->generation;
        } else if (clicked) {
            state.armed_delete = std::make_pair(folder, now);
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    // A press anywhere but on the armed button keeps the take.
    if (state.armed_delete && armed_button != 0 && ImGui::IsMouseClicked(0) && !pressed_armed &&
        state.armed_delete->second != now) {
        // Pressing another row's cross also lands here: it disarms the first row, and the release
        // then arms the new one.
        state.armed_delete.reset();
    }
}

}  // namespace

void render_export_tab(Context& context, GuiState& state, const OptionsEnv& env) {
    const auto& pal = gui_theme::palette();
    const ExportGpu gpu = export_gpu(env.gpu_facts());
    // Notes wrap 18 points short of the available width, but never narrower than 200.
    const float note_width = std::max(ImGui::GetContentRegionAvail().x - 18.0f, 200.0f);
    prefs::Prefs& prefs = state.prefs;

    space(6.0f);
    pref_heading(context, "PHOTO · SNAPSHOT");
    size_row(context, "photo", prefs.photo_size, gpu.texture_limit, state, env);
    note(context, "Photos render TRUE at the chosen size — real 4K detail on any GPU (a large shot takes a moment).",
         note_width, false);
    if (prefs.photo_size >= 4096 && gpu.integrated_warning) {
        note(context, "⚠ Integrated GPU: a 4096 photo may take a few seconds.", note_width, true);
    }

    space(8.0f);
    pref_heading(context, "VIDEO · RECORD");
    size_row(context, "video", prefs.video_size, gpu.texture_limit, state, env);
    ImGui::SameLine(0.0f, 8.0f + ImGui::GetStyle().ItemSpacing.x);
    row_text(context, "fps", LABEL_SIZE, pal.ink);
    for (const std::uint32_t fps : {30u, 60u}) {
        ImGui::SameLine();
        ImGui::PushID(static_cast<int>(fps));
        if (outline_button(context, std::to_string(fps), prefs.video_fps == fps, pal.gold).clicked) {
            prefs.video_fps = fps;
            env.save(prefs);
        }
        ImGui::PopID();
    }

    row_text(context, "Quality", LABEL_SIZE, pal.ink);
    // The index is the value stored in video_quality and passed to quality_factor, so reordering
    // the entries would change what a saved preference means.
    constexpr std::array<std::pair<const char*, const char*>, 3> QUALITIES{{
        {"LOW", "Light files (social-friendly) — the sand grain gets softened by compression."},
        {"MEDIUM", "Balanced weight and detail."},
        {"HIGH", "Grain-faithful (default): the sand stays sand, files are heavier."},
    }};
    for (std::uint8_t q = 0; q < 3; ++q) {
        ImGui::SameLine();
        const Response r = outline_button(context, QUALITIES[q].first, prefs.video_quality == q, pal.gold);
        hover_text(context, r, QUALITIES[q].second);
        if (r.clicked) {
            prefs.video_quality = q;
            env.save(prefs);
        }
    }
    ImGui::SameLine();
    row_text(context, bitrate_estimate_text(prefs.video_quality, prefs.video_size), LABEL_SIZE, pal.ink);

    if (prefs.video_size <= 512) {
        note(context, "512 = the live recording, as always. Larger sizes render offline after the take (Bounce).",
             note_width, false);
    } else {
        note(context,
             "High-res video is a BOUNCE: you record light at 512 (always smooth); when you stop, the take is saved "
             "and the hi-res file renders offline — in background, anytime, even days later.",
             note_width, false);
        // The current job's own measurement wins; until it has one, the pace held in the state is
        // shown.
        std::optional<GuiState::BouncePace> pace = state.bounce ? measured_pace(*state.bounce) : std::nullopt;
        if (!pace) pace = state.bounce_pace;
        note(context, bounce_time_text(pace), note_width, gpu.integrated_warning);
    }

    space(2.0f);
    // The checkbox has already changed the preference in place when it returns true, so saving is
    // all that remains.
    if (ImGui::Checkbox("Keep bounce data (≈ 55 MB per minute)", &prefs.keep_bounce_data)) env.save(prefs);
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("Records the take's source data alongside the mp4, so ANY take can be bounced to high-res "
                          "later. Off = mp4 only.");
    }

    space(8.0f);
    takes_section(context, state, note_width);

    space(8.0f);
    pref_heading(context, "FOLDERS");
    space(2.0f);
    // The lambdas capture nothing and so convert to plain function pointers. A path is resolved
    // only on a click, not on every pass.
    struct Folder {
        const char* text;
        std::optional<fs::path> (*resolve)();
        const char* hover;
    };
    const std::array<Folder, 5> folders{{
        {"PRESET", [] { return paths::product("Presets"); }, nullptr},
        {"SNAPSHOT", [] { return paths::product("Snapshots"); }, nullptr},
        {"TAKES", [] { return paths::takes_dir(); }, nullptr},
        {"WAVETABLE", [] { return paths::wavetables_dir(); }, nullptr},
        {"PACKAGES", [] { return paths::packages_dir(); },
         "Orvenmark packages (.ovp): drop a package folder here — wavetables and scales appear in their browsers "
         "(read in place), presets in the library, at the next editor open."},
    }};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        const Response r = outline_button(context, folders[i].text, false, pal.gold);
        if (folders[i].hover != nullptr) hover_text(context, r, folders[i].hover);
        if (r.clicked) {
            // A folder that can't be resolved makes the click do nothing.
            if (auto folder = folders[i].resolve()) env.reveal(std::move(*folder));
        }
    }
}

}  // namespace gui
