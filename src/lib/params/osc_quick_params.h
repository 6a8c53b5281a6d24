// The 13 host parameters of one oscillator and the snapshot of their values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/state/osc_param.h"
#include "framework/param.h"

namespace params {

// Number of decimals of the oscillator frequency text; set from the preferences.
inline std::atomic<std::uint8_t> FREQ_READOUT_DECIMALS{2};

using framework::ParamEntry;

// One oscillator's 13 host values as a plain snapshot.
struct OscQuickHostValues {
    bool on = false;
    float gain = 0.0f;
    float pan = 0.0f;
    std::int32_t octave = 0;
    float fine = 0.0f;
    float offset = 0.0f;
    float phase = 0.0f;
    float wavedelay = 0.0f;
    float morph = 0.0f;
    std::int32_t uni_voices = 1;
    float uni_detune = 0.0f;
    float uni_spread = 0.0f;
    std::optional<float> freq;  // absent: no fixed frequency

    // Exact: a NaN field never equals anything.
    bool operator==(const OscQuickHostValues&) const = default;

    // Calls `emit` once per field that differs from `previous`, in the fixed
    // order the engine and the editor expect. An absent new `freq` never
    // reports a change.
    // Allocation-free, for the audio thread.
    template <class Emit>
    void for_each_changed(const OscQuickHostValues& previous, Emit&& emit) const;

    // Tolerant comparison, used to avoid echoing values back to the host.
    static bool approx_eq(const OscQuickHostValues& a, const OscQuickHostValues& b);
};

template <class Emit>
void OscQuickHostValues::for_each_changed(const OscQuickHostValues& previous, Emit&& emit) const {
    using audio::state::OscParam;
    // A NaN compares unequal to everything, so it is reported every time.
    auto differs = [](float a, float b) { return !(a == b); };
    if (on != previous.on) emit(OscParam{OscParam::Enabled{on}});
    if (differs(gain, previous.gain)) emit(OscParam{OscParam::Gain{gain}});
    if (differs(pan, previous.pan)) emit(OscParam{OscParam::Pan{pan}});
    if (octave != previous.octave) emit(OscParam{OscParam::Octave{octave}});
    if (differs(fine, previous.fine)) emit(OscParam{OscParam::FineTuning{fine}});
    if (differs(offset, previous.offset)) emit(OscParam{OscParam::PitchOffset{offset}});
    if (differs(phase, previous.phase)) emit(OscParam{OscParam::Phase{phase}});
    if (differs(wavedelay, previous.wavedelay)) emit(OscParam{OscParam::Delay{wavedelay}});
    if (differs(morph, previous.morph)) emit(OscParam{OscParam::WtPos{morph}});
    if (uni_voices != previous.uni_voices) {
        emit(OscParam{OscParam::UnisonVoices{static_cast<std::uint32_t>(uni_voices < 2 ? 1 : uni_voices)}});
    }
    if (differs(uni_detune, previous.uni_detune)) emit(OscParam{OscParam::UnisonDetune{uni_detune}});
    if (differs(uni_spread, previous.uni_spread)) emit(OscParam{OscParam::UnisonSpread{uni_spread}});
    if (freq && (!previous.freq || differs(*freq, *previous.freq))) {
        emit(OscParam{OscParam::FrequencyOverride{static_cast<double>(*freq)}});
    }
}

struct OscQuickParams {
    explicit OscQuickParams(int n);  // n = 1..4

    framework::Param on;
    framework::Param gain;
    framework::Param pan;
    framework::Param octave;
    framework::Param fine;
    framework::Param offset;
    framework::Param phase;
    framework::Param wavedelay;
    framework::Param morph;
    framework::Param uni_voices;
    framework::Param uni_detune;
    framework::Param uni_spread;
    framework::Param freq;

    // The 13 (base id, parameter, empty group) entries in field order.
    std::vector<ParamEntry> param_map();
    // The current plain values; `freq` is always present.
    OscQuickHostValues values() const;
};

// The program's own text conversions.
framework::Formatter freq_formatter();
framework::Formatter cm_formatter();
framework::Formatter mm_formatter();
framework::Parser cm_parser();
framework::Parser mm_parser();

}  // namespace params
