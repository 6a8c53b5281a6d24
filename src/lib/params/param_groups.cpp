// The rows of the 135 top-level host parameters, in host order.
#include "lib/params/param_groups.h"

#include <cstdlib>

#include "lib/params/choices.h"
#include "lib/params/osc_quick_params.h"
#include "lib/params/param_definitions.h"

namespace params {
namespace {

using framework::Range;
using P = TopLevelParams;
using namespace define;

constexpr framework::Smoothing LOG_20MS{framework::SmoothingStyle::Logarithmic, 20.0f};
constexpr framework::Smoothing LINEAR_20MS{framework::SmoothingStyle::Linear, 20.0f};

constexpr Range UNIT{Range::Kind::Linear, 0.0f, 1.0f, 1.0f};
constexpr Range BIPOLAR{Range::Kind::Linear, -1.0f, 1.0f, 1.0f};

std::string joined(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }

class Rows {
public:
    void add(std::string id, Member member, Definition definition) {
        rows_.push_back({std::move(id), member, std::move(definition)});
    }
    // "stem-field" of a group.
    void add(std::string_view stem, std::string_view field, Member member, Definition definition) {
        add(joined(stem, "-") + std::string(field), member, std::move(definition));
    }
    std::vector<TopLevelRow> take() { return std::move(rows_); }

private:
    std::vector<TopLevelRow> rows_;
};

void add_envelope(Rows& rows, const EnvelopeGroup& g) {
    const auto& m = g.param;
    const auto name = [&](std::string_view field) { return joined(g.name_prefix, field); };
    const auto curve = [&](std::string_view field) {
        return decimals(joined(g.curve_prefix, field), BIPOLAR, 0.0f, "", 2);
    };
    const Range attack_times = Range::skewed(0.5f, 15000.0f, SKEW_2_POW_M1_6);
    const Range times = Range::skewed(g.min_ms, 15000.0f, SKEW_2_POW_M1_6);
    if (m.on != nullptr) rows.add(g.id_stem, "on", m.on, on_off(name("On"), true));
    rows.add(g.id_stem, "attack", m.attack, decimals(name("Attack"), attack_times, 5.0f, " ms", 1));
    rows.add(g.id_stem, "decay", m.decay, decimals(name("Decay"), times, g.default_decay_ms, " ms", 1));
    // Envelopes 2 to 4 share one sustain; envelope 1 holds its own.
    rows.add(g.id_stem, "sustain", m.sustain,
             m.on == nullptr ? percent(name("Sustain"), UNIT, g.default_sustain) : env_sustain_param(name("Sustain")));
    rows.add(g.id_stem, "release", m.release, decimals(name("Release"), times, g.default_release_ms, " ms", 1));
    rows.add(g.id_stem, "curve-a", m.curve_a, curve("Curve A"));
    rows.add(g.id_stem, "curve-d", m.curve_d, curve("Curve D"));
    rows.add(g.id_stem, "curve-r", m.curve_r, curve("Curve R"));
}

// Everything of an LFO but its morph, which stands later in the host order.
void add_lfo(Rows& rows, const LfoGroup& g) {
    const auto& m = g.param;
    const auto name = [&](std::string_view field) { return joined(g.name_prefix, field); };
    rows.add(g.id_stem, "on", m.on, on_off(name("On"), true));
    rows.add(g.id_stem, "shape", m.shape, choice(name("Shape"), LFO_SHAPE_NAMES, g.default_shape));
    rows.add(g.id_stem, "rate", m.rate,
             decimals(name("Rate"), Range::skewed(0.02f, 20.0f, SKEW_2_POW_M1_2), g.default_rate_hz, " Hz", 2));
    rows.add(g.id_stem, "sync", m.sync, on_off(name("Sync"), false));
    rows.add(g.id_stem, "num", m.num, integer(name("Numerator"), 1, 32, 1));
    rows.add(g.id_stem, "den", m.den, integer(name("Denominator"), 1, 32, 4));
    rows.add(g.id_stem, "note", m.note, choice(name("Note"), NOTE_KIND_NAMES, 0));
    rows.add(g.id_stem, "phase", m.phase, decimals(name("Phase"), UNIT, 0.0f, "", 2));
    rows.add(g.id_stem, "retrig", m.retrig, on_off(name("Retrigger"), false));
    rows.add(g.id_stem, "invert", m.invert, on_off(name("Invert"), false));
}

Definition smoothed(Definition d, framework::Smoothing smoothing) {
    d.smoothing = smoothing;
    return d;
}

std::vector<TopLevelRow> build_rows() {
    Rows r;
    r.add("volume", &P::volume,
          gain_db("Volume", Range::skewed(0.001f, 1.9952624f, SKEW_VOLUME), 1.0f, LOG_20MS));
    for (const EnvelopeGroup& g : ENVELOPES) add_envelope(r, g);
    for (const LfoGroup& g : LFOS) add_lfo(r, g);

    r.add("fx-bypass", &P::fx_bypass, on_off("FX Bypass", false));
    r.add("filter-on", &P::filter_on, on_off("Filter On", false));
    r.add("filter-kind", &P::filter_kind, choice("Filter Type", FILTER_KIND_NAMES, 0));
    r.add("filter-cutoff", &P::filter_cutoff,
          decimals("Filter Cutoff", Range::skewed(20.0f, 20000.0f, SKEW_2_POW_M2), 2000.0f, " Hz", 0));
    r.add("filter-res", &P::filter_res,
          decimals("Filter Resonance", Range::skewed(0.5f, 10.0f, SKEW_2_POW_M1), 0.71f, "", 2));

    r.add("chorus_on", &P::chorus_on, on_off("Chorus On", false));
    r.add("chorus_previs", &P::chorus_previs, on_off("Chorus Pre-Visuals", true));
    r.add("chorus_rate", &P::chorus_rate,
          decimals("Chorus Rate", Range::skewed(0.02f, 8.0f, SKEW_2_POW_M1_5), 0.35f, " Hz", 2));
    r.add("chorus_depth", &P::chorus_depth, percent("Chorus Depth", UNIT, 0.5f));
    r.add("chorus_mix", &P::chorus_mix, percent("Chorus Mix", UNIT, 0.5f));

    r.add("reverb-on", &P::reverb_on, on_off("Reverb On", false));
    r.add("reverb-size", &P::reverb_size, percent("Reverb Room", UNIT, 0.5f));
    r.add("reverb-damp", &P::reverb_damp, percent("Reverb Damping", UNIT, 0.3f));
    r.add("reverb-width", &P::reverb_width, percent("Reverb Width", UNIT, 0.7f));
    r.add("reverb-mix", &P::reverb_mix, percent("Reverb Mix", UNIT, 0.25f));
    r.add("reverb-predelay", &P::reverb_predelay,
          decimals("Reverb Pre-delay", Range::skewed(0.0f, 200.0f, SKEW_2_POW_M1), 20.0f, " ms", 1));
    r.add("reverb-move", &P::reverb_move, percent("Reverb Motion", UNIT, 0.35f));
    r.add("reverb-lowcut", &P::reverb_lowcut,
          decimals("Reverb Low Cut", Range::skewed(20.0f, 1000.0f, SKEW_2_POW_M1_5), 80.0f, " Hz", 0));
    r.add("reverb-previs", &P::reverb_previs, on_off("Reverb pre-visuals", true));

    r.add("delay-on", &P::delay_on, on_off("Delay On", false));
    r.add("delay-mix", &P::delay_mix, percent("Delay Mix", UNIT, 0.3f));
    r.add("delay-time", &P::delay_time,
          decimals("Delay Time", Range::skewed(1.0f, 2000.0f, SKEW_2_POW_M1_5), 350.0f, " ms", 1));
    r.add("delay-sync", &P::delay_sync, on_off("Delay Sync", true));
    r.add("delay-den", &P::delay_den, integer("Delay Division", 1, 32, 4));
    r.add("delay-note", &P::delay_note, choice("Delay Note", NOTE_KIND_NAMES, 0));
    r.add("delay-feedback", &P::delay_feedback, percent("Delay Feedback", Range::linear(0.0f, 1.1f), 0.35f));
    r.add("delay-pingpong", &P::delay_pingpong, on_off("Delay Ping-Pong", false));
    r.add("delay-width", &P::delay_width, percent("Delay Width", UNIT, 1.0f));
    r.add("delay-offset", &P::delay_offset, percent("Delay L/R Offset", Range::linear(-0.5f, 0.5f), 0.0f));
    r.add("delay-color", &P::delay_color, percent("Delay Color", UNIT, 0.42f));
    r.add("delay-diffusion", &P::delay_diffusion, percent("Delay Diffusion", UNIT, 0.0f));
    r.add("delay-freeze", &P::delay_freeze, on_off("Delay Freeze", false));
    r.add("delay-duck", &P::delay_duck, percent("Delay Ducking", UNIT, 0.0f));
    r.add("delay-mod-rate", &P::delay_mod_rate,
          decimals("Delay Wobble Rate", Range::skewed(0.02f, 8.0f, SKEW_2_POW_M1_5), 0.4f, " Hz", 2));
    r.add("delay-mod-depth", &P::delay_mod_depth, percent("Delay Wobble Depth", UNIT, 0.12f));
    r.add("delay-inertia", &P::delay_inertia, percent("Delay Tape Inertia", UNIT, 0.5f));
    r.add("delay-repitch", &P::delay_repitch, on_off("Delay Repitch", true));
    r.add("delay-previs", &P::delay_previs, on_off("Delay pre-visuals", true));

    r.add("size-scale", &P::size_scale,
          with_text("Plate Size", Range::skewed(5.0f, 100.0f, SKEW_2_POW_M0_7), 24.0f, "", cm_formatter(), cm_parser()));
    r.add("size-liquid", &P::size_liquid,
          with_text("Vessel Size", Range::skewed(5.0f, 50.0f, SKEW_2_POW_M0_7), 5.0f, "", cm_formatter(), cm_parser()));
    r.add("plate-shape", &P::plate_shape, choice("Plate Shape", PLATE_SHAPE_NAMES, 0));
    r.add("container-shape", &P::container_shape, choice("Vessel Shape", PLATE_SHAPE_NAMES, 0));
    r.add("plate-rotation", &P::plate_rotation, decimals("Rotation", Range::linear(0.0f, 360.0f), 0.0f, " °", 0));
    r.add("excite-x", &P::excite_x, decimals("Exciter X", BIPOLAR, 0.0f, "", 2));
    r.add("excite-y", &P::excite_y, decimals("Exciter Y", BIPOLAR, 0.0f, "", 2));
    r.add("excite-focus", &P::excite_focus, percent("Exciter Focus", UNIT, 0.0f, "%"));
    r.add("substance-type", &P::substance_type, choice("Substance", SUBSTANCE_KIND_NAMES, 0));
    r.add("liquid-engine", &P::liquid_engine, choice("Liquid Engine", LIQUID_ENGINE_NAMES, 0));
    r.add("liquid-rheology", &P::liquid_rheology, choice("Liquid Rheology", LIQUID_RHEOLOGY_NAMES, 0));
    r.add("plate-rig", &P::plate_rig, choice("Plate Rig", PLATE_RIG_NAMES, 1));
    r.add("membrane-density", &P::membrane_density,
          decimals("Plate Density", Range::skewed(400.0f, 12000.0f, SKEW_2_POW_M1), 645.0f, " kg/m³", 0));
    r.add("membrane-thickness", &P::membrane_thickness,
          with_text("Plate Thickness", Range::skewed(0.05f, 3.0f, SKEW_2_POW_M1), 1.48f, "", mm_formatter(),
                    mm_parser()));
    r.add("membrane-tension", &P::membrane_tension,
          decimals("Plate Tension", Range::skewed(50.0f, 10000.0f, SKEW_2_POW_M1), 2974.0f, " N/m", 0));
    r.add("membrane-elasticity", &P::membrane_elasticity,
          decimals("Plate Elasticity", Range::skewed(0.0f, 400.0f, SKEW_2_POW_M0_7), 0.0f, " GPa", 0));
    r.add("liquid-density", &P::liquid_density,
          decimals("Liquid Density", Range::skewed(0.6f, 13.6f, SKEW_2_POW_M1_5), 1.0f, " g/cm³", 2));
    r.add("liquid-viscosity", &P::liquid_viscosity,
          decimals("Viscosity", Range::skewed(0.3f, 2000.0f, SKEW_2_POW_M2_5), 2.0f, " mPa·s", 1));
    r.add("liquid-surface-tension", &P::liquid_surface_tension,
          decimals("Surface Tension", Range::skewed(15.0f, 500.0f, SKEW_2_POW_M1_2), 72.0f, " mN/m", 1));
    r.add("liquid-refraction-index", &P::liquid_refraction_index,
          decimals("Refraction Index", Range::linear(1.2f, 1.8f), 1.333f, "", 3));
    r.add("liquid-depth", &P::liquid_depth,
          with_text("Liquid Depth", Range::skewed(1.0f, 50.0f, SKEW_2_POW_M1), 15.6f, "", mm_formatter(), mm_parser()));

    r.add("tone-on", &P::tone_on, on_off("Tone On", true));
    r.add("tone", &P::tone, percent("Tone", Range::skewed(0.0f, 1.0f, SKEW_2_POW_0_5), 0.5f, "%"));
    r.add("mix", &P::mix, smoothed(percent("Mix", UNIT, 1.0f, "%"), LINEAR_20MS));
    r.add("excite", &P::excite,
          gain_db("Excite", Range::skewed(0.063095726f, 15.848933f, SKEW_EXCITE), 1.0f, LOG_20MS));
    r.add("audio-mute", &P::audio_mute, on_off("Audio Mute", false));
    r.add("out-limiter", &P::out_limiter, on_off("Output Limiter", true));
    r.add("fixed-mode", &P::fixed_mode, on_off("Fixed Mode", false));
    r.add("meta-mode", &P::meta_mode, on_off("Meta Mode", false));
    for (const LfoGroup& g : LFOS) {
        r.add(g.id_stem, "morph", g.param.morph, lfo_morph_param(joined(g.name_prefix, "Morph")));
    }
    r.add("viva-amount", &P::viva_amount, percent("Viva Amount", UNIT, 0.0f));
    r.add("viva-on", &P::viva_on, on_off("Viva On", true));
    r.add("viva-drift", &P::viva_drift, percent("Viva Drift", UNIT, 0.0f));

    std::vector<TopLevelRow> rows = r.take();
    // The set is built from these rows by position; a row too many or too
    // few is a programming error that no parameter set may outlive.
    if (rows.size() != TOP_LEVEL_COUNT) std::abort();
    return rows;
}

}  // namespace

framework::Param::Definition lfo_morph_param(std::string name) {
    return define::decimals(std::move(name), UNIT, 0.5f, "", 2);
}

// The documented sustain of envelopes 2 to 4, as their records give it.
framework::Param::Definition env_sustain_param(std::string name) {
    return define::percent(std::move(name), UNIT, ENVELOPES[1].default_sustain);
}

const std::vector<TopLevelRow>& top_level_rows() {
    static const std::vector<TopLevelRow> rows = build_rows();
    return rows;
}

}  // namespace params
