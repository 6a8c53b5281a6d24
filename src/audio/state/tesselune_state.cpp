/*
 * Turns a TesseluneState into JSON and back, and repairs or refuses what does not fit. Reading
 * goes through one field table, whose positions pick the reader for each value; each reader builds
 * its result aside and hands it over only once it is complete. A wrong shape fails the whole read,
 * while a table of unusable length is dropped afterwards with a warning. table_fault holds the
 * length rules for both directions, so the check made before writing and the one made after
 * reading agree.
 */
#include "audio/state/tesselune_state.h"

#include <algorithm>
#include <charconv>

namespace audio::state {
namespace {

using record::assign;
using record::Status;
using record::Value;

// The position of a name here is the index that read_json switches on: "base_freq" is entry 3 and
// is read by case 3. Inserting or moving an entry means renumbering the cases, and the last entry
// is the one served by default.
constexpr std::array<record::FieldRule, 14> FIELDS{{
    {"quick", true, true},
    {"custom_keys", false, false},
    {"tuning", true, true},
    {"base_freq", true, true},
    {"base_note", true, true},
    {"custom_wavetables", false, false},
    {"custom_wavetable_names", false, false},
    {"custom_wavetable_paths", false, false},
    {"mod_matrix", false, false},
    {"tuning_label", false, false},
    {"lfo_mode", false, false},
    {"lfo_wavetables", false, false},
    {"lfo_wavetable_names", false, false},
    {"lfo_wavetable_paths", false, false},
}};

// Reads exactly N elements with read_one and stops at the first error. The elements collect in a
// local array, so `into` keeps its old contents on failure.
template <class T, std::size_t N, class ReadOne>
Status read_fixed(const Value& v, std::array<T, N>& into, ReadOne read_one) {
    // This has to come before the loop, which indexes v.items up to N without a bounds check of
    // its own.
    if (auto s = record::expect_array(v, N); !s) return s;
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        if (auto s = assign(read_one(v.items[i]), out[i]); !s) return s;
    }
    into = std::move(out);
    return {};
}

record::Result<OscSet> read_osc_set(const Value& v) {
    OscSet set;
    if (auto s = read_fixed(v, set, [](const Value& x) { return OscConfig::read_json(x); }); !s) {
        return std::unexpected(s.error());
    }
    return set;
}

// A sample buffer; a stored null sample (not finite when written) reads as silence.
record::Result<std::optional<SampleBuffer>> read_samples(const Value& v) {
    // Null means an empty slot, which differs from an empty array: that one gives a buffer of zero
    // samples. Lengths are not judged here, so a bad one costs only its table in drop_unusable and
    // not the whole state.
    if (v.is_null()) return std::optional<SampleBuffer>{};
    if (v.kind != Value::Kind::Array) return std::unexpected(record::invalid_type(v, "a sequence"));
    SampleBuffer out(v.items.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (auto s = assign(record::read_f32(v.items[i], 0.0f), out[i]); !s) return std::unexpected(s.error());
    }
    return std::optional<SampleBuffer>{std::move(out)};
}

record::Result<std::optional<std::string>> read_text(const Value& v) {
    if (v.is_null()) return std::optional<std::string>{};
    // The limit counts bytes, not characters, and is tested before read_string so that an
    // oversized text is refused without being read. A text of exactly MAX_TEXT_FIELD_BYTES passes.
    if (v.kind == Value::Kind::String && v.text.size() > MAX_TEXT_FIELD_BYTES) {
        return std::unexpected(record::invalid_length(
            v.text.size(), "a text of at most " + std::to_string(MAX_TEXT_FIELD_BYTES) + " bytes"));
    }
    auto s = record::read_string(v);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>{std::move(*s)};
}

// Accepts plain decimal digits only: "60" gives 60, while "", "-1", "12a" and "256" are refused.
// Leading zeros are allowed, so "7" and "007" name the same key.
record::Result<std::uint8_t> key_number(const std::string& name) {
    unsigned n = 0;
    const char* first = name.data();
    const char* last = first + name.size();
    auto [end, ec] = std::from_chars(first, last, n);
    // The empty test comes first because front() on an empty string is undefined. `end != last`
    // catches trailing characters, and ec catches numbers too large for unsigned.
    if (name.empty() || name.front() < '0' || name.front() > '9' || ec != std::errc() || end != last || n > 255) {
        return std::unexpected("invalid value: string \"" + name + "\", expected a key number from 0 to 255");
    }
    return static_cast<std::uint8_t>(n);
}

Status read_custom_keys(const Value& v, std::map<std::uint8_t, OscSet>& into) {
    if (v.kind != Value::Kind::Object) return std::unexpected(record::invalid_type(v, "a map"));
    std::map<std::uint8_t, OscSet> out;
    for (std::size_t m = 0; m < v.items.size(); ++m) {
        auto key = key_number(v.keys[m]);
        if (!key) return std::unexpected(key.error());
        auto set = read_osc_set(v.items[m]);
        if (!set) return std::unexpected(set.error());
        out[*key] = *set;  // a repeated key: the later entry wins
    }
    into = std::move(out);
    return {};
}

// The length is free, unlike in read_fixed: a short list leaves the remaining routes at their
// defaults.
Status read_mod_matrix(const Value& v, modulation::ModMatrix& into) {
    if (v.kind != Value::Kind::Array) return std::unexpected(record::invalid_type(v, "a sequence"));
    modulation::ModMatrix out{};
    for (std::size_t i = 0; i < v.items.size(); ++i) {
        auto route = modulation::ModRouting::read_json(v.items[i]);
        if (!route) return std::unexpected(route.error());
        // Routes past the matrix size are parsed and then dropped, so a malformed one there still
        // fails the read.
        if (i < out.size()) out[i] = *route;
    }
    into = out;
    return {};
}

void write_osc_set(record::Writer& w, const OscSet& set) {
    w.begin_array();
    for (const OscConfig& c : set) write_json(w, c);
    w.end_array();
}

// An empty slot is written as null rather than skipped, which keeps each table at its slot index
// and the array at the N elements read_fixed expects.
template <std::size_t N>
void write_optional_samples(record::Writer& w, const std::array<std::optional<SampleBuffer>, N>& buffers) {
    w.begin_array();
    for (const auto& b : buffers) {
        if (!b) {
            w.null();
            continue;
        }
        w.begin_array();
        for (float x : *b) w.f32(x);
        w.end_array();
    }
    w.end_array();
}

template <std::size_t N>
void write_optional_texts(record::Writer& w, const std::array<std::optional<std::string>, N>& texts) {
    w.begin_array();
    for (const auto& t : texts) {
        if (t) {
            w.string(*t);
        } else {
            w.null();
        }
    }
    w.end_array();
}

}  // namespace

std::array<TuningTable, OSC_COUNT> TesseluneState::standard_tuning() {
    const TuningTable t = TuningTable::standard();
    // One copy for each oscillator, spelled out: if OSC_COUNT grew past four this would still
    // compile, and the added tables would hold 0 Hz for every key.
    return {t, t, t, t};
}

// Both limits are inclusive. The size limits are tested before the frame rule, so a single sample
// is reported as too short; with whole_frames, 4096 samples pass and 3000 do not, since 952 are
// left over.
std::optional<std::string> table_fault(std::size_t samples, bool whole_frames) {
    if (samples < MIN_TABLE_SAMPLES) return "meno di " + std::to_string(MIN_TABLE_SAMPLES) + " campioni";
    if (samples > MAX_TABLE_SAMPLES) return "più di " + std::to_string(MAX_TABLE_SAMPLES) + " campioni";
    if (whole_frames && samples % TABLE_FRAME_SAMPLES != 0) {
        return "non in frame interi da " + std::to_string(TABLE_FRAME_SAMPLES) + " campioni";
    }
    return std::nullopt;
}

namespace {

// Slots are counted from 1 in messages: an unnamed slot 0 with the fallback "custom_" becomes
// "custom_1".
std::string table_name(const std::optional<std::string>& name, std::string_view fallback, std::size_t k) {
    return name ? *name : std::string(fallback) + std::to_string(k + 1);
}

template <std::size_t N>
void drop_unusable(std::array<std::optional<SampleBuffer>, N>& tables, std::array<std::optional<std::string>, N>& names,
                   std::array<std::optional<std::string>, N>& paths, bool whole_frames, std::string_view fallback,
                   std::vector<std::string>& warnings) {
    for (std::size_t k = 0; k < N; ++k) {
        if (!tables[k]) continue;
        const auto fault = table_fault(tables[k]->size(), whole_frames);
        if (!fault) continue;
        // The message has to be built before the resets below, since it takes the name from the
        // slot. Name and path go with the table so that neither is left describing a table that is
        // gone.
        warnings.push_back("Wavetable \"" + table_name(names[k], fallback, k) + "\" embedded corrotta: " + *fault);
        tables[k].reset();
        names[k].reset();
        paths[k].reset();
    }
}

}  // namespace

// Applies the limits of the reading side, table_fault for lengths and MAX_TEXT_FIELD_BYTES for
// texts, without changing the state. Tables come before texts and custom tables before LFO ones,
// so only the first problem found is returned.
std::optional<std::string> unwritable(const TesseluneState& s) {
    const auto tables = [&](const auto& list, const auto& names, bool whole_frames,
                            std::string_view fallback) -> std::optional<std::string> {
        for (std::size_t k = 0; k < list.size(); ++k) {
            if (!list[k]) continue;
            if (auto fault = table_fault(list[k]->size(), whole_frames)) {
                return "Wavetable \"" + table_name(names[k], fallback, k) + "\": " + *fault;
            }
        }
        return std::nullopt;
    };
    // The whole_frames flags and fallback names here must match the drop_unusable calls in
    // read_json, or a state could pass this check and lose a table when read back.
    if (auto f = tables(s.custom_wavetables, s.custom_wavetable_names, false, "custom_")) return f;
    if (auto f = tables(s.lfo_wavetables, s.lfo_wavetable_names, true, "LFO ")) return f;
    const auto texts = [](const auto& list) {
        return std::any_of(list.begin(), list.end(), [](const auto& t) { return t && t->size() > MAX_TEXT_FIELD_BYTES; });
    };
    if (texts(s.custom_wavetable_names) || texts(s.custom_wavetable_paths) || texts(s.tuning_label) ||
        texts(s.lfo_wavetable_names) || texts(s.lfo_wavetable_paths)) {
        return "un nome o un percorso oltre " + std::to_string(MAX_TEXT_FIELD_BYTES) + " byte";
    }
    return std::nullopt;
}

record::Result<TesseluneState> TesseluneState::read_json(const Value& v) {
    // Unusable tables are dropped in this overload too; only the messages about them are
    // discarded.
    std::vector<std::string> ignored;
    return read_json(v, ignored);
}

record::Result<TesseluneState> TesseluneState::read_json(const Value& v, std::vector<std::string>& warnings) {
    // A default state kept unchanged beside `s`, as the source of the fallback values for
    // base_freq and base_note.
    const TesseluneState d;
    TesseluneState s;
    auto status = record::read_struct(v, "TesseluneState", FIELDS, [&](std::size_t i, const Value& x) -> Status {
        switch (i) {
            case 0: return assign(read_osc_set(x), s.quick);
            case 1: return read_custom_keys(x, s.custom_keys);
            case 2: return read_fixed(x, s.tuning, [](const Value& e) { return TuningTable::read_json(e); });
            case 3: return assign(record::read_f64(x, d.base_freq), s.base_freq);
            case 4: return assign(record::read_integer<std::uint8_t>(x, d.base_note), s.base_note);
            case 5: return read_fixed(x, s.custom_wavetables, read_samples);
            case 6: return read_fixed(x, s.custom_wavetable_names, read_text);
            case 7: return read_fixed(x, s.custom_wavetable_paths, read_text);
            case 8: return read_mod_matrix(x, s.mod_matrix);
            case 9: return read_fixed(x, s.tuning_label, read_text);
            case 10:
                return read_fixed(x, s.lfo_mode, [](const Value& e) { return record::read_integer<std::uint8_t>(e, 0); });
            case 11: return read_fixed(x, s.lfo_wavetables, read_samples);
            case 12: return read_fixed(x, s.lfo_wavetable_names, read_text);
            default: return read_fixed(x, s.lfo_wavetable_paths, read_text);
        }
    });
    // Returning before the repairs below means that a failed read adds nothing to `warnings`.
    if (!status) return std::unexpected(status.error());
    // A base no key can sound at is the default one.
    if (!is_physical_hz(s.base_freq)) s.base_freq = d.base_freq;
    // The repairs wait until all fields are in, because each needs a table together with its name
    // and path, which arrive as separate fields. Only LFO tables must be whole frames.
    drop_unusable(s.custom_wavetables, s.custom_wavetable_names, s.custom_wavetable_paths, false, "custom_", warnings);
    drop_unusable(s.lfo_wavetables, s.lfo_wavetable_names, s.lfo_wavetable_paths, true, "LFO ", warnings);
    return s;
}

// The key names must match FIELDS, which is what read_json looks them up by; a new field needs an
// entry in FIELDS, a case there and a key here.
void write_json(record::Writer& w, const TesseluneState& s) {
    w.begin_object();
    w.key("quick");
    write_osc_set(w, s.quick);
    w.key("custom_keys");
    w.begin_object();
    for (const auto& [key, set] : s.custom_keys) {
        // JSON object keys are text, so key 60 is written as "60" and key_number turns it back
        // into a number.
        w.key(std::to_string(key));
        write_osc_set(w, set);
    }
    w.end_object();
    w.key("tuning");
    w.begin_array();
    for (const TuningTable& t : s.tuning) write_json(w, t);
    w.end_array();
    w.key("base_freq");
    w.f64(s.base_freq);
    w.key("base_note");
    w.unsigned_integer(s.base_note);
    w.key("custom_wavetables");
    write_optional_samples(w, s.custom_wavetables);
    w.key("custom_wavetable_names");
    write_optional_texts(w, s.custom_wavetable_names);
    w.key("custom_wavetable_paths");
    write_optional_texts(w, s.custom_wavetable_paths);
    w.key("mod_matrix");
    w.begin_array();
    for (const auto& r : s.mod_matrix) write_json(w, r);
    w.end_array();
    w.key("tuning_label");
    write_optional_texts(w, s.tuning_label);
    w.key("lfo_mode");
    w.begin_array();
    for (auto m : s.lfo_mode) w.unsigned_integer(m);
    w.end_array();
    w.key("lfo_wavetables");
    write_optional_samples(w, s.lfo_wavetables);
    w.key("lfo_wavetable_names");
    write_optional_texts(w, s.lfo_wavetable_names);
    w.key("lfo_wavetable_paths");
    write_optional_texts(w, s.lfo_wavetable_paths);
    w.end_object();
}

}  // namespace audio::state
