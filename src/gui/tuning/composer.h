// The scale composer's draft and its rules without drawing: the openers
// that fill it, adding, sorting, moving and removing degrees, the subtitle,
// the save target and SAVE itself. The SCRIPTORIVM modal calls these; the
// living tuning hands its groups over through `open_composer_draft`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scala/scale.h"

namespace gui {

class GuiState;

// The private draft; it lives as long as the editor state and survives
// closing the composer. The ADD CENTS and ADD RATIO fields are the page
// numbers `tabulae.span_cents` and `tabulae.ratio`.
struct ComposerDraft {
    bool open = false;
    std::string name;
    std::string story;
    std::vector<scala::Degree> degrees;  // degree N is step N; the last is the period
    std::optional<std::string> source;   // the file it was opened from or last saved as
    std::optional<std::size_t> selected;
};

// The draft of this editor state, made empty on first use.
ComposerDraft& composer_draft(GuiState& state);

// --- Openers; each shows the composer. ---
// "✎ SCRIPTORIVM": keeps the draft, but an empty unnamed draft forgets its
// source so the next SAVE writes a new file.
void open_composer(GuiState& state);
// A YOUR TABLES .scl file: its stem names the draft and is its source; the
// story comes from the file's story lines, else its description. A file that
// does not load changes nothing, posts "Not opened  ·  {file}: {why}" and
// gives false.
bool open_composer_file(GuiState& state, const std::filesystem::path& path);
// EDIT COPY: a draft named "{name} copy", sourced from the scale's name.
void open_composer_copy(GuiState& state, const scala::Scale& scale);
// A new draft with no source (the living tuning's hand-over).
void open_composer_draft(GuiState& state, std::string name, std::string story, std::vector<scala::Degree> degrees);

// The largest term a ratio box takes, typed or dragged: every whole number
// up to it is a double's exact value, so its cents stay true.
inline constexpr std::uint64_t MAX_RATIO_TERM = std::uint64_t{1} << 53;
// A term typed into a ratio box: a whole number from 1 to MAX_RATIO_TERM,
// blanks around it allowed. Anything else is refused, never clamped, with
// "Not taken  ·  {text}: a ratio term is a whole number from 1 to
// 9007199254740992".
std::expected<std::uint64_t, std::string> parse_ratio_term(std::string_view text);

// Pitch in cents; a ratio's zero denominator counts as 1.
double degree_cents(const scala::Degree& degree);
// Stable ascending sort by pitch; the selection keeps its index.
void sort_by_pitch(ComposerDraft& draft);
// The dragged degree lands in front of row `to` (`to` = size: the end) and
// is selected. An invalid `from` does nothing.
void move_degree(ComposerDraft& draft, std::size_t from, std::size_t to);
// Removes degree `index`; the selection follows its degree, or goes with it.
void remove_degree(ComposerDraft& draft, std::size_t index);

// The line under the pitch strip: new, editing the file, or a copy.
std::string composer_subtitle(const ComposerDraft& draft);

struct ComposerSaveTarget {
    bool ready = false;  // a trimmed name and at least one degree
    std::optional<std::filesystem::path> path;
    bool exists = false;
};
ComposerSaveTarget composer_save_target(const ComposerDraft& draft);
// SAVE / OVERWRITE .SCL: writes the draft (the story as "! " lines) without
// asking, drops the cached listing and makes the name the source. A failed
// write or no Scales folder posts "Save failed  ·  {}" and keeps the source.
bool save_composer(GuiState& state);
// DISCARD: empties name, story, degrees and source, and closes.
void discard_composer(GuiState& state);

// .scl text with `story` as "! " comment lines after the writer's header;
// readers see the same scale.
std::string scl_with_story(const scala::Scale& scale, std::string_view story);
// Those lines read back (joined by line ends); none when the text has none.
std::optional<std::string> story_of_scl(std::string_view text);

// The tick of the pitch strip a pointer at `x` picks: the nearest (the lower
// index on a tie) when it is less than 9 away. `left`/`length` give the
// baseline.
std::optional<std::size_t> strip_pick(const std::vector<scala::Degree>& degrees, float left, float length, float x);
// A degree's x on the strip's baseline.
float strip_x(const std::vector<scala::Degree>& degrees, std::size_t index, float left, float length);

}  // namespace gui
