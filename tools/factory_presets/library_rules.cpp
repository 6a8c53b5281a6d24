/*
 * Checks the whole set of designs against the library's promises and collects a text for each one
 * broken. One pass over the designs reports faults of single presets and fills the counters; the
 * checks after it judge the totals. Nothing stops at the first fault, so one run shows them all,
 * and the build goes on only when the list is empty.
 */
#include "library_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "hands.h"
#include "make_preset.h"

namespace factory_presets {
namespace {

bool has_route_from(const Design& d, std::uint8_t source) {
    return std::any_of(d.routes.begin(), d.routes.end(), [&](const Route& r) { return r.source == source; });
}

// Only the text is lowered, so the word must be given in lower case. It matches anywhere, even
// inside a longer word.
bool mentions(const std::string& text, std::string_view word) {
    std::string lower(text);
    // The character is taken as unsigned because tolower is undefined for negative values, which
    // bytes of non-ASCII text can be.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find(word) != std::string::npos;
}

std::string count_text(std::string_view what, std::size_t n, std::size_t total, std::size_t needed) {
    return std::string(what) + ": " + std::to_string(n) + " of " + std::to_string(total) + ", at least " +
           std::to_string(needed) + " wanted";
}

}  // namespace

// A route alone or a mention alone doesn't count; both must be there.
bool uses_velocity(const Design& d) { return has_route_from(d, VELOCITY) && mentions(d.description, "velocity"); }
bool uses_mod_wheel(const Design& d) { return has_route_from(d, MOD_WHEEL) && mentions(d.description, "mod wheel"); }
bool uses_factory_tables(const Design& d) {
    return std::any_of(d.oscs.begin(), d.oscs.end(), [](const Osc& o) { return o.table.has_value(); });
}

std::vector<std::string> library_faults(const std::vector<Design>& all, const std::filesystem::path& wavetables,
                                        const std::filesystem::path& scales) {
    std::vector<std::string> faults;
    const std::size_t n = all.size();
    if (n < MIN_PRESETS) faults.push_back(count_text("presets", n, n, MIN_PRESETS));
    std::set<std::string> names;
    std::array<std::size_t, CATEGORY_NAMES.size()> per_category{};
    std::array<std::size_t, WORLD_NAMES.size()> per_world{};
    std::size_t tables = 0, routed = 0, velocity = 0, wheel = 0;
    for (const Design& d : all) {
        // The insert fails for a name already seen, so three presets of one name give two faults.
        if (!names.insert(d.name).second) faults.push_back("two presets are called \"" + d.name + "\"");
        if (d.tags.empty() || d.description.empty()) faults.push_back(d.name + ": no tags or no description");
        // The enum values index the counters directly, so the categories and worlds must stay in
        // step with their name arrays.
        ++per_category[static_cast<std::size_t>(d.category)];
        ++per_world[static_cast<std::size_t>(d.look_value.world)];
        // Counts presets, not oscillators: two tables in one design still add 1.
        tables += uses_factory_tables(d) ? 1 : 0;
        routed += d.routes.empty() ? 0 : 1;
        velocity += uses_velocity(d) ? 1 : 0;
        wheel += uses_mod_wheel(d) ? 1 : 0;
        for (const Osc& o : d.oscs) {
            if (o.table && !std::filesystem::is_regular_file(wavetables / table_ref(*o.table))) {
                faults.push_back(d.name + ": no factory table " + table_ref(*o.table));
            }
        }
        if (d.tuning_value) {
            // The scale is loaded only to learn whether it can be; its contents are dropped.
            if (auto scale = tuning_scale(*d.tuning_value, scales); !scale) faults.push_back(d.name + ": " + scale.error());
        }
        if (d.category == Category::Microtonal && !d.tuning_value) faults.push_back(d.name + ": microtonal, no tuning");
        if (const auto hands = hands_of(d.name); !hands) {
            faults.push_back(d.name + ": no promise of what velocity and the mod wheel change");
        } else if (d.category != Category::Field &&
                   (hands->velocity.change == Change::Picture || hands->wheel.change == Change::Picture)) {
            faults.push_back(d.name + ": a promise about the picture outside the Field category");
        }
    }
    // The other direction of the lookup above: catches a row left behind when a preset is renamed
    // or removed.
    for (const auto& [name, hands] : promised_hands()) {
        if (!names.contains(std::string(name))) faults.push_back("promised hands for no preset \"" + std::string(name) + "\"");
    }
    // One preset is enough for a category, while a world needs MIN_PER_WORLD.
    for (std::size_t c = 0; c < per_category.size(); ++c) {
        if (per_category[c] == 0) faults.push_back("no preset in category " + std::string(CATEGORY_NAMES[c]));
    }
    for (std::size_t w = 0; w < per_world.size(); ++w) {
        if (per_world[w] < MIN_PER_WORLD) {
            faults.push_back(count_text("presets in the " + std::string(WORLD_NAMES[w]) + " world", per_world[w], n,
                                        MIN_PER_WORLD));
        }
    }
    // Doubling the count avoids a rounded half: of 101 presets, 50 fail since 100 < 101, and the
    // text asks for 51, which (n + 1) / 2 gives.
    if (2 * tables < n) faults.push_back(count_text("presets on factory tables", tables, n, (n + 1) / 2));
    if (2 * routed < n) faults.push_back(count_text("presets with routes", routed, n, (n + 1) / 2));
    // Four fifths rounded up: for 101 presets 408 / 5 gives 81, as 80 would fall short of 80.8.
    const std::size_t four_fifths = (4 * n + 4) / 5;
    if (velocity < four_fifths) faults.push_back(count_text("presets playing velocity", velocity, n, four_fifths));
    if (wheel < four_fifths) faults.push_back(count_text("presets playing the mod wheel", wheel, n, four_fifths));
    return faults;
}

}  // namespace factory_presets
