// The host parameter set against a hand-written table of all 187 parameters
// (tests/data/host_params.tsv), plus the mapping cases the table implies.
#include "lib/params/tesselune_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using framework::ParamEntry;
using framework::ParamKind;
using framework::Range;

// One line of the table.
struct Row {
    int line = 0;
    std::string id;
    std::string name;
    std::string kind;
    std::string range_kind;
    float min = 0.0f;
    float max = 0.0f;
    float factor = 0.0f;
    float default_plain = 0.0f;
    std::string unit;
    std::string default_text;
    std::string group;
};

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        cells.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return cells;
        start = tab + 1;
    }
}

// Units and texts are quoted so that their leading spaces stay visible.
std::string unquote(const std::string& cell) {
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') return cell.substr(1, cell.size() - 2);
    return cell;
}

bool read_float(const std::string& cell, float& out) {
    const char* end = cell.data() + cell.size();
    const auto result = std::from_chars(cell.data(), end, out);
    return result.ec == std::errc{} && result.ptr == end;
}

std::vector<Row> load_rows() {
    std::vector<Row> rows;
    std::ifstream in(std::string(TSL2_TEST_DATA) + "/host_params.tsv");
    if (!in) {
        ADD_FAILURE() << "cannot open host_params.tsv";
        return rows;
    }
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        if (text.empty() || text.front() == '#') continue;
        const std::vector<std::string> cells = split_tabs(text);
        if (cells.size() != 11) {
            ADD_FAILURE() << "host_params.tsv line " << line << ": " << cells.size() << " columns, want 11";
            continue;
        }
        Row row;
        row.line = line;
        row.id = cells[0];
        row.name = cells[1];
        row.kind = cells[2];
        row.range_kind = cells[3];
        if (!read_float(cells[4], row.min) || !read_float(cells[5], row.max) || !read_float(cells[6], row.factor) ||
            !read_float(cells[7], row.default_plain)) {
            ADD_FAILURE() << "host_params.tsv line " << line << ": a number column does not read";
            continue;
        }
        row.unit = unquote(cells[8]);
        row.default_text = unquote(cells[9]);
        row.group = cells[10];
        rows.push_back(std::move(row));
    }
    return rows;
}

const std::vector<Row>& table() {
    static const std::vector<Row> rows = load_rows();
    return rows;
}

std::string_view kind_name(ParamKind kind) {
    switch (kind) {
        case ParamKind::Float: return "float";
        case ParamKind::Integer: return "integer";
        case ParamKind::Switch: return "switch";
        case ParamKind::Choice: return "choice";
    }
    return "?";
}

std::string_view range_kind_name(Range::Kind kind) {
    switch (kind) {
        case Range::Kind::Linear: return "linear";
        case Range::Kind::Skewed: return "skewed";
        case Range::Kind::Integer: return "integer";
        case Range::Kind::Choice: return "choice";
        case Range::Kind::Switch: return "switch";
    }
    return "?";
}

// The number a CLAP host knows an id by, computed independently of the framework.
std::uint32_t clap_id_of(std::string_view id) {
    std::uint64_t h = 0;
    for (unsigned char byte : id) h = (h * 31 + byte) % 0x1'0000'0000ull;
    return static_cast<std::uint32_t>(h % 0x8000'0000ull);
}

class HostParamsTest : public ::testing::Test {
protected:
    framework::Param& param(std::string_view id) {
        for (const ParamEntry& entry : entries_) {
            if (entry.id == id) return *entry.param;
        }
        ADD_FAILURE() << "no host parameter " << id;
        static framework::Param missing{framework::Param::Definition{}};  // keeps the failing test running
        return missing;
    }

    params::TesseluneParams params_;
    std::vector<ParamEntry> entries_ = params_.param_map();
};

TEST_F(HostParamsTest, EveryParameterMatchesTheTableInHostOrder) {
    const std::vector<Row>& rows = table();
    ASSERT_EQ(rows.size(), 187u);
    ASSERT_EQ(entries_.size(), 187u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const ParamEntry& entry = entries_[i];
        SCOPED_TRACE("id " + row.id + " (table line " + std::to_string(row.line) + ", host position " +
                     std::to_string(i) + ")");
        EXPECT_EQ(entry.id, row.id);
        EXPECT_EQ(entry.group, row.group);
        ASSERT_NE(entry.param, nullptr);
        const framework::Param& p = *entry.param;
        EXPECT_EQ(p.name(), row.name);
        EXPECT_EQ(kind_name(p.kind()), row.kind);
        EXPECT_EQ(range_kind_name(p.range().kind), row.range_kind);
        EXPECT_FLOAT_EQ(p.range().min, row.min);
        EXPECT_FLOAT_EQ(p.range().max, row.max);
        EXPECT_FLOAT_EQ(p.range().factor, row.factor);
        if (row.kind == "float") {
            EXPECT_FLOAT_EQ(p.default_plain(), row.default_plain);
        } else {
            EXPECT_EQ(p.default_plain(), row.default_plain);  // a whole number, exactly
        }
        EXPECT_EQ(p.unit(), row.unit);
        EXPECT_EQ(p.text(p.default_plain()), row.default_text);
        // A fresh instance stands at its defaults.
        EXPECT_EQ(p.plain(), p.default_plain());
    }
}

TEST_F(HostParamsTest, KindCountsMatchTheDocumentedTotals) {
    std::map<std::string, std::map<std::string_view, int>> counts;  // group -> kind -> count
    for (const ParamEntry& entry : entries_) ++counts[entry.group][kind_name(entry.param->kind())];

    const std::map<std::string_view, int> top_level{{"float", 81}, {"switch", 33}, {"choice", 14}, {"integer", 7}};
    EXPECT_EQ(counts[""], top_level);
    const std::map<std::string_view, int> oscillator{{"float", 10}, {"switch", 1}, {"integer", 2}};
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(counts["Oscillator " + std::to_string(n)], oscillator) << "oscillator " << n;
    }
    EXPECT_EQ(counts.size(), 5u) << "groups other than the four oscillators and top level";
}

TEST_F(HostParamsTest, HostIdsFollowTheIdHashAndNeverCollide) {
    // Worked out by hand from the hash, as anchors for the hash itself.
    EXPECT_EQ(clap_id_of("volume"), 1336600346u);
    EXPECT_EQ(clap_id_of("osc-on_1"), 2041386975u);
    EXPECT_EQ(clap_id_of("viva-drift"), 695433658u);

    std::set<std::uint32_t> host_ids;
    std::set<std::string> ids;
    for (const ParamEntry& entry : entries_) {
        EXPECT_EQ(framework::host_id(entry.id), clap_id_of(entry.id)) << entry.id;
        EXPECT_TRUE(host_ids.insert(framework::host_id(entry.id)).second) << "host id collision at " << entry.id;
        EXPECT_TRUE(ids.insert(entry.id).second) << "repeated id " << entry.id;
    }
}

TEST_F(HostParamsTest, HostOrderPutsOscillatorsFirstAndLfoMorphsAfterMetaMode) {
    ASSERT_EQ(entries_.size(), 187u);
    EXPECT_EQ(entries_[0].id, "osc-on_1");
    EXPECT_EQ(entries_[1].id, "osc-gain_1");
    EXPECT_EQ(entries_[185].id, "viva-on");
    EXPECT_EQ(entries_[186].id, "viva-drift");

    std::size_t meta = 0;
    while (meta < entries_.size() && entries_[meta].id != "meta-mode") ++meta;
    ASSERT_LT(meta + 3, entries_.size()) << "meta-mode missing or last";
    EXPECT_EQ(entries_[meta + 1].id, "lfo1-morph");
    EXPECT_EQ(entries_[meta + 2].id, "lfo2-morph");
    EXPECT_EQ(entries_[meta + 3].id, "lfo3-morph");

    // Only the numbered forms of the oscillator ids reach the host.
    const std::array<std::string_view, 13> base_ids{"osc-on",        "osc-gain",       "osc-pan",        "osc-octave",
                                                     "osc-fine",      "osc-offset",     "osc-phase",      "osc-wavedelay",
                                                     "osc-morph",     "osc-uni-voices", "osc-uni-detune", "osc-uni-spread",
                                                     "osc-freq"};
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ParamEntry& entry = entries_[i];
        for (std::string_view base : base_ids) EXPECT_NE(entry.id, base) << "at host position " << i;
        if (i < 52) {
            const int n = static_cast<int>(i / 13) + 1;
            EXPECT_EQ(entry.id, std::string(base_ids[i % 13]) + "_" + std::to_string(n)) << "at host position " << i;
            EXPECT_EQ(entry.group, "Oscillator " + std::to_string(n)) << entry.id;
        } else {
            EXPECT_EQ(entry.group, "") << entry.id;
        }
    }
}

TEST_F(HostParamsTest, FreshInstanceHasTheDocumentedStartingState) {
    struct Case {
        std::string_view id;
        float plain;
    };
    const Case cases[] = {
        {"osc-on_1", 1.0f},         {"osc-on_2", 0.0f},         {"osc-on_3", 0.0f},          {"osc-on_4", 0.0f},
        {"osc-freq_1", 432.0f},     {"osc-freq_2", 432.0f},     {"osc-freq_3", 432.0f},      {"osc-freq_4", 432.0f},
        {"osc-uni-voices_1", 1.0f}, {"osc-uni-detune_1", 12.0f}, {"osc-uni-spread_1", 0.7f}, {"volume", 1.0f},
        {"env2-on", 1.0f},          {"env3-on", 1.0f},          {"env4-on", 1.0f},           {"lfo1-on", 1.0f},
        {"lfo2-on", 1.0f},          {"lfo3-on", 1.0f},          {"filter-on", 0.0f},         {"chorus_on", 0.0f},
        {"reverb-on", 0.0f},        {"delay-on", 0.0f},         {"tone-on", 1.0f},           {"out-limiter", 1.0f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(param(c.id).plain(), c.plain) << c.id;
    EXPECT_EQ(param("volume").text(param("volume").plain()), "0.00 dB");
}

TEST_F(HostParamsTest, NormalisedValuesLandOnTheDocumentedPlainValues) {
    struct Case {
        std::string_view name;
        std::string_view id;
        float normalized;
        float plain;
        std::string_view text;
    };
    const Case cases[] = {
        {"last filter kind", "filter-kind", 1.0f, 11.0f, "Formant"},
        {"feedback top is 110 %", "delay-feedback", 1.0f, 1.1f, "110"},
        // 1 + 0.5 * 31 = 16.5, halves away from zero
        {"integer 1..32 middle", "lfo1-num", 0.5f, 17.0f, "17"},
        {"integer 1..32 middle", "lfo3-den", 0.5f, 17.0f, "17"},
        {"integer 1..32 middle", "delay-den", 0.5f, 17.0f, "17"},
        // The gain skews put the middle of the control at -27 dB and 0 dB.
        {"volume middle", "volume", 0.5f, 0.044668359f, "-27.00 dB"},
        {"excite middle", "excite", 0.5f, 1.0f, "0.00 dB"},
        {"skewed from zero", "reverb-predelay", 0.0f, 0.0f, "0.0 ms"},
        {"skewed from zero", "membrane-elasticity", 0.0f, 0.0f, "0 GPa"},
        {"skewed from zero", "tone", 0.0f, 0.0f, "0%"},
        {"switch above half", "fx-bypass", 0.51f, 1.0f, "On"},
        {"switch at half", "fx-bypass", 0.5f, 0.0f, "Off"},
    };
    for (const Case& c : cases) {
        framework::Param& p = param(c.id);
        p.set_normalized(c.normalized);
        EXPECT_NEAR(p.plain(), c.plain, 1e-5f * std::max(1.0f, c.plain)) << c.name << " (" << c.id << ")";
        EXPECT_EQ(p.text(p.plain()), c.text) << c.name << " (" << c.id << ")";
    }

    // Plain 0 on a skew that starts at 0 normalises to exactly 0 and back.
    for (std::string_view id : {"reverb-predelay", "membrane-elasticity", "tone"}) {
        framework::Param& p = param(id);
        p.set_plain(0.0f);
        EXPECT_EQ(p.normalized(), 0.0f) << id;
        p.set_normalized(0.0f);
        EXPECT_EQ(p.plain(), 0.0f) << id;
    }
}

TEST_F(HostParamsTest, SomeParametersStartAtTheLowEndOrSecondVariant) {
    for (std::string_view id : {"size-liquid", "membrane-elasticity"}) {
        const framework::Param& p = param(id);
        EXPECT_EQ(p.default_plain(), p.range().min) << id;
        EXPECT_EQ(p.normalized(), 0.0f) << id;
    }
    const framework::Param& rig = param("plate-rig");
    EXPECT_EQ(rig.index(), 1u);
    EXPECT_EQ(rig.text(rig.plain()), "Excitator");
}

TEST_F(HostParamsTest, ChoiceTextsAreTheVariantNamesInIndexOrder) {
    const std::vector<std::string_view> note{"Straight", "Triplet", "Dotted"};
    const std::vector<std::string_view> filter{"LP 12",   "HP 12",  "BP 12",       "LP 24",  "HP 24",   "Notch",
                                               "Peak 12", "Ladder LP 24", "Acid 18", "Comb +", "Comb \u2212", "Formant"};
    const std::vector<std::string_view> lfo_shape{"Sine", "Triangle", "Saw", "Square", "S&H"};
    const std::vector<std::string_view> plate_shape{"Circle", "Square", "Rectangle", "Hexagon", "Triangle"};
    const std::vector<std::string_view> substance{"Sand", "Liquid"};
    const std::vector<std::string_view> engine{"Natura", "Figura"};
    const std::vector<std::string_view> rheology{"Newtonian", "Suspension"};
    const std::vector<std::string_view> rig{"Perno", "Excitator"};
    struct Case {
        std::string_view id;
        const std::vector<std::string_view>* names;
    };
    const Case cases[] = {
        {"lfo1-note", &note},           {"lfo2-note", &note},
        {"lfo3-note", &note},           {"delay-note", &note},
        {"filter-kind", &filter},       {"lfo1-shape", &lfo_shape},
        {"lfo2-shape", &lfo_shape},     {"lfo3-shape", &lfo_shape},
        {"plate-shape", &plate_shape},  {"container-shape", &plate_shape},
        {"substance-type", &substance}, {"liquid-engine", &engine},
        {"liquid-rheology", &rheology}, {"plate-rig", &rig},
    };
    for (const Case& c : cases) {
        framework::Param& p = param(c.id);
        EXPECT_EQ(p.range().max, static_cast<float>(c.names->size() - 1)) << c.id;
        for (std::size_t i = 0; i < c.names->size(); ++i) {
            EXPECT_EQ(p.text(static_cast<float>(i)), (*c.names)[i]) << c.id << " variant " << i;
            // The host reaches the last variant at normalised 1 and each one at its own step.
            p.set_normalized(static_cast<float>(i) / static_cast<float>(c.names->size() - 1));
            EXPECT_EQ(p.index(), i) << c.id << " variant " << i;
        }
    }
}

}  // namespace
