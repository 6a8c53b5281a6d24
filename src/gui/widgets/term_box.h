// A box for one whole-number term of a ratio: dragged, or typed after one
// click as a text field takes typing. A typed term outside the box's range
// is refused with a line that says so, never clamped nor wrapped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace gui {

class Context;

// A term typed into a box of terms 1 to `max`: the whole number, blanks
// around it allowed. Anything else gives "Not taken  ·  {text}: a ratio term
// is a whole number from 1 to {max}".
std::expected<std::uint64_t, std::string> parse_term(std::string_view text, std::uint64_t max);

struct TermOutcome {
    bool changed = false;
    std::optional<std::string> refusal;  // for the window's toast
};

// The box: wide enough for the digits of `max` (five at most), wider for a
// longer term, so a typed term shows whole. A drag moves from the term as it
// stands in steps that grow with its size (a 16384 moves by fours, a 5 by a
// quarter a point) and stays within 1 to `max`. A click without a drag opens
// a typed entry: Return or leaving it takes the term, Escape drops it.
TermOutcome term_box(Context& context, const char* id, std::uint64_t& term, std::uint64_t max);
// Whether a box's typed entry is open: Escape then drops the entry only.
bool is_typing_term(Context& context);

}  // namespace gui
