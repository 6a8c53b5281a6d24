/*
 * Turns the text of a V1 preset into an engine state, motion and reverb blocks, a fixed-mode flag
 * and a list of warnings. Control runs from load_v1 into import_text, which parses the text once
 * and then walks the tree through the lenient getters, so an unusable value leaves a default
 * instead of stopping the import. One Import object carries the result, the package snapshot and
 * the wave slots through the whole run. Order matters: the quick oscillators come before the
 * per-key sets that copy them, and modulations are pushed in a fixed order because matrix rows are
 * given out first come, first served.
 */
#include "preset/v1_import.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "lib/modulation/mod_routing.h"
#include "preset/wav_table.h"
#include "scala/tuning_text.h"

namespace preset {
namespace fs = std::filesystem;

namespace {

using audio::state::OscConfig;
using audio::state::TesseluneState;
using record::Value;

constexpr std::string_view E1 = "oscSet_quick mancante: non sembra un preset Tesselune V1";

// Lenient access: a missing member, null, or a value of another type is nothing.
const Value* get(const Value* object, std::string_view key) {
    if (object == nullptr || object->kind != Value::Kind::Object) return nullptr;
    // Searched from the back so that the last of several equal keys wins. If that last one is null
    // the member counts as missing, even when an earlier duplicate holds a value.
    for (std::size_t i = object->keys.size(); i-- > 0;) {
        if (object->keys[i] == key) return object->items[i].is_null() ? nullptr : &object->items[i];
    }
    return nullptr;
}

// Steps down one key at a time by folding get over the keys. A step that finds nothing leaves v
// null, and get passes null on, so callers need no check between levels.
template <class... Keys>
const Value* path_of(const Value* v, Keys... keys) {
    ((v = get(v, keys)), ...);
    return v;
}

// A finite number; an overflowing literal such as 1e400 counts as no number.
std::optional<double> number(const Value* v) {
    if (v == nullptr) return std::nullopt;
    switch (v->kind) {
        case Value::Kind::Integer: return static_cast<double>(v->integer);
        case Value::Kind::Unsigned: return static_cast<double>(v->unsigned_integer);
        case Value::Kind::Float:
            if (std::isfinite(v->number)) return v->number;
            return std::nullopt;
        default: return std::nullopt;
    }
}

// A whole number: a non-negative JSON integer.
std::optional<std::uint64_t> whole(const Value* v) {
    // Only the Unsigned kind passes: a negative integer or a Float value is refused rather than
    // rounded. Callers must still cap the result before narrowing it.
    if (v == nullptr || v->kind != Value::Kind::Unsigned) return std::nullopt;
    return v->unsigned_integer;
}

// Strict about type: a number such as 1 is not taken as true. Callers compare the result with true
// when a missing value should count as false.
std::optional<bool> boolean(const Value* v) {
    if (v == nullptr || v->kind != Value::Kind::Bool) return std::nullopt;
    return v->boolean;
}

// The pointer refers into the parsed tree, so it may be used only while that tree is alive.
const std::string* text(const Value* v) {
    if (v == nullptr || v->kind != Value::Kind::String) return nullptr;
    return &v->text;
}

// A double as a float field, or nothing when it does not fit: a non-finite
// value never enters the state.
std::optional<float> as_f32(double x) {
    // The range is tested before the cast, because converting a double beyond the float range is
    // undefined. 1e39 therefore gives nothing.
    if (!std::isfinite(x) || std::fabs(x) > static_cast<double>(FLT_MAX)) return std::nullopt;
    return static_cast<float>(x);
}

// Leaves the field alone both when the key gave no number and when the number does not fit a
// float.
void set_f32(float& field, std::optional<double> x) {
    if (x) {
        if (auto f = as_f32(*x)) field = *f;
    }
}

// Truncates toward zero (-2.7 gives -2) and pins at the limits. The limits are tested before the
// cast, since casting an out-of-range double to an integer is undefined.
std::int32_t saturate_i32(double x) {
    if (std::isnan(x)) return 0;
    x = std::trunc(x);
    if (x <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (x >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(x);
}

// Truncated; below 2 gives 1, the largest u32 caps.
std::uint32_t ratio_term(double x) {
    const double t = std::trunc(x);
    // Written as a negated comparison so that NaN also lands here and gives 1. The result is at
    // least 1, so a ratio built from it has no zero denominator.
    if (!(t >= 2.0)) return 1;
    if (t >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(t);
}

// The fractional part in 0 .. 1 (-0.25 gives 0.75); never exactly 1.
float unit_fraction(double x) {
    const double f = x - std::floor(x);
    const auto out = static_cast<float>(f);
    // Narrowing to float can round up to 1: for x = -1e-12 the double is just under 1 but the
    // nearest float is 1.0, which is the same phase as 0.
    return out >= 1.0f ? 0.0f : out;
}

// fmax and fmin ignore a NaN operand, so a NaN x comes out as lo instead of spreading.
double clamp(double x, double lo, double hi) { return std::fmin(std::fmax(x, lo), hi); }

// Bookkeeping for the custom wavetable slots of one import, shared by the quick oscillators and
// the per-key sets. An address is recorded either in given with its slot or in failed with its
// warnings.
struct WaveSlots {
    std::map<std::string, std::uint32_t> given;
    // Addresses that gave no table, with the warnings they gave: one import
    // looks each address up and reads its file once.
    std::map<std::string, std::vector<std::string>> failed;
    // Slots by the file they hold: another spelling of one file shares its slot.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> by_file;
    // The next free wave index. Custom tables use indices 4 to 7, so a value of 8 means that all
    // four are taken.
    std::uint32_t next = 4;
};

// Working state of one import. It keeps only a reference to places, which must outlive it.
struct Import {
    const ContentPlaces& places;
    ovp::PackageSnapshot packages;
    WaveSlots slots;
    WavReads reads;
    V1Import out;

    void warn(std::string text) { out.warnings.push_back(std::move(text)); }

    // Step 6: the oscillator's wave from its "wtFileUrl".
    void resolve_wave(OscConfig& osc, const std::string& u) {
        // Replaces whatever index waveType chose. When no slot can be had, the address text itself
        // picks a built-in shape.
        osc.wavetable_idx = find_slot(u).value_or(v1_builtin_guess(u));
    }

    std::optional<std::uint32_t> find_slot(const std::string& u) {
        if (u.empty()) return std::nullopt;
        // Looked up before the full check, so an address that already has a slot still resolves
        // once all slots are taken.
        if (auto it = slots.given.find(u); it != slots.given.end()) return it->second;
        if (slots.next > 7) {
            warn("Wavetable V1 \"" + u + "\": slot esauriti, uso forma base");
            return std::nullopt;
        }
        if (auto it = slots.failed.find(u); it != slots.failed.end()) {
            // The stored warnings are repeated for each use, so the final collapse can count how
            // often the address was wanted.
            for (const std::string& w : it->second) warn(w);
            return std::nullopt;
        }
        std::vector<std::string> warnings;
        const auto slot = read_slot(u, warnings);
        for (const std::string& w : warnings) warn(w);
        if (!slot) slots.failed.emplace(u, std::move(warnings));
        return slot;
    }

    // Reads the file behind an address and claims a slot for it. Failures append to warnings and
    // return before next moves, so a bad file uses up no slot.
    std::optional<std::uint32_t> read_slot(const std::string& u, std::vector<std::string>& warnings) {
        const std::string missing =
            "Wavetable V1 \"" + u + "\" non trovata nella libreria Orvenmark/Wavetables \u2014 uso una forma base simile";
        // The stored-reference lookup keeps the file inside the library or a package.
        const auto file = packages.wavetable_file(u, places.wavetables);
        if (!file) {
            warnings.push_back(missing);
            return std::nullopt;
        }
        auto [id, samples] = reads.read(*file);
        if (!samples) {
            // Found, so not "not found": the reader's own reason.
            warnings.push_back("Wavetable V1 \"" + u + "\": " + samples.error());
            return std::nullopt;
        }
        if (id) {
            // Same file under another spelling: the address is tied to the existing slot and the
            // samples just obtained are dropped. A file without an id skips this test and takes a
            // slot of its own.
            if (auto it = slots.by_file.find(*id); it != slots.by_file.end()) {
                slots.given.emplace(u, it->second);
                return it->second;
            }
        }
        // find_slot has already made sure that next is at most 7, so k stays within 0 to 3: slot 6
        // is stored at array position 2.
        const std::uint32_t s = slots.next++;
        const std::size_t k = s - 4;
        // The display name is the file name without folder and extension, so "Basic/Glass.wav"
        // shows as "Glass". An address ending in a slash has no stem and shows in full.
        std::string name = fs::path(u).stem().string();
        out.state.custom_wavetables[k] = std::move(*samples);
        out.state.custom_wavetable_names[k] = name.empty() ? u : name;
        out.state.custom_wavetable_paths[k] = u;
        slots.given.emplace(u, s);
        if (id) slots.by_file.emplace(*id, s);
        return s;
    }

    // The order counts: v1_apply_osc may set wavetable_idx from waveType, and a wtFileUrl must
    // then override it.
    void apply_with_wave(OscConfig& osc, const Value& v1_osc) {
        v1_apply_osc(osc, v1_osc);
        if (const std::string* u = text(get(&v1_osc, "wtFileUrl"))) resolve_wave(osc, *u);
    }
};

// A table from "freq_osc_i". File entries count only when finite and above 0;
// an extrapolated entry that would leave that range holds the one before it,
// so every key keeps a usable frequency.
void import_table(audio::state::TuningTable& table, const Value& list) {
    auto entry = [&](std::size_t k) -> std::optional<double> {
        if (k >= list.items.size()) return std::nullopt;
        auto x = number(&list.items[k]);
        if (x && audio::state::is_physical_hz(*x)) return x;
        return std::nullopt;
    };
    // Runs in ascending order because a gap is filled from the two keys below, which may
    // themselves have been filled. With a list of three usable entries, key 3 comes from keys 1
    // and 2, key 4 from keys 2 and 3, and so on to the end. Keys 0 and 1 have no such pair and
    // keep the value already in the table.
    for (std::size_t k = 0; k < table.hz.size(); ++k) {
        if (auto x = entry(k)) {
            table.hz[k] = *x;
        } else if (k >= 2) {
            table.hz[k] = audio::state::next_key_hz(table.hz[k - 2], table.hz[k - 1]);
        }
    }
}

void push_routing(TesseluneState& state, std::uint8_t source, std::uint16_t dest, std::vector<std::string>& warnings,
                  double depth) {
    // Tested over the whole matrix before looking for a free row, so a repeated pair neither takes
    // a second row nor raises the "full" warning.
    for (const auto& r : state.mod_matrix) {
        if (r.source == source && r.dest == dest) return;  // the first import of a pair wins
    }
    for (auto& r : state.mod_matrix) {
        // Source 0 marks a free row, which is why source ids start at 1.
        if (r.source != 0) continue;
        r = modulation::ModRouting{source, dest, static_cast<float>(clamp(depth, -1.0, 1.0)), true,
                                   modulation::POL_NATIVE};
        return;
    }
    // Indexed by source id minus 1. The V1 envelopes have ids 4 to 6 and so are named ENV 2 to ENV
    // 4.
    static constexpr std::array<std::string_view, 7> SOURCES{"LFO 1", "LFO 2", "LFO 3", "ENV 2",
                                                             "ENV 3", "ENV 4", "ENV 1"};
    const std::string source_name = source >= 1 && source <= 7 ? std::string(SOURCES[source - 1]) : "?";
    warnings.push_back("Matrice piena: collegamento V1 " + source_name + " \u2192 " + modulation::dest_name(dest) +
                       " scartato");
}

struct ModEntry {
    std::uint64_t type;
    std::uint64_t index;
    std::string param;
    double ratio;
};

// Entries that are active and carry every key; any other element is nothing.
std::vector<ModEntry> usable_entries(const Value* modulation_data) {
    std::vector<ModEntry> out;
    const Value* list = get(modulation_data, "modulation");
    if (list == nullptr || list->kind != Value::Kind::Array) return out;
    // Elements that lack a key or hold the wrong type are dropped without a warning. Only
    // complete, active entries reach the callers, which decide what to report.
    for (const Value& e : list->items) {
        const auto active = boolean(get(&e, "active"));
        const auto type = whole(get(&e, "modulatorType"));
        const auto index = whole(get(&e, "modulatorIndex"));
        const std::string* param = text(get(&e, "param"));
        const auto ratio = number(get(&e, "ratio"));
        if (active == true && type && index && param && ratio) out.push_back({*type, *index, *param, *ratio});
    }
    return out;
}

// Must hold before source_id is called. Type 0 is an LFO and type 1 an envelope, each with index 0
// to 2; a larger index would run into another source's id or be cut by the cast to 8 bits.
bool known_source(const ModEntry& e) { return e.type <= 1 && e.index <= 2; }
// LFO index 2 gives 3 and envelope index 0 gives 4, so the ids produced here are 1 to 6.
std::uint8_t source_id(const ModEntry& e) { return static_cast<std::uint8_t>(e.type == 0 ? 1 + e.index : 4 + e.index); }

// Several V1 names share one destination. When "frequency" and "fineTuning" are both driven by the
// same source, push_routing keeps whichever is listed first.
std::optional<std::uint16_t> osc_dest_offset(std::string_view param) {
    if (param == "gainDb") return 0;
    if (param == "wtPos") return 1;
    if (param == "frequency" || param == "fineTuning") return 2;
    if (param == "delay" || param == "delayL" || param == "delayR") return 3;
    if (param == "phase" || param == "phaseL") return 4;
    if (param == "pan") return 5;
    if (param == "offset") return 8;
    return std::nullopt;
}

// Called once for the quick oscillators and once for each key element. All calls write to the same
// matrix, so a key's modulation becomes global, and warned_once, owned by the caller, limits that
// notice to one per import.
void import_osc_mods(const Value* oscillators, TesseluneState& state, std::vector<std::string>& warnings, bool per_key,
                     bool& warned_once) {
    for (std::uint16_t n = 0; n < 4; ++n) {
        const Value* osc = get(oscillators, "osc_" + std::to_string(n + 1));
        for (const ModEntry& e : usable_entries(get(osc, "modulationData"))) {
            if (!known_source(e)) {
                warnings.push_back("Modulatore V1 sconosciuto (tipo " + std::to_string(e.type) + ", indice " +
                                   std::to_string(e.index) + ") \u2014 ignorato");
                continue;
            }
            const auto offset = osc_dest_offset(e.param);
            if (!offset) {
                warnings.push_back("Parametro V1 \"" + e.param + "\" non modulabile in V2 \u2014 collegamento ignorato");
                continue;
            }
            if (per_key && !warned_once) {
                warnings.push_back("Modulazioni per-tasto V1 applicate globalmente (la matrice V2 \u00e8 per oscillatore)");
                warned_once = true;
            }
            // Each oscillator owns a block of 12 destinations: "pan" on osc_3 (n = 2) is 2 * 12 +
            // 5 = 29. The highest value reached is 3 * 12 + 8 = 44, below the filter's 48.
            push_routing(state, source_id(e), static_cast<std::uint16_t>(n * 12 + *offset), warnings, e.ratio);
        }
    }
}

void apply_lfo(LfoSnapshot& lfo, const Value* v) {
    if (auto on = boolean(get(v, "powerState"))) lfo.on = *on;
    if (auto f = number(get(v, "frequency"))) lfo.rate_hz = static_cast<float>(clamp(*f, 0.02, 20.0));
    if (auto w = whole(get(v, "waveType"))) {
        // Reorders the shapes: V1 types 1 and 3 swap places, 0 and 2 stay. A type above 3 becomes
        // shape 4 without reading the table.
        static constexpr std::array<Index, 4> SHAPES{0, 3, 2, 1};
        lfo.shape = *w <= 3 ? SHAPES[*w] : 4;
    }
    if (auto s = boolean(get(v, "sync"))) lfo.sync = *s;
    // Capped while still 64 bits wide, since narrowing first would turn 2^32 into 0. Zero becomes
    // 1, which keeps both terms of the ratio in 1 to 32.
    if (auto n = whole(get(v, "numerator"))) lfo.num = *n == 0 ? 1 : static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, 32));
    if (auto d = whole(get(v, "denominator"))) lfo.den = *d == 0 ? 1 : static_cast<std::uint32_t>(std::min<std::uint64_t>(*d, 32));
    if (auto t = whole(get(v, "tempo"))) lfo.note = std::min<std::uint64_t>(*t, 2);
    if (auto p = number(get(v, "phase"))) lfo.phase = unit_fraction(*p);
    if (auto r = boolean(get(v, "retrigger"))) lfo.retrig = *r;
}

void apply_filter(MotusSnapshot& motus, const Value* filter, std::vector<std::string>& warnings) {
    if (filter == nullptr) return;
    // Unlike the cutoff and resonance, this is always written once a filter object exists: a
    // missing powerState means off.
    motus.filter_on = boolean(get(filter, "powerState")) == true;
    if (auto c = number(get(filter, "cutoff"))) motus.filter_cutoff = static_cast<float>(clamp(*c, 20.0, 20000.0));
    if (auto r = number(get(filter, "resonance"))) motus.filter_res = static_cast<float>(clamp(*r, 0.5, 10.0));
    // Set first, so a missing type and one above 3 both end as kind 0. Only the latter warns.
    motus.filter_kind = 0;
    if (auto t = whole(get(filter, "filterType"))) {
        if (*t <= 2) {
            motus.filter_kind = *t;
        } else if (*t == 3) {
            motus.filter_kind = 5;
        } else {
            warnings.push_back("Filtro V1 di tipo " + std::to_string(*t) +
                               " (allpass/none) senza equivalente \u2014 passa-basso");
        }
    }
}

// The handles arrive as JSON text inside a JSON string, hence the second parse. Text that does not
// parse, or holds fewer than four handles, leaves the envelope untouched.
void apply_envelope(EnvSnapshot& env, const std::string& handles_text) {
    auto parsed = record::parse(handles_text, record::Overflow::AsNull);
    if (!parsed) return;
    const Value* handles = get(&*parsed, "handles");
    if (handles == nullptr || handles->kind != Value::Kind::Array || handles->items.size() < 4) return;
    std::array<double, 4> x{};
    std::array<double, 4> y{};
    for (std::size_t i = 0; i < 4; ++i) {
        x[i] = number(get(&handles->items[i], "x")).value_or(0.0);
        y[i] = number(get(&handles->items[i], "y")).value_or(0.0);
    }
    // Times are the horizontal gaps between neighbouring handles, one unit being 4000 ms: x going
    // from 0.1 to 0.35 gives an attack of 1000 ms. Handles out of order give a negative gap, which
    // the clamp raises to 0.5 ms.
    env.attack_ms = static_cast<float>(clamp((x[1] - x[0]) * 4000.0, 0.5, 15000.0));
    env.decay_ms = static_cast<float>(clamp((x[2] - x[1]) * 4000.0, 0.5, 15000.0));
    env.release_ms = static_cast<float>(clamp((x[3] - x[2]) * 4000.0, 0.5, 15000.0));
    // The third handle ends the decay, so its height is the sustain level.
    env.sustain = static_cast<float>(clamp(y[2], 0.0, 1.0));
}

ReverbSnapshot import_reverb(const Value* data) {
    ReverbSnapshot r;
    r.size = 0.5f;
    r.damp = 0.3f;
    r.width = 0.7f;
    r.mix = 0.25f;
    // Without reverb data the block stays off at these values. An empty object differs: the same
    // defaults apply, but the mix of 0.25 switches the reverb on below.
    r.on = false;
    if (data != nullptr) {
        r.size = static_cast<float>(clamp(number(get(data, "size")).value_or(0.5), 0.0, 1.0));
        r.damp = static_cast<float>(clamp(number(get(data, "damping")).value_or(0.3), 0.0, 1.0));
        r.width = static_cast<float>(clamp(number(get(data, "width")).value_or(0.7), 0.0, 1.0));
        r.mix = static_cast<float>(clamp(number(get(data, "dryWet")).value_or(0.25), 0.0, 1.0));
        r.on = r.mix > 0.001f;
    }
    r.predelay_ms = 0.0f;
    r.movement = 0.0f;
    r.lowcut_hz = 20.0f;
    r.pre_visuals = true;
    return r;
}

}  // namespace

std::uint32_t v1_builtin_guess(std::string_view text) {
    const std::string lower = scala::ascii_lower(text);
    // The first match wins, so a name with both "pulse" and "saw" in it gives 1.
    if (lower.find("saw") != std::string::npos) return 1;
    if (lower.find("square") != std::string::npos || lower.find("pulse") != std::string::npos) return 2;
    if (lower.find("tri") != std::string::npos) return 3;
    return 0;
}

// Writes onto whatever osc already holds. That lets the same function fill a fresh oscillator and
// lay one key's changes over a copy of the quick set.
void v1_apply_osc(OscConfig& osc, const Value& v1_osc) {
    const Value* o = &v1_osc;
    // Decibels to linear gain: -20 dB gives 0.1. A huge value such as 800 dB would be 1e40, too
    // large for a float, and leaves the gain as it was.
    if (auto db = number(get(o, "gainDb"))) set_f32(osc.gain, std::pow(10.0, *db / 20.0));
    set_f32(osc.pan, number(get(o, "pan")));
    set_f32(osc.fine_tuning, number(get(o, "fineTuning")));
    if (auto oct = number(get(o, "octaveShift"))) osc.octave = saturate_i32(*oct);
    set_f32(osc.wt_pos, number(get(o, "wtPos")));
    if (auto on = boolean(get(o, "powerState"))) osc.enabled = *on;

    if (boolean(get(o, "fftState")) == true) {
        const auto left = number(get(o, "phaseL"));
        const auto right = number(get(o, "phaseR"));
        // One phase and a target are stored, and zero counts as not set. 90 on both sides gives
        // 0.25 on Both; 90 left with 45 right gives 0.25 on Left; the right value is used only
        // when the left is missing or zero.
        if (left && *left != 0.0) {
            osc.phase = unit_fraction(*left / 360.0);
            osc.phase_target = right && *right == *left ? audio::state::ChannelTarget::Both
                                                        : audio::state::ChannelTarget::Left;
        } else if (right && *right != 0.0) {
            osc.phase = unit_fraction(*right / 360.0);
            osc.phase_target = audio::state::ChannelTarget::Right;
        }
    }

    const auto delay_l = number(get(o, "delayL"));
    const auto delay_r = number(get(o, "delayR"));
    const auto offset = number(get(o, "offset"));
    if (delay_l || delay_r || (offset && *offset != 0.0)) {
        // Distance to the nearest whole cycle, halves away from zero.
        auto wrap = [](double x) { return x - std::round(x); };
        // A side without its own key starts from the delay osc already holds, then the common
        // offset is added. A delay of 0.5 with an offset of 0.25 makes 0.75, which wraps to -0.25.
        const double left = wrap(delay_l.value_or(osc.delay) + offset.value_or(0.0));
        const double right = wrap(delay_r.value_or(osc.delay_r) + offset.value_or(0.0));
        if (std::isfinite(left) && std::isfinite(right)) {
            osc.delay = static_cast<float>(left);
            osc.delay_r = static_cast<float>(right);
            // Compared after wrapping and before narrowing, so delays of 0.25 and 1.25 count as
            // linked.
            osc.delay_linked = std::fabs(left - right) < 1e-9;
        }
    }

    if (auto w = number(get(o, "waveType"))) {
        // V1 types 1 and 2 are swapped against the built-in indices, and 4 goes to 8 because 4 to
        // 7 belong to custom tables. The comparison is exact, so 1.5 falls to 0.
        osc.wavetable_idx = *w == 1.0 ? 2 : *w == 2.0 ? 1 : *w == 3.0 ? 3 : *w == 4.0 ? 8 : 0;
    }
    for (std::size_t i = 0; i < 4; ++i) {
        if (auto m = number(get(o, "audioModMode_" + std::to_string(i)))) osc.osc_mod_mode[i] = std::trunc(*m) > 0.0 ? 1 : 0;
        if (auto a = number(get(o, "audioModAmount_" + std::to_string(i)))) {
            osc.osc_mod_amount[i] = static_cast<float>(clamp(*a, -1.0, 1.0));
        }
    }
    if (auto f = number(get(o, "frequency")); f && audio::state::is_physical_hz(*f)) osc.frequency_override = *f;

    auto& follow = osc.follow;
    // Target and ratio are read before followMode, which tests the target and may overwrite the
    // ratio.
    if (auto t = number(get(o, "oscToFollow"))) follow.target = saturate_i32(*t);
    if (auto n = number(get(o, "numerator"))) follow.ratio_num = ratio_term(*n);
    if (auto d = number(get(o, "denominator"))) follow.ratio_den = ratio_term(*d);
    if (auto mode = number(get(o, "followMode"))) {
        using follow_engine::FollowMode;
        const double m = std::trunc(*mode);
        // A negative target rules out following, whatever mode the file asks for.
        if (follow.target < 0) {
            follow.mode = FollowMode::None;
        } else if (m == 1.0) {
            follow.mode = FollowMode::Math;
        } else if (m == 2.0) {
            follow.mode = FollowMode::Bwe;
        } else {
            follow.mode = FollowMode::Ratio;
            // Modes above 2 follow at 1:1 and discard the ratio read above; mode 0 or less keeps
            // it.
            if (m > 2.0) {
                follow.ratio_num = 1;
                follow.ratio_den = 1;
            }
        }
    }
    if (auto op = number(get(o, "mathOperation"))) {
        using follow_engine::MathOp;
        const double m = std::trunc(*op);
        follow.math_op = m == 1.0 ? MathOp::Sub : m == 2.0 ? MathOp::Mul : m == 3.0 ? MathOp::Div : MathOp::Add;
    }
    if (auto c = number(get(o, "mathValue"))) follow.math_constant = *c;
    set_f32(follow.bwe_delta_hz, number(get(o, "bweOffset")));
}

record::Result<V1Import> load_v1(const fs::path& path) { return load_v1(path, content_places()); }

namespace {

record::Result<V1Import> import_text(const std::string& file_text, const ContentPlaces& places) {
    // A number too large for a double stands for no number, as every other
    // unusable value does, instead of refusing the file.
    auto parsed = record::parse(file_text, record::Overflow::AsNull);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const Value* root = &*parsed;

    // The package snapshot is taken once, so all wavetable lookups of this import use the same
    // one. The state and motus references below point into im.out, which must not be moved from
    // before the end.
    Import im{places, ovp::PackageSnapshot(places.packages), {}, {}, {}};
    TesseluneState& state = im.out.state;

    const Value* tuning = get(root, "tuningData");
    if (auto f = number(get(tuning, "baseFreq")); f && audio::state::is_physical_hz(*f)) state.base_freq = *f;
    // Capped before narrowing: 300 gives 127, where a bare cast to 8 bits would give 44.
    if (auto n = whole(get(tuning, "baseNote"))) state.base_note = static_cast<std::uint8_t>(std::min<std::uint64_t>(*n, 127));
    for (std::size_t i = 0; i < audio::state::OSC_COUNT; ++i) {
        // Tuning lists are numbered from 0 while oscillators are numbered from 1, so freq_osc_0
        // belongs with osc_1.
        const Value* list = path_of(tuning, "freq_lists", "freq_osc_" + std::to_string(i));
        if (list != nullptr && list->kind == Value::Kind::Array) import_table(state.tuning[i], *list);
    }

    const Value* oscillators = path_of(root, "oscSet_quick", "oscillators");
    if (oscillators == nullptr) return std::unexpected(std::string(E1));
    for (std::size_t n = 0; n < audio::state::OSC_COUNT; ++n) {
        const Value* osc = get(oscillators, "osc_" + std::to_string(n + 1));
        // An oscillator missing from the file keeps the state's own default and is not reset.
        if (osc == nullptr) continue;
        state.quick[n] = OscConfig::for_oscillator(1);
        im.apply_with_wave(state.quick[n], *osc);
    }

    const Value* keys = path_of(root, "keysData", "keys");
    const bool has_keys = keys != nullptr && keys->kind == Value::Kind::Array;
    if (has_keys) {
        for (const Value& element : keys->items) {
            const auto key = whole(get(&element, "keyIndex"));
            if (!key || *key >= 128) continue;
            // Starts from the finished quick set, so a key needs to carry only what differs. This
            // is why the quick loop has to run first.
            audio::state::OscSet set = state.quick;
            const Value* key_oscs = get(&element, "oscillators");
            for (std::size_t n = 0; n < audio::state::OSC_COUNT; ++n) {
                if (const Value* osc = get(key_oscs, "osc_" + std::to_string(n + 1))) im.apply_with_wave(set[n], *osc);
            }
            // A later element with the same keyIndex replaces the earlier set whole; the two are
            // not merged.
            state.custom_keys[static_cast<std::uint8_t>(*key)] = set;
        }
    }

    im.out.fixed_mode = boolean(path_of(root, "settingsData", "fixed"));

    MotusSnapshot& motus = im.out.motus;
    const Value* lfos = path_of(root, "lfoSetData", "LFOs");
    for (std::size_t k = 0; k < 3; ++k) {
        if (const Value* lfo = get(lfos, "LFO_" + std::to_string(k + 1))) apply_lfo(motus.lfo[k], lfo);
    }
    const Value* filter = get(root, "filterData");
    apply_filter(motus, filter, im.out.warnings);

    const Value* envelopes = path_of(root, "envelopeSetData", "envelopes");
    // envelope_1 to envelope_3 go to env[1] to env[3], and env[0] keeps its defaults. This matches
    // source_id, where the first V1 envelope is named ENV 2.
    for (std::size_t j = 1; j <= 3; ++j) {
        if (const std::string* h = text(path_of(envelopes, "envelope_" + std::to_string(j), "handlesData"))) {
            apply_envelope(motus.env[j], *h);
        }
    }

    // From here on the order decides who gets a row when the matrix fills up: quick oscillators,
    // then keys, then the filter, then the LFOs.
    bool warned_once = false;
    import_osc_mods(oscillators, state, im.out.warnings, false, warned_once);
    if (has_keys) {
        for (const Value& element : keys->items) {
            import_osc_mods(get(&element, "oscillators"), state, im.out.warnings, true, warned_once);
        }
    }
    for (const ModEntry& e : usable_entries(get(filter, "modulationData"))) {
        if (!known_source(e)) continue;
        if (e.param == "cutoff") {
            push_routing(state, source_id(e), 48, im.out.warnings, e.ratio);
        } else if (e.param == "resonance") {
            push_routing(state, source_id(e), 49, im.out.warnings, e.ratio);
        } else {
            im.warn("Modulazione V1 del filtro su \"" + e.param + "\" non supportata \u2014 ignorata");
        }
    }
    for (std::uint16_t k = 1; k <= 3; ++k) {
        const Value* lfo = get(lfos, "LFO_" + std::to_string(k));
        for (const ModEntry& e : usable_entries(get(lfo, "modulationData"))) {
            if (!known_source(e)) continue;
            if (e.param == "rate" || e.param == "frequency") {
                // k starts at 1, so rates use destinations 78 to 80 and the amounts below use 81
                // to 83, without overlap.
                push_routing(state, source_id(e), static_cast<std::uint16_t>(77 + k), im.out.warnings, e.ratio);
            } else if (e.param == "gain" || e.param == "amount" || e.param == "amplitude") {
                push_routing(state, source_id(e), static_cast<std::uint16_t>(80 + k), im.out.warnings, e.ratio);
            } else {
                im.warn("Modulazione V1 dell'LFO " + std::to_string(k) + " su \"" + e.param +
                        "\" non supportata \u2014 ignorata");
            }
        }
    }

    im.out.reverb = import_reverb(get(root, "reverbData"));
    // One file named by every key says so once, with the count.
    im.out.warnings = collapse_repeats(std::move(im.out.warnings));
    // The explicit move is needed: im.out is a member, not a local variable, so a plain return
    // would copy the whole state with its wavetables.
    return std::move(im.out);
}

}  // namespace

record::Result<V1Import> load_v1(const fs::path& path, const ContentPlaces& places) {
    // A file within the size limit can still ask for more memory than there
    // is; that fails this import, never the host.
    try {
        auto file_text = read_text_file(path);
        if (!file_text) return std::unexpected(std::move(file_text.error()));
        return import_text(*file_text, places);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("not enough memory to read the file"));
    } catch (const std::length_error&) {
        // Strings and vectors throw length_error when asked for more than their maximum size, so
        // it is reported like a failed allocation.
        return std::unexpected(std::string("not enough memory to read the file"));
    }
}

}  // namespace preset
