/*
 * Translates a Design into the PresetParts that a save takes. make_preset fills the engine state
 * itself, first the oscillators and their wavetables, then the modulation routes, then the tuning;
 * host_of and visual_of derive the host values and the look from the same design. A scale goes
 * through tuning_scale, becomes a frequency table and passes held_as_read before it is copied to
 * the four tunings. The first wavetable or scale that cannot be had ends the work with an error
 * that starts with the design's name.
 */
#include "make_preset.h"

#include <cmath>
#include <map>

#include "lib/params/tesselune_params.h"
#include "preset/host_snapshot_base.h"
#include "preset/wav_table.h"
#include "record/json_value.h"
#include "record/json_writer.h"
#include "scala/scale.h"
#include "scale_db/scale_db.h"

namespace factory_presets {
namespace {

// The reference the tuning page lays a scale out from when nothing was moved.
constexpr double REFERENCE_HZ = 432.0;
constexpr std::uint8_t REFERENCE_KEY = 69;

// The root key's frequency in the instrument's own equal temperament.
double key_hz(std::uint8_t key) {
    // Twelve keys double the frequency: key 81 gives 432 * 2 = 864 Hz, and key 60 gives 432 *
    // 2^(-9/12), about 256.9 Hz.
    return REFERENCE_HZ * std::exp2((static_cast<double>(key) - REFERENCE_KEY) / 12.0);
}

preset::HostSnapshot host_of(const Design& d) {
    const params::TesseluneParams fresh;
    // Starts from the snapshot of fresh parameters, so a field not assigned below keeps its base
    // value. The base must come with motus, reverb and delay present, as they are dereferenced
    // without a check.
    preset::HostSnapshot h = preset::host_snapshot_base(fresh);
    const Look& l = d.look_value;
    h.substance = l.world == World::Liquid ? 1 : 0;
    // A plate takes only shapes 1 and 2, so a plate design with shape 0 is stored as 1. A disc is
    // 0 whatever its shape says, and the other worlds pass their shape through. container_shape
    // gets the raw number in each case.
    h.plate_shape = l.world == World::Plate ? (l.shape == 2 ? 2 : 1) : (l.world == World::Disc ? 0 : l.shape);
    h.container_shape = l.shape;
    h.plate_rig = 1;
    // Only the size that belongs to the design's world is written; the other one stays at its base
    // value.
    if (l.world == World::Liquid) {
        h.liquid_size = l.size_cm;
    } else {
        h.sand_size = l.size_cm;
    }
    h.membrane_density = l.density;
    h.membrane_thickness = l.thickness_mm;
    h.membrane_tension = l.tension;
    // A membrane has no stiffness: the field then takes its tension branch.
    h.membrane_elasticity = l.world == World::Membrane ? 0.0f : l.elasticity_gpa;
    h.liquid_density = l.liquid_density;
    h.liquid_viscosity = l.viscosity;
    h.liquid_depth = l.depth_mm;
    // field_picture tests for a liquid with engine 0 to choose its longer run of frames, so this
    // flag also decides how long a thumbnail takes.
    h.liquid_engine = l.figura ? 1 : 0;
    h.plate_rotation = l.rotation_deg;
    h.excite_x = l.exciter_x;
    h.excite_y = l.exciter_y;
    h.excite_focus = l.exciter_focus;

    preset::MotusSnapshot& m = *h.motus;
    for (std::size_t k = 0; k < 3; ++k) {
        const Lfo& lfo = d.lfos[k];
        m.lfo[k].on = lfo.is_on;
        m.lfo[k].shape = static_cast<preset::Index>(lfo.shape);
        m.lfo[k].rate_hz = lfo.rate_hz;
        // The design's sync and invert are not consulted: both are forced off rather than left to
        // the base snapshot.
        m.lfo[k].sync = false;
        m.lfo[k].phase = lfo.phase;
        m.lfo[k].retrig = lfo.retrig;
        m.lfo[k].invert = false;
    }
    for (std::size_t k = 0; k < 4; ++k) {
        const Env& e = d.envs[k];
        // Filled by position, so the order must follow the members of EnvSnapshot. The on flag
        // comes from the design's separate env_on list, not from the envelope.
        m.env[k] = preset::EnvSnapshot{d.env_on[k], e.attack_ms, e.decay_ms, e.sustain, e.release_ms,
                                       e.curve_a,   e.curve_d,   e.curve_r};
    }
    m.filter_on = d.filter_value.is_on;
    m.filter_kind = static_cast<preset::Index>(d.filter_value.kind);
    m.filter_cutoff = d.filter_value.cutoff_hz;
    m.filter_res = d.filter_value.res;
    m.chorus_on = d.chorus_value.is_on;
    m.chorus_rate = d.chorus_value.rate_hz;
    m.chorus_depth = d.chorus_value.depth;
    m.chorus_mix = d.chorus_value.mix;

    preset::ReverbSnapshot& r = *h.reverb;
    r.on = d.reverb_value.is_on;
    r.size = d.reverb_value.size;
    r.damp = d.reverb_value.damp;
    r.mix = d.reverb_value.mix;
    r.predelay_ms = d.reverb_value.predelay_ms;
    r.movement = d.reverb_value.movement;

    preset::DelaySnapshot& y = *h.delay;
    y.on = d.delay_value.is_on;
    y.time_ms = d.delay_value.time_ms;
    y.sync = d.delay_value.sync;
    y.den = d.delay_value.den;
    y.feedback = d.delay_value.feedback;
    y.mix = d.delay_value.mix;
    y.pingpong = d.delay_value.pingpong;

    // The camera straight above, as a fresh view shows the field.
    h.view = preset::ViewSnapshot{false, 0.0f, 0.0f, 1.0f, 0.0f, false};
    return h;
}

// The table as the preset reader gives it back: keys above the highest
// frequency it keeps continue the ratio of the keys below them. Stored so,
// a loaded and saved preset keeps every number of its file.
audio::state::TuningTable held_as_read(const audio::state::TuningTable& table) {
    // The round trip runs in memory, through compact JSON text. If the text does not parse or the
    // reader refuses it, the table comes back as it was and no error is raised.
    const auto value = record::parse(record::to_json(table, record::Style::Compact));
    if (!value) return table;
    return audio::state::TuningTable::read_json(*value).value_or(table);
}

// Takes only the tints and the light from the look; host_of reads the world, its shape and its
// material. Settings not named here keep their defaults.
params::VisualSettings visual_of(const Look& l) {
    params::VisualSettings v;
    v.sand_tint = l.sand;
    v.liquid_tint = l.liquid;
    v.liquid_light = l.light;
    v.exposure = l.exposure;
    v.caustics = l.caustics;
    v.specular = l.specular;
    return v;
}

}  // namespace

// A tuning that is not built in names a file, so scale "x" is read from x.scl in `scales`; a
// built-in one is found by its exact title and does not use the folder. The errors leave out the
// design, which make_preset puts in front.
record::Result<scala::Scale> tuning_scale(const Tuning& tuning, const std::filesystem::path& scales) {
    if (!tuning.is_builtin) {
        const std::string file = std::string(tuning.scale) + ".scl";
        auto scale = scala::load_scl(scales / file);
        if (!scale) return std::unexpected(file + ": " + scale.error());
        return scale;
    }
    // As the tuning page applies a built-in table.
    for (const scale_db::StockScale& stock : scale_db::stock_scales()) {
        // The first matching title decides: if its text fails to parse, that error is returned and
        // the search does not go on.
        if (stock.title == tuning.scale) return scala::parse_scl(stock.text, stock.title);
    }
    return std::unexpected("no built-in table \"" + std::string(tuning.scale) + "\"");
}

// make_preset uses the result three ways: as the key that finds repeated tables, as the path below
// the wavetables folder, and as the path stored in the preset. A change of format changes all
// three.
std::string table_ref(const TableRef& table) {
    return std::string(table.family) + "/" + std::string(table.name) + ".wav";
}

record::Result<PresetParts> make_preset(const Design& d, const FactorySources& sources) {
    PresetParts parts;
    audio::state::TesseluneState& s = parts.engine;
    // Decibels to a linear factor: 0 dB gives 1, and -6 dB gives 10^(-0.3), about 0.50.
    const float trim = std::pow(10.0f, d.trim_db / 20.0f);
    std::map<std::string, std::uint32_t> slots;  // table reference -> wave id
    for (std::size_t i = 0; i < 4; ++i) {
        const Osc& o = d.oscs[i];
        audio::state::OscConfig& c = s.quick[i];
        c.enabled = o.is_on;
        // The trim is applied before the cap, so a positive trim cannot push an oscillator past
        // full gain: 0.8 at +6 dB comes to about 1.6 and is stored as 1.
        c.gain = std::fmin(o.gain_value * trim, 1.0f);
        c.pan = o.pan_value;
        c.wt_pos = o.morph;
        c.octave = o.octave_value;
        c.fine_tuning = o.fine_cents;
        c.pitch_offset = o.offset_cents;
        c.unison_voices = o.voices;
        c.unison_detune = o.detune_cents;
        c.unison_spread = o.spread_value;
        c.env_src = o.envelope;
        c.osc_mod_mode = o.mod_mode;
        c.osc_mod_amount = o.mod_amount;
        // Stands only for an oscillator without a table; otherwise a slot's id replaces it below.
        c.wavetable_idx = static_cast<std::uint32_t>(o.wave);
        // Does not look at is_on, so a table named by a switched-off oscillator is still loaded
        // and takes a slot.
        if (!o.table) continue;
        const std::string ref = table_ref(*o.table);
        // Oscillators that name the same table share one slot, and its file is read once.
        if (const auto found = slots.find(ref); found != slots.end()) {
            c.wavetable_idx = found->second;
            continue;
        }
        // An entry is added only after its slot is filled, so the map's size is the next free slot
        // and slots fill from 0 without gaps.
        const std::size_t k = slots.size();
        if (k >= audio::state::CUSTOM_WAVE_SLOTS) return std::unexpected(d.name + ": more tables than slots");
        auto samples = preset::load_wavetable_wav(sources.wavetables / ref);
        if (!samples) return std::unexpected(d.name + ": " + ref + ": " + samples.error());
        s.custom_wavetables[k] = std::move(*samples);
        s.custom_wavetable_names[k] = std::string(o.table->name);
        s.custom_wavetable_paths[k] = ref;
        // Imported tables are numbered from 4: slot 0 is wave 4, slot 1 is wave 5.
        // PresetPlayer::open sends the tables under the same 4 + slot, so both places must change
        // together.
        c.wavetable_idx = static_cast<std::uint32_t>(4 + k);
        slots.emplace(ref, c.wavetable_idx);
    }
    // Routes keep the design's order from row 0, and the shorter of the two lists ends the loop.
    for (std::size_t r = 0; r < d.routes.size() && r < s.mod_matrix.size(); ++r) {
        const Route& route = d.routes[r];
        s.mod_matrix[r] = modulation::ModRouting{route.source, route.dest, route.depth, true, route.pol};
    }
    if (d.tuning_value) {
        auto scale = tuning_scale(*d.tuning_value, sources.scales);
        if (!scale) return std::unexpected(d.name + ": " + scale.error());
        // The root key is pinned to its equal-tempered pitch, so a scale rooted on key 69 has its
        // root at 432 Hz and the other keys are laid out from there.
        const audio::state::TuningTable table =
            held_as_read(scale->to_tuning_table(d.tuning_value->root_key, key_hz(d.tuning_value->root_key)));
        for (std::size_t i = 0; i < 4; ++i) {
            s.tuning[i] = table;
            s.tuning_label[i] = scale->name;
        }
    }
    parts.host = host_of(d);
    parts.visual = visual_of(d.look_value);
    parts.meta.name = d.name;
    parts.meta.author = std::string(AUTHOR);
    // The enum value is the index, so CATEGORY_NAMES must follow the order of the categories and
    // have a name for each.
    parts.meta.category = std::string(CATEGORY_NAMES[static_cast<std::size_t>(d.category)]);
    parts.meta.tags = d.tags;
    parts.meta.description = d.description;
    return parts;
}

}  // namespace factory_presets
