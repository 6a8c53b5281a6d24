// Bounded fuzzing of the .scl and .tun readers with random and mutated text:
// they must never crash, and whatever they accept must realise, write and read
// back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "scala/period.h"
#include "scala/scale.h"
#include "scala/tun.h"

namespace scala {
namespace {

namespace fs = std::filesystem;

constexpr int MUTATED_PER_SEED = 1000;
constexpr int RANDOM_TEXTS = 5000;

const char* const FRAGMENTS[] = {"!",  "/",  ".",  "e",  "E",   "+",    "-",  "\n", "\r\n", "[",  "]", "=",
                              ";",  " ",  "\t", "0",  "1",   "9",    "12", "3/2", "2/1", "\"", "note ",
                              "[Tuning]\n", "[Exact Tuning]\n", "[Info]\n", "basefreq=", "Name=",
                              "18446744073709551616", "1e400", "\xC3", "\xA9", "\xFF", "\xC2\xA0", "\xEF\xBB\xBF"};

std::vector<std::string> seeds() {
    std::vector<std::string> out;
    for (const char* f : {"12-tet.scl", "31-edo.scl", "just-12.scl", "tritave-13.scl", "non-monotonic.scl"}) {
        std::ifstream in(fs::path(TSL2_TEST_DATA) / "scala" / f, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        out.push_back(text.str());
    }
    audio::state::TuningTable t;
    for (int k = 0; k < 128; ++k) t.hz[k] = 440.0 * std::exp2((k - 69) / 12.0);
    out.push_back(write_tun("Seed \"map\"", t));
    out.push_back("[Tuning]\nbasefreq=10\nnote 1=5\n[Exact Tuning]\nnote 2=7.5\n[Info]\nName=\"n\"\n");
    return out;
}

char random_byte(std::mt19937_64& rng) {
    // Mostly the characters the formats are made of, sometimes any byte.
    constexpr std::string_view COMMON = "0123456789./+-eE!;=[]\" \t\r\nnote";
    return rng() % 8 == 0 ? static_cast<char>(rng() % 256) : COMMON[rng() % COMMON.size()];
}

std::string mutate(std::string text, std::mt19937_64& rng) {
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        switch (rng() % 6) {
            case 0:
                if (!text.empty()) text[std::min(at, text.size() - 1)] = random_byte(rng);
                break;
            case 1:
                text.insert(at, 1, random_byte(rng));
                break;
            case 2:
                text.insert(at, FRAGMENTS[rng() % std::size(FRAGMENTS)]);
                break;
            case 3:
                text.erase(at, 1 + rng() % 8);
                break;
            case 4: {
                const std::size_t from = text.empty() ? 0 : rng() % text.size();
                text.insert(at, text.substr(from, rng() % 64));
                break;
            }
            default:
                if (rng() % 4 == 0) text.resize(at);
                break;
        }
    }
    return text;
}

// Lines in the shapes both formats use, some garbled.
std::string random_text(std::mt19937_64& rng) {
    static const char* const LINES[] = {"! comment", "!", "", "Some scale", " 3", "12 ! count", " 3/2",
                                        " +5/+4 x", " 2", " 2/1", " 701.955", " -50.0", " 1.5e2", " 0.",
                                        "[Tuning]", "[Exact Tuning]", "[Info]", "[Scale Begin]",
                                        "Name= \"n\"", "basefreq=261.6", "note 69=6900", "note 0=-1.5",
                                        "Note 127 = 12000", "note 130=5", "; comment", "x=y"};
    std::string text;
    if (rng() % 2 == 0) text = "Random\n " + std::to_string(rng() % 6) + "\n";
    const int lines = static_cast<int>(rng() % 30);
    for (int i = 0; i < lines; ++i) {
        std::string line = LINES[rng() % std::size(LINES)];
        if (rng() % 6 == 0) line = mutate(line, rng);
        text += line;
        text += rng() % 5 == 0 ? "\r\n" : "\n";
    }
    return text;
}

bool on_one_line(const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// A verdict of Period(p) must be backed by an exact scan at p.
void check_period(const audio::state::TuningTable& t, const std::string& input) {
    const PeriodResult r = find_period(t);
    if (const auto* p = std::get_if<Period>(&r)) {
        ASSERT_TRUE(p->steps >= 1 && p->steps <= MAX_PERIOD) << input;
        ASSERT_TRUE(std::holds_alternative<Exact>(scan_period(t, p->steps))) << input;
    } else if (const auto* a = std::get_if<Aperiodic>(&r)) {
        ASSERT_LT(a->key, 128u) << input;
    } else if (const auto* bad = std::get_if<InvalidKey>(&r)) {
        ASSERT_FALSE(std::isfinite(t.hz[bad->key]) && t.hz[bad->key] > 0.0) << input;
    }
}

void check_scl(const std::string& input) {
    auto scale = parse_scl(input, "f");
    if (!scale) {
        ASSERT_FALSE(scale.error().empty()) << input;
        return;
    }
    for (const Degree& d : scale->degrees) {
        const double r = frequency_ratio(d);
        ASSERT_TRUE(std::isfinite(r) && r > 0.0) << input;
    }
    check_period(scale->to_tuning_table(60, 261.6), input);
    auto back = parse_scl(write_scl(*scale), "f");
    ASSERT_TRUE(back) << input << "\n-> " << back.error();
    ASSERT_EQ(back->degrees.size(), scale->degrees.size()) << input;
    for (std::size_t i = 0; i < back->degrees.size(); ++i) {
        if (const auto* r = std::get_if<Ratio>(&scale->degrees[i])) {
            ASSERT_EQ(back->degrees[i], Degree{*r}) << input;
        } else {
            ASSERT_NEAR(std::get<Cents>(back->degrees[i]).value, std::get<Cents>(scale->degrees[i]).value,
                        5e-6 + 1e-12 * std::fabs(std::get<Cents>(scale->degrees[i]).value))
                << input;
        }
    }
    if (on_one_line(scale->name) && !scale->name.starts_with('!')) {
        ASSERT_EQ(back->name, scale->name) << input;
    }
}

void check_tun(const std::string& input) {
    auto tun = parse_tun(input, "f");
    if (!tun) {
        ASSERT_FALSE(tun.error().empty()) << input;
        return;
    }
    for (double hz : tun->frequencies.hz) ASSERT_TRUE(std::isfinite(hz) && hz > 0.0) << input;
    check_period(tun->frequencies, input);
    auto back = parse_tun(write_tun(tun->name, tun->frequencies), "f");
    ASSERT_TRUE(back) << input << "\n-> " << back.error();
    for (int k = 0; k < 128; ++k) {
        const double want = std::clamp(tun->frequencies.hz[k], 1e-9, 1e300);
        ASSERT_NEAR(back->frequencies.hz[k] / want, 1.0, 1e-9) << input << " key " << k;
    }
    if (on_one_line(tun->name) && tun->name.find('"') == std::string::npos) {
        ASSERT_EQ(back->name, tun->name) << input;
    }
}

TEST(ReaderFuzz, MutatedFilesNeverBreakEitherReader) {
    std::mt19937_64 rng(0x5ca1a);
    for (const std::string& seed : seeds()) {
        for (int i = 0; i < MUTATED_PER_SEED; ++i) {
            const std::string input = mutate(seed, rng);
            check_scl(input);
            check_tun(input);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(ReaderFuzz, RandomTextNeverBreaksEitherReader) {
    std::mt19937_64 rng(0x7e55e);
    for (int i = 0; i < RANDOM_TEXTS; ++i) {
        const std::string input = random_text(rng);
        check_scl(input);
        check_tun(input);
        if (HasFatalFailure()) return;
    }
}

TEST(ReaderFuzz, RandomTablesGiveAConsistentVerdict) {
    std::mt19937_64 rng(0x9e71);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 300; ++i) {
        audio::state::TuningTable t;
        const std::size_t period = 1 + rng() % 70;
        const double step = 0.5 + 3.0 * unit(rng);
        for (int k = 0; k < 128; ++k) {
            // Mostly periodic tables, some with a key disturbed.
            t.hz[k] = k < static_cast<int>(period) ? 1.0 + unit(rng) : t.hz[k - period] * step;
        }
        if (rng() % 3 == 0) t.hz[rng() % 128] *= 1.0 + 0.01 * unit(rng);
        check_period(t, "table " + std::to_string(i));
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace scala
