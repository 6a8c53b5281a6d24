#include "lib/params/osc_quick_params.h"

#include <cmath>

#include "lib/params/param_definitions.h"
#include "prefs/units.h"

namespace params {
namespace {

using framework::Range;

std::string osc_name(int n, std::string_view name) { return "OSC " + std::to_string(n) + " " + std::string(name); }

bool within(float a, float b, float tolerance) { return std::fabs(a - b) <= tolerance; }

// Lengths are stored metric; the text follows the imperial preference.
framework::Formatter length_formatter(double inch_factor, int metric_decimals, int inch_decimals,
                                      std::string metric_unit) {
    return [=](float x) {
        if (prefs::UNITS_IMPERIAL.load(std::memory_order_relaxed)) {
            return framework::text::fixed(static_cast<double>(x) / inch_factor, inch_decimals) + " in";
        }
        return framework::text::fixed(x, metric_decimals) + " " + metric_unit;
    };
}

framework::Parser length_parser(float inch_factor, std::string metric_suffix) {
    return [=](std::string_view typed) -> std::optional<float> {
        std::string_view t = framework::text::trim(typed);
        bool inches = prefs::UNITS_IMPERIAL.load(std::memory_order_relaxed);
        if (t.size() >= 2) {
            if (t.ends_with("in")) {
                t.remove_suffix(2);
                inches = true;
            } else if (t.ends_with('"')) {
                t.remove_suffix(1);
                inches = true;
            } else if (t.ends_with(metric_suffix)) {
                t.remove_suffix(metric_suffix.size());
                inches = false;
            }
        } else if (t == "\"") {
            t = {};
            inches = true;
        }
        auto v = framework::text::read_number(framework::text::trim(t));
        if (!v) return std::nullopt;
        return inches ? *v * inch_factor : *v;
    };
}

}  // namespace

framework::Formatter freq_formatter() {
    return [](float x) { return framework::text::fixed(x, FREQ_READOUT_DECIMALS.load(std::memory_order_relaxed)); };
}
framework::Formatter cm_formatter() { return length_formatter(2.54, 1, 2, "cm"); }
framework::Formatter mm_formatter() { return length_formatter(25.4, 2, 3, "mm"); }
framework::Parser cm_parser() { return length_parser(2.54f, "cm"); }
framework::Parser mm_parser() { return length_parser(25.4f, "mm"); }

OscQuickParams::OscQuickParams(int n)
    : on(define::on_off(osc_name(n, "On"), n == 1)),
      gain(define::percent(osc_name(n, "Gain"), Range::linear(0.0f, 1.0f), 0.5f)),
      pan(define::pan(osc_name(n, "Pan"), 0.0f)),
      octave(define::integer(osc_name(n, "Octave"), -4, 4, 0)),
      fine(define::decimals(osc_name(n, "Fine"), Range::linear(-100.0f, 100.0f), 0.0f, " ct", 1)),
      offset(define::decimals(osc_name(n, "Offset"), Range::linear(-2400.0f, 2400.0f), 0.0f, " ct", 0)),
      phase(define::decimals(osc_name(n, "Phase"), Range::linear(0.0f, 1.0f), 0.0f, "", 2)),
      wavedelay(define::decimals(osc_name(n, "Wave Delay"), Range::linear(-1.0f, 1.0f), 0.0f, " cyc", 2)),
      morph(define::decimals(osc_name(n, "Morph"), Range::linear(0.0f, 1.0f), 0.0f, "", 2)),
      uni_voices(define::integer(osc_name(n, "Unison Voices"), 1, 7, 1)),
      uni_detune(define::decimals(osc_name(n, "Unison Detune"), Range::linear(0.0f, 50.0f), 12.0f, " ct", 1)),
      uni_spread(define::decimals(osc_name(n, "Unison Spread"), Range::linear(0.0f, 1.0f), 0.7f, "", 2)),
      freq(define::with_text(osc_name(n, "Freq"), Range::skewed(20.0f, 20000.0f, define::SKEW_2_POW_M2), 432.0f, " Hz",
                           freq_formatter())) {}

std::vector<ParamEntry> OscQuickParams::param_map() {
    return {
        {"osc-on", &on, ""},
        {"osc-gain", &gain, ""},
        {"osc-pan", &pan, ""},
        {"osc-octave", &octave, ""},
        {"osc-fine", &fine, ""},
        {"osc-offset", &offset, ""},
        {"osc-phase", &phase, ""},
        {"osc-wavedelay", &wavedelay, ""},
        {"osc-morph", &morph, ""},
        {"osc-uni-voices", &uni_voices, ""},
        {"osc-uni-detune", &uni_detune, ""},
        {"osc-uni-spread", &uni_spread, ""},
        {"osc-freq", &freq, ""},
    };
}

OscQuickHostValues OscQuickParams::values() const {
    OscQuickHostValues v;
    v.on = on.is_on();
    v.gain = gain.plain();
    v.pan = pan.plain();
    v.octave = octave.int_value();
    v.fine = fine.plain();
    v.offset = offset.plain();
    v.phase = phase.plain();
    v.wavedelay = wavedelay.plain();
    v.morph = morph.plain();
    v.uni_voices = uni_voices.int_value();
    v.uni_detune = uni_detune.plain();
    v.uni_spread = uni_spread.plain();
    v.freq = freq.plain();
    return v;
}

bool OscQuickHostValues::approx_eq(const OscQuickHostValues& a, const OscQuickHostValues& b) {
    if (a.on != b.on || a.octave != b.octave || a.uni_voices != b.uni_voices) return false;
    constexpr float FINE = 0.0001f;
    if (!within(a.gain, b.gain, FINE) || !within(a.pan, b.pan, FINE) || !within(a.phase, b.phase, FINE) ||
        !within(a.wavedelay, b.wavedelay, FINE) || !within(a.morph, b.morph, FINE) ||
        !within(a.uni_spread, b.uni_spread, FINE)) {
        return false;
    }
    if (!within(a.fine, b.fine, 0.005f) || !within(a.uni_detune, b.uni_detune, 0.005f)) return false;
    if (!within(a.offset, b.offset, 0.05f)) return false;
    if (a.freq.has_value() != b.freq.has_value()) return false;
    if (!a.freq) return true;
    const float fa = std::fabs(*a.freq);
    const float fb = std::fabs(*b.freq);
    const float m = (std::isnan(fa) || std::isnan(fb)) ? fa : std::max(fa, fb);
    return within(*a.freq, *b.freq, 0.0001f * std::max(1.0f, m));
}

}  // namespace params
