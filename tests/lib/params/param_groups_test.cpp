// Where each host value goes: with every parameter at a value of its own,
// the block's engine record and the host snapshot are held against
// fixtures written down from the plug-in (tests/data/mod_params_spread.txt,
// tests/data/host_snapshot_spread.json). A value read from the wrong
// parameter, or dropped, shows as a changed line. Moving one parameter at a
// time then names the fields each one reaches
// (tests/data/param_destinations.tsv), which also shows two switches that
// happen to share a value being swapped.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/params/tesselune_params.h"
#include "lib/tesselune_plugin.h"
#include "preset/host_snapshot_base.h"
#include "record/json_value.h"
#include "support/scratch.h"

namespace {

using audio::dsp::ModParams;
using params::TesseluneParams;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string keep_actual(const std::string& name, const std::string& actual) {
    const std::filesystem::path path = test_support::scratch_path(name);
    std::ofstream(path, std::ios::binary) << actual;
    return path.string();
}

// Moves the n-th parameter of the host order to a normalised value of its
// own (golden-ratio steps), so no two neighbours share a value.
void spread(TesseluneParams& p) {
    std::vector<framework::ParamEntry> map = p.param_map();
    for (std::size_t n = 0; n < map.size(); ++n) {
        const double x = 0.1 + 0.6180339887 * static_cast<double>(n);
        map[n].param->set_normalized(static_cast<float>(x - static_cast<double>(static_cast<long>(x))));
    }
}

// The three switches that gate other values in the block: flipped, the
// gated values show their other side.
void flip_gates(TesseluneParams& p) {
    for (framework::Param* gate : {&p.fx_bypass, &p.viva_on, &p.tone_on}) gate->set_plain(gate->is_on() ? 0.0f : 1.0f);
}

class Lines {
public:
    Lines& operator()(std::string_view name, float x) {
        char buf[32];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
        (void)ec;
        out_ << name << ' ' << std::string_view(buf, static_cast<std::size_t>(end - buf)) << '\n';
        return *this;
    }
    Lines& operator()(std::string_view name, std::uint32_t x) {
        out_ << name << ' ' << x << '\n';
        return *this;
    }
    Lines& operator()(std::string_view name, std::uint8_t x) { return (*this)(name, std::uint32_t{x}); }
    Lines& operator()(std::string_view name, bool x) {
        out_ << name << ' ' << (x ? "true" : "false") << '\n';
        return *this;
    }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
};

std::string describe(const ModParams& m) {
    Lines l;
    l("tempo_bpm", m.tempo_bpm);
    l("reverb.size", m.reverb.size)("reverb.damp", m.reverb.damp)("reverb.width", m.reverb.width);
    l("reverb.mix", m.reverb.mix)("reverb.predelay_ms", m.reverb.predelay_ms)("reverb.move", m.reverb.move);
    l("reverb.lowcut_hz", m.reverb.lowcut_hz);
    l("chorus_rate", m.chorus_rate)("chorus_depth", m.chorus_depth)("chorus_mix", m.chorus_mix);
    l("filter_cutoff_hz", m.filter_cutoff_hz)("filter_res", m.filter_res)("tone", m.tone);
    l("viva_amount", m.viva_amount)("viva_drift", m.viva_drift);
    for (std::size_t k = 0; k < m.env.size(); ++k) {
        const audio::dsp::EnvParams& e = m.env[k];
        const std::string at = "env[" + std::to_string(k) + "].";
        l(at + "attack_ms", e.attack_ms)(at + "decay_ms", e.decay_ms)(at + "sustain", e.sustain);
        l(at + "release_ms", e.release_ms)(at + "curve_a", e.curve_a)(at + "curve_d", e.curve_d);
        l(at + "curve_r", e.curve_r)(at + "on", e.on);
    }
    for (std::size_t k = 0; k < m.lfo.size(); ++k) {
        const audio::dsp::LfoParams& o = m.lfo[k];
        const std::string at = "lfo[" + std::to_string(k) + "].";
        l(at + "rate_hz", o.rate_hz)(at + "num", o.num)(at + "den", o.den)(at + "note_factor", o.note_factor);
        l(at + "phase", o.phase)(at + "morph", o.morph)(at + "shape", o.shape)(at + "on", o.on);
        l(at + "sync", o.sync)(at + "retrig", o.retrig)(at + "invert", o.invert);
    }
    const audio::dsp::DelayParams& d = m.delay;
    l("delay.mix", d.mix)("delay.time_ms", d.time_ms)("delay.den", d.den)("delay.feedback", d.feedback);
    l("delay.width", d.width)("delay.offset", d.offset)("delay.color", d.color)("delay.diffusion", d.diffusion);
    l("delay.duck", d.duck)("delay.mod_rate", d.mod_rate)("delay.mod_depth", d.mod_depth);
    l("delay.inertia", d.inertia)("delay.note", d.note)("delay.sync", d.sync)("delay.pingpong", d.pingpong);
    l("delay.freeze", d.freeze)("delay.repitch", d.repitch);
    l("filter_kind", m.filter_kind)("reverb_on", m.reverb_on)("reverb_previs", m.reverb_previs);
    l("delay_on", m.delay_on)("delay_previs", m.delay_previs)("chorus_on", m.chorus_on);
    l("chorus_previs", m.chorus_previs)("filter_on", m.filter_on);
    return l.text();
}

void expect_matches_fixture(const std::string& actual, const std::string& fixture) {
    if (actual != read_file(std::filesystem::path(TSL2_TEST_DATA) / fixture)) {
        ADD_FAILURE() << "differs from tests/data/" << fixture << "; actual written to " << keep_actual(fixture, actual);
    }
}

// "name value" lines by name.
std::map<std::string, std::string> by_name(const std::string& lines) {
    std::map<std::string, std::string> out;
    std::istringstream in(lines);
    std::string name;
    std::string value;
    while (in >> name >> value) out[name] = value;
    return out;
}

// Every leaf of a JSON value by its path ("motus.lfo[1].on").
void flatten(const record::Value& v, const std::string& path, std::map<std::string, std::string>& out) {
    using Kind = record::Value::Kind;
    switch (v.kind) {
        case Kind::Object:
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                flatten(v.items[i], path.empty() ? v.keys[i] : path + "." + v.keys[i], out);
            }
            return;
        case Kind::Array:
            for (std::size_t i = 0; i < v.items.size(); ++i) flatten(v.items[i], path + "[" + std::to_string(i) + "]", out);
            return;
        case Kind::Null: out[path] = "null"; return;
        case Kind::Bool: out[path] = v.boolean ? "true" : "false"; return;
        case Kind::Integer: out[path] = std::to_string(v.integer); return;
        case Kind::Unsigned: out[path] = std::to_string(v.unsigned_integer); return;
        case Kind::Float:
        case Kind::String: out[path] = v.text; return;
    }
}

std::map<std::string, std::string> snapshot_fields(const TesseluneParams& p) {
    std::map<std::string, std::string> out;
    const auto v = record::parse(record::to_json(preset::host_snapshot_base(p), record::Style::Compact));
    if (!v) {
        ADD_FAILURE() << v.error();
        return out;
    }
    flatten(*v, "", out);
    return out;
}

// Space-separated names whose values differ.
std::string moved(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    std::string names;
    for (const auto& [name, value] : after) {
        const auto was = before.find(name);
        if (was != before.end() && was->second == value) continue;
        names += (names.empty() ? "" : " ") + name;
    }
    return names.empty() ? "-" : names;
}

// A plain value other than the current one: the next step of a stepped
// parameter (or its first, from the last), half the travel away otherwise.
float elsewhere(const framework::Param& p) {
    const framework::Range& r = p.range();
    if (p.kind() != framework::ParamKind::Float) return p.plain() < r.max ? p.plain() + 1.0f : r.min;
    const float n = p.normalized() + 0.5f;
    return r.unnormalize(n > 1.0f ? n - 1.0f : n);
}

TEST(ParamGroups, BlockRecordTakesEveryValueFromItsOwnParameter) {
    TesseluneParams p;
    spread(p);
    std::string actual = "# every parameter spread\n" + describe(lib::mod_params_from(p, 97.5f));
    flip_gates(p);
    actual += "# fx-bypass, viva-on and tone-on flipped\n" + describe(lib::mod_params_from(p, 97.5f));
    expect_matches_fixture(actual, "mod_params_spread.txt");
}

TEST(ParamGroups, HostSnapshotTakesEveryValueFromItsOwnParameter) {
    TesseluneParams p;
    spread(p);
    expect_matches_fixture(record::to_json(preset::host_snapshot_base(p), record::Style::Pretty) + "\n",
                           "host_snapshot_spread.json");
}

TEST(ParamGroups, EachParameterMovesOnlyItsOwnFields) {
    TesseluneParams p;
    spread(p);
    flip_gates(p);  // the effects ungated, so their block fields can move
    const auto block = by_name(describe(lib::mod_params_from(p, 97.5f)));
    const auto snapshot = snapshot_fields(p);
    std::string actual = "# id\tblock record fields it moves\thost snapshot fields it moves\n";
    for (const framework::ParamEntry& e : p.param_map()) {
        const float was = e.param->plain();
        e.param->set_plain(elsewhere(*e.param));
        EXPECT_NE(e.param->plain(), was) << e.id << " did not move";
        actual += e.id + "\t" + moved(block, by_name(describe(lib::mod_params_from(p, 97.5f)))) + "\t" +
                  moved(snapshot, snapshot_fields(p)) + "\n";
        e.param->set_plain(was);
    }
    expect_matches_fixture(actual, "param_destinations.tsv");
}

}  // namespace
