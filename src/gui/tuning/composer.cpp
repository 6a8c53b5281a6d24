/*
 * Keeps the scale composer's draft and turns it into a .scl file and back, without drawing
 * anything. The openers fill the one draft held by GuiState and show it, the editing functions
 * change its degrees in place, and save_composer writes what composer_save_target says can be
 * written. Order matters throughout: the last degree is the period, which the pitch strip scales
 * by. The draft's source is only a name, compared with the current name to tell editing from
 * copying.
 */
#include "gui/tuning/composer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

#include "gui/state/gui_state.h"
#include "gui/tuning/tables.h"
#include "gui/widgets/term_box.h"
#include "paths/paths.h"
#include "scala/tuning_text.h"

namespace gui {

namespace fs = std::filesystem;

namespace {

// story_of_scl compares a file's first line with this exactly, so it has to equal the first line
// that scala::write_scl puts out.
constexpr std::string_view SCL_HEADER_LINE = "! Exported by Tesselune V2 (Orvenmark)";

// Tests single bytes against ASCII blanks, so the bytes of a multi-byte UTF-8 character are never
// cut off.
std::string trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

void show(GuiState& state) { composer_draft(state).open = true; }

}  // namespace

// The reference stays good as long as state.composer is not replaced, so callers may hold it
// through a frame.
ComposerDraft& composer_draft(GuiState& state) {
    if (!state.composer) state.composer = std::make_shared<ComposerDraft>();
    return *state.composer;
}

void open_composer(GuiState& state) {
    ComposerDraft& d = composer_draft(state);
    // A name of nothing but blanks counts as unnamed; a leftover story does not keep the source.
    if (d.degrees.empty() && trimmed(d.name).empty()) d.source.reset();
    show(state);
}

// Reading and parsing both finish before the draft is touched, which is what keeps it whole on a
// refusal. The folder is not remembered: saving builds its path from the name and the Scales
// folder.
bool open_composer_file(GuiState& state, const fs::path& path) {
    // A file that does not open says why in the window, not nothing.
    const auto refuse = [&](const std::string& why) {
        state.toast_request = "Not opened  \u00B7  " + scala::to_utf8_lossy(path.filename().native()) + ": " + why;
        return false;
    };
    const auto text = scala::read_scl_text(path);
    if (!text) return refuse(text.error());
    const std::string stem = path.stem().string();
    auto scale = scala::parse_scl(*text, stem);
    if (!scale) return refuse(scale.error());
    ComposerDraft& d = composer_draft(state);
    d.source = stem;
    d.name = stem;
    d.story = story_of_scl(*text).value_or(scale->description);
    d.degrees = std::move(scale->degrees);
    show(state);
    return true;
}

void open_composer_copy(GuiState& state, const scala::Scale& scale) {
    ComposerDraft& d = composer_draft(state);
    d.source = scale.name;
    // The added word makes the name differ from the source, so composer_subtitle reports a copy.
    d.name = scale.name + " copy";
    d.story = scale.description;
    d.degrees = scale.degrees;
    show(state);
}

void open_composer_draft(GuiState& state, std::string name, std::string story, std::vector<scala::Degree> degrees) {
    ComposerDraft& d = composer_draft(state);
    d.source.reset();
    d.name = std::move(name);
    d.story = std::move(story);
    d.degrees = std::move(degrees);
    show(state);
}

std::expected<std::uint64_t, std::string> parse_ratio_term(std::string_view text) {
    return parse_term(text, MAX_RATIO_TERM);
}

double degree_cents(const scala::Degree& degree) { return scala::cents_of(degree); }

// The highest pitch ends up last and so becomes the period: 1400, 700, 1200 cents turns into 700,
// 1200, 1400, with 1400 as the new period.
void sort_by_pitch(ComposerDraft& draft) {
    std::stable_sort(draft.degrees.begin(), draft.degrees.end(), [](const scala::Degree& a, const scala::Degree& b) {
        // The total order of doubles, so a NaN cannot break the sort.
        return std::strong_order(degree_cents(a), degree_cents(b)) < 0;
    });
}

void move_degree(ComposerDraft& draft, std::size_t from, std::size_t to) {
    auto& list = draft.degrees;
    if (from >= list.size()) return;
    const scala::Degree moved = list[from];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
    // Erasing shifts later rows down by one, so a target behind the old place shrinks too. With
    // four degrees, moving 0 to 3 inserts at 2, right in front of what was row 3.
    const std::size_t at = std::min(from < to ? to - 1 : to, list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), moved);
    draft.selected = at;
}

void remove_degree(ComposerDraft& draft, std::size_t index) {
    if (index >= draft.degrees.size()) return;
    draft.degrees.erase(draft.degrees.begin() + static_cast<std::ptrdiff_t>(index));
    if (!draft.selected) return;
    if (*draft.selected == index) {
        draft.selected.reset();
    } else if (*draft.selected > index) {
        // Keeps the same degree selected: with 3 selected, removing 1 makes it 2.
        --*draft.selected;
    }
}

std::string composer_subtitle(const ComposerDraft& draft) {
    if (!draft.source) return "A new scale, built from scratch.";
    // The source is compared with the trimmed name, so blanks around the name do not make it a
    // copy.
    if (trimmed(draft.name) == *draft.source) {
        return "Editing \"" + *draft.source + "\" \u2014 SAVE will overwrite its file (change the Name to keep both).";
    }
    return "Editing a COPY of \"" + *draft.source + "\" \u2014 the original file is untouched.";
}

ComposerSaveTarget composer_save_target(const ComposerDraft& draft) {
    ComposerSaveTarget t;
    const std::string name = trimmed(draft.name);
    t.ready = !name.empty() && !draft.degrees.empty();
    if (const auto dir = paths::scales_dir()) t.path = *dir / export_file_name(name, false);
    if (t.ready && t.path) {
        std::error_code ec;
        // Looks at the entry itself without following links, so a dangling link also counts as
        // existing. An error counts as not existing.
        const fs::file_status status = fs::symlink_status(*t.path, ec);
        t.exists = !ec && fs::exists(status);
    }
    return t;
}

bool save_composer(GuiState& state) {
    ComposerDraft& d = composer_draft(state);
    const ComposerSaveTarget target = composer_save_target(d);
    if (!target.ready) return false;
    const auto dir = paths::scales_dir();
    if (!target.path || !dir) {
        state.toast_request = "Save failed  \u00B7  no user folder available";
        return false;
    }
    std::error_code ec;
    // The error is not looked at here; if the folder is still missing, the write's outcome
    // decides.
    fs::create_directories(*dir, ec);
    scala::Scale scale;
    scale.name = trimmed(d.name);
    const std::string story = trimmed(d.story);
    // An empty story falls back to the name as description, but adds no story lines because the
    // story itself is passed on.
    scale.description = story.empty() ? scale.name : story;
    scale.degrees = d.degrees;
    const WriteOutcome out = write_scale_file(state, *target.path, scl_with_story(scale, story), true);
    // Dropped before the outcome is checked, so the listing is read anew after a failed write as
    // well.
    state.scale_files_cache.reset();
    if (out != WriteOutcome::Written) return false;
    d.source = scale.name;
    return true;
}

void discard_composer(GuiState& state) {
    ComposerDraft& d = composer_draft(state);
    d.name.clear();
    d.story.clear();
    d.degrees.clear();
    d.source.reset();
    d.open = false;
}

std::string scl_with_story(const scala::Scale& scale, std::string_view story) {
    std::string text = scala::write_scl(scale);
    if (story.empty()) return text;
    std::string lines;
    std::size_t start = 0;
    // The <= lets a story that ends in a line end keep its last empty line: "a\n" gives "! a" and
    // then "! ".
    while (start <= story.size()) {
        const std::size_t end = std::min(story.find('\n', start), story.size());
        std::string_view line = story.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines += "! ";
        lines += line;
        lines += '\n';
        start = end + 1;
    }
    // After the header's two lines: "! Exported by …" and "!".
    const std::size_t header_end = text.find('\n', text.find('\n') + 1) + 1;
    text.insert(header_end, lines);
    return text;
}

std::optional<std::string> story_of_scl(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.size() < 3 || lines[0] != SCL_HEADER_LINE || lines[1] != "!") return std::nullopt;
    std::string story;
    std::size_t i = 2;
    // A blank story line is stored as "! " with its space and so is kept, while a bare "!" ends
    // the story. "a", blank, "b" comes back as the same three lines.
    for (; i < lines.size() && lines[i].starts_with("! "); ++i) {
        if (i > 2) story += '\n';
        story += lines[i].substr(2);
    }
    if (i == 2) return std::nullopt;
    return story;
}

// With a last degree of 1200 cents, 600 cents lands halfway: left 10 and length 300 give 160.
// Pitches above the period stop at the right end, and a last degree of 1 cent or less is replaced
// by 1200 as divisor. The index must be valid.
float strip_x(const std::vector<scala::Degree>& degrees, std::size_t index, float left, float length) {
    double period = 1200.0;
    if (!degrees.empty() && degree_cents(degrees.back()) > 1.0) period = degree_cents(degrees.back());
    double at = degree_cents(degrees[index]) / period;
    if (!(at >= 0.0)) at = 0.0;  // a NaN sits at the root too
    return left + static_cast<float>(std::min(at, 1.0)) * length;
}

std::optional<std::size_t> strip_pick(const std::vector<scala::Degree>& degrees, float left, float length, float x) {
    std::optional<std::size_t> best;
    float best_d = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < degrees.size(); ++i) {
        const float d = std::fabs(strip_x(degrees, i, left, length) - x);
        // The strict comparison keeps the lower index on a tie; starting from infinity lets the
        // first degree always count.
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    if (best && best_d < 9.0f) return best;
    return std::nullopt;
}

}  // namespace gui
