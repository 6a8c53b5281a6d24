// The Liquid Plateau settings, their JSON object and the process-wide record.
#include "liquid_plateau/liquid_lab.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace liquid_plateau {

namespace {

// Holds one settings record for the whole process behind a mutex and converts it to and from a
// JSON object. The field tables drive both directions, so one row makes a number both saved and
// loaded. Loading is a merge: a missing key or a value of the wrong kind leaves the current
// setting, while a number out of range is clamped or reset to 0. state_to_json and apply_json_to
// work on the record they are given and take no lock; snapshot and apply_json are the locked ways
// to the shared one.
std::mutex STATE_MUTEX;
LiquidLabState STATE;  // guarded by STATE_MUTEX

// One numeric setting: its JSON key, the member it lives in and the range enforced on loading.
// Saving writes the member as it is.
struct FloatField {
    std::string_view key;
    float LiquidLabState::*field;
    float lo;
    float hi;
};

// The limits of dispersion, persistence, ripple_strength, strobe_hz and reference_order are
// repeated as clamps in apply_to_uniforms, so widening one here has no effect on the frame until
// it is widened there too.
constexpr FloatField FLOAT_FIELDS[] = {
    {"dispersion", &LiquidLabState::dispersion, 0.0f, 0.08f},
    {"persistence", &LiquidLabState::persistence, 0.0f, 0.985f},
    {"ripple_strength", &LiquidLabState::ripple_strength, 0.0f, 1.5f},
    {"source_blur", &LiquidLabState::source_blur, 0.0f, 1.0f},
    {"strobe_hz", &LiquidLabState::strobe_hz, 1.0f, 30.0f},
    {"vessel_fidelity", &LiquidLabState::vessel_fidelity, 0.0f, 1.0f},
    {"boundary_loss", &LiquidLabState::boundary_loss, 0.0f, 1.0f},
    {"nonlinearity", &LiquidLabState::nonlinearity, 0.0f, 1.0f},
    {"streaming", &LiquidLabState::streaming, 0.0f, 1.0f},
    {"multi_ring", &LiquidLabState::multi_ring, 0.0f, 1.0f},
    {"contact_angle", &LiquidLabState::contact_angle, 0.0f, 1.0f},
    {"topology", &LiquidLabState::topology, 0.0f, 1.0f},
    {"suspension_concentration", &LiquidLabState::suspension_concentration, 0.0f, 1.0f},
    {"light_size", &LiquidLabState::light_size, 0.0f, 1.0f},
    {"aperture", &LiquidLabState::aperture, 0.0f, 1.0f},
    {"focus", &LiquidLabState::focus, 0.0f, 1.0f},
    {"bloom", &LiquidLabState::bloom, 0.0f, 1.0f},
    {"spectral", &LiquidLabState::spectral, 0.0f, 1.0f},
    {"calibration_strength", &LiquidLabState::calibration_strength, 0.0f, 1.0f},
    {"reference_scale", &LiquidLabState::reference_scale, 0.0f, 1.0f},
    {"reference_order", &LiquidLabState::reference_order, 0.0f, 24.0f},
    {"reference_defect", &LiquidLabState::reference_defect, 0.0f, 1.0f},
};

struct CountField {
    std::string_view key;
    std::uint32_t LiquidLabState::*field;
    std::uint32_t max;  // 1..max keep their value, anything else is 0
};

constexpr CountField COUNT_FIELDS[] = {
    {"optics", &LiquidLabState::optics, 2},   {"intent", &LiquidLabState::intent, 2},
    {"quality", &LiquidLabState::quality, 2}, {"pattern", &LiquidLabState::pattern, 5},
    {"reference", &LiquidLabState::reference, 8},
};

constexpr std::string_view APPROACH_WORDS[] = {"next", "legacy"};
// Indexed by the stored engine value when saving, whereas loading compares words and assigns the
// ENGINE_ constants. The order must agree with those constants or a saved engine would come back
// as another one; LOOK_WORDS follows the same rule.
constexpr std::string_view ENGINE_WORDS[] = {"inherit", "natura", "figura"};
constexpr std::string_view LOOK_WORDS[] = {"inherit", "classic", "photo"};

record::Value number(float x) {
    record::Value v;
    v.kind = record::Value::Kind::Float;
    v.number = static_cast<double>(x);
    return v;
}

// The kind matters: apply_json_to accepts counts only as Unsigned, so a count written as Float
// would be ignored on loading.
record::Value count(std::uint32_t n) {
    record::Value v;
    v.kind = record::Value::Kind::Unsigned;
    v.unsigned_integer = n;
    return v;
}

record::Value word(std::string_view text) {
    record::Value v;
    v.kind = record::Value::Kind::String;
    v.text = std::string(text);
    return v;
}

// Keys and items are parallel lists, and the shorter one bounds the search. The first of duplicate
// keys wins. The result points into the object and is valid only while that object stays
// unchanged.
const record::Value* member(const record::Value& object, std::string_view key) {
    for (std::size_t i = 0; i < object.keys.size() && i < object.items.size(); ++i) {
        if (object.keys[i] == key) return &object.items[i];
    }
    return nullptr;
}

// The number as f32; nullopt-like false for anything that is not one.
bool as_float(const record::Value& v, float& out) {
    // Whole numbers count too, so a hand-written 1 works for a float setting as well as 1.0.
    switch (v.kind) {
        case record::Value::Kind::Integer: out = static_cast<float>(v.integer); return true;
        case record::Value::Kind::Unsigned: out = static_cast<float>(v.unsigned_integer); return true;
        case record::Value::Kind::Float: out = static_cast<float>(v.number); return true;
        default: return false;
    }
}

float clamp_finite(float x, float lo, float hi) {
    // A NaN cannot arrive from JSON text, but a record built in code may hold one.
    return std::isnan(x) ? lo : std::clamp(x, lo, hi);
}

}  // namespace

record::Value state_to_json(const LiquidLabState& s) {
    std::vector<std::pair<std::string, record::Value>> members;
    // 22 floats, 5 counts, 3 words and the tint.
    members.reserve(31);
    for (const FloatField& f : FLOAT_FIELDS) members.emplace_back(std::string(f.key), number(s.*f.field));
    for (const CountField& f : COUNT_FIELDS) members.emplace_back(std::string(f.key), count(s.*f.field));
    members.emplace_back("approach", word(APPROACH_WORDS[s.approach == APPROACH_LEGACY ? 1 : 0]));
    // An engine outside the table is saved as "inherit" instead of reading past its end.
    members.emplace_back("engine", word(ENGINE_WORDS[s.engine <= 2 ? s.engine : 0]));
    members.emplace_back("look", word(LOOK_WORDS[s.look <= 2 ? s.look : 0]));
    record::Value tint;
    tint.kind = record::Value::Kind::Array;
    for (float c : s.reference_tint) tint.items.push_back(number(c));
    members.emplace_back("reference_tint", std::move(tint));
    // Sorting by key makes the output independent of the table order, so rows can be moved without
    // changing the saved text.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    record::Value object;
    object.kind = record::Value::Kind::Object;
    for (auto& [key, value] : members) {
        object.keys.push_back(key);
        object.items.push_back(std::move(value));
    }
    return object;
}

void apply_json_to(LiquidLabState& s, const record::Value& v) {
    if (v.kind != record::Value::Kind::Object) return;
    using Kind = record::Value::Kind;
    if (const record::Value* m = member(v, "approach"); m && m->kind == Kind::String) {
        // An unknown word selects the default, here next and below inherit; only a value that is
        // not a string leaves the setting alone.
        s.approach = m->text == "legacy" ? APPROACH_LEGACY : APPROACH_NEXT;
    }
    if (const record::Value* m = member(v, "engine"); m && m->kind == Kind::String) {
        s.engine = m->text == "natura" ? ENGINE_NATURA : m->text == "figura" ? ENGINE_FIGURA : ENGINE_INHERIT;
    }
    if (const record::Value* m = member(v, "look"); m && m->kind == Kind::String) {
        s.look = m->text == "photo" ? LOOK_PHOTO : m->text == "classic" ? LOOK_CLASSIC : LOOK_INHERIT;
    }
    for (const CountField& f : COUNT_FIELDS) {
        const record::Value* m = member(v, f.key);
        // Negative numbers parse as Integer, fractions as Float: neither is a
        // non-negative integer.
        if (m == nullptr || m->kind != Kind::Unsigned) continue;
        // The range is tested before the cast to 32 bits, so a huge number becomes 0 instead of
        // wrapping into range. For pattern, 5 stays 5 and 6 becomes 0.
        s.*f.field = m->unsigned_integer >= 1 && m->unsigned_integer <= f.max
                         ? static_cast<std::uint32_t>(m->unsigned_integer) : 0;
    }
    for (const FloatField& f : FLOAT_FIELDS) {
        const record::Value* m = member(v, f.key);
        float x = 0.0f;
        // Out-of-range numbers are pulled to the nearest limit: a strobe_hz of 60 loads as 30, and
        // 0 as 1.
        if (m != nullptr && as_float(*m, x)) s.*f.field = clamp_finite(x, f.lo, f.hi);
    }
    // A tint with any other number of items is ignored whole, but within three items one that is
    // not a number leaves just its own component as it was.
    if (const record::Value* m = member(v, "reference_tint"); m && m->kind == Kind::Array && m->items.size() == 3) {
        for (std::size_t i = 0; i < 3; ++i) {
            float x = 0.0f;
            if (as_float(m->items[i], x)) s.reference_tint[i] = clamp_finite(x, 0.0f, 1.0f);
        }
    }
}

// Returns a copy made under the lock, so the caller can read it at leisure without seeing a
// half-applied change.
LiquidLabState snapshot() {
    const std::lock_guard lock(STATE_MUTEX);
    return STATE;
}

// The lock is held only for the copy; building and sorting the strings happens outside it.
record::Value to_json() { return state_to_json(snapshot()); }

void apply_json(const record::Value& value) {
    // Held across the whole merge, so that no snapshot mixes old and new settings. The mutex is
    // not recursive: nothing called from here may use snapshot or to_json.
    const std::lock_guard lock(STATE_MUTEX);
    apply_json_to(STATE, value);
}

}  // namespace liquid_plateau
