#include "lib/modulation/mod_routing.h"

#include <string_view>

namespace modulation {
namespace {

constexpr std::array<record::FieldRule, 5> FIELDS{{
    {"source", true, true},
    {"dest", true, true},
    {"depth", true, true},
    {"enabled", false, false},
    {"pol", false, false},
}};

constexpr std::array<std::string_view, 14> SOURCE_NAMES{
    "—",     "LFO 1",    "LFO 2",  "LFO 3",     "ENV 2",      "ENV 3",      "ENV 4",
    "ENV 1", "VELOCITY", "KEYTRACK", "RANDOM", "MOD WHEEL", "AFTERTOUCH", "EXPRESSION",
};

constexpr std::array<std::string_view, 12> OSC_PARAM_NAMES{
    "Gain", "WT Pos", "Pitch", "Delay", "Phase", "Pan", "Detune", "Spread", "Offset", "FM depth", "AM depth", "?",
};

constexpr std::uint16_t FIRST_FIXED = 48;
constexpr std::array<std::string_view, 39> FIXED_NAMES{
    "Filter · Cutoff",       "Filter · Resonance",     "Master Volume",         "Mix dry/wet",
    "Membrane · Tension",    "Liquid · Viscosity",     "Liquid · Depth",        "Plate · Size",
    "Reverb · Mix",          "Delay · Time",           "Delay · Feedback",      "Delay · Mix",
    "Delay · Diffusion",     "Æsthetica · Exposure",   "Æsthetica · Caustics",  "Æsthetica · Specular",
    "Æsthetica · Plate glow", "Æsthetica · Light X",   "Æsthetica · Light Y",   "Æsthetica · Thickness",
    "Æsthetica · Glow",      "Æsthetica · Trail",      "Plate · Rotation",      "Exciter · X",
    "Exciter · Y",           "Exciter · Focus",        "Plate · Elasticity",    "Chorus · Rate",
    "Chorus · Depth",        "Chorus · Mix",           "LFO 1 · Rate",          "LFO 2 · Rate",
    "LFO 3 · Rate",          "LFO 1 · Depth",          "LFO 2 · Depth",         "LFO 3 · Depth",
    "ENV 2 · Depth",         "ENV 3 · Depth",          "ENV 4 · Depth",
};

constexpr std::uint16_t FIRST_PAIR = 87;
constexpr std::uint16_t LAST_PAIR = 102;

}  // namespace

record::Result<ModRouting> ModRouting::read_json(const record::Value& v) {
    const ModRouting d;
    ModRouting r;
    auto status = record::read_struct(v, "ModRouting", FIELDS, [&](std::size_t i, const record::Value& x) -> record::Status {
        switch (i) {
            case 0: return record::assign(record::read_integer<std::uint8_t>(x, d.source), r.source);
            case 1: return record::assign(record::read_integer<std::uint16_t>(x, d.dest), r.dest);
            case 2: return record::assign(record::read_f32(x, d.depth), r.depth);
            case 3: return record::assign(record::read_bool(x), r.enabled);
            default: return record::assign(record::read_integer<std::uint8_t>(x, d.pol), r.pol);
        }
    });
    if (!status) return std::unexpected(status.error());
    return r;
}

void write_json(record::Writer& w, const ModRouting& r) {
    w.begin_object();
    w.key("source");
    w.unsigned_integer(r.source);
    w.key("dest");
    w.unsigned_integer(r.dest);
    w.key("depth");
    w.f32(r.depth);
    w.key("enabled");
    w.boolean(r.enabled);
    w.key("pol");
    w.unsigned_integer(r.pol);
    w.end_object();
}

std::string source_name(std::uint8_t id) {
    return std::string(id < SOURCE_NAMES.size() ? SOURCE_NAMES[id] : SOURCE_NAMES[0]);
}

std::string dest_name(std::uint16_t id) {
    if (id < FIRST_FIXED) {
        return "Osc " + std::to_string(id / 12 + 1) + " · " + std::string(OSC_PARAM_NAMES[id % 12]);
    }
    if (id < FIRST_PAIR) return std::string(FIXED_NAMES[id - FIRST_FIXED]);
    if (id <= LAST_PAIR) {
        const int a = (id - FIRST_PAIR) / 4 + 1;
        const int b = (id - FIRST_PAIR) % 4 + 1;
        return "Osc " + std::to_string(a) + " · FM/AM ← Osc " + std::to_string(b);
    }
    return "Dest " + std::to_string(id);
}

}  // namespace modulation
