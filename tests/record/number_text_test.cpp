// Float text of stored records: the layout around the shortest digits, and
// that every finite value of either width reads back bit for bit.
#include "record/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "record/field_reader.h"
#include "record/json_value.h"

namespace record {
namespace {

struct F64Case {
    const char* name;
    double value;
    const char* text;
};

const F64Case F64_CASES[] = {
    {"zero", 0.0, "0.0"},
    {"negative zero", -0.0, "-0.0"},
    {"one", 1.0, "1.0"},
    {"whole", 432.0, "432.0"},
    {"whole with zeros", 100000.0, "100000.0"},
    {"tenth", 0.1, "0.1"},
    {"sum of tenths", 0.1 + 0.2, "0.30000000000000004"},
    {"negative fraction", -2.25, "-2.25"},
    {"fraction", 12345.678, "12345.678"},
    {"small plain", 0.000123, "0.000123"},
    {"1e-4", 0.0001, "0.0001"},
    {"1e-5 smallest plain", 0.00001, "0.00001"},
    {"1e-6 exponent", 0.000001, "1e-6"},
    {"1e-7", 1e-7, "1e-7"},
    {"negative 1e-7", -1e-7, "-1e-7"},
    {"1.5e-7", 1.5e-7, "1.5e-7"},
    {"widest plain whole", 1e15, "1000000000000000.0"},
    {"widest plain fraction", 1234567890123456.7, "1234567890123456.8"},
    {"2^53 plus one rounds", 9007199254740993.0, "9007199254740992.0"},
    {"1e16 exponent", 1e16, "1e16"},
    {"1e20", 1e20, "1e20"},
    {"1.5e20", 1.5e20, "1.5e20"},
    {"negative large", -1.5e20, "-1.5e20"},
    {"many digits large", 123456789012345680.0, "1.2345678901234568e17"},
    {"largest", DBL_MAX, "1.7976931348623157e308"},
    {"smallest subnormal", 5e-324, "5e-324"},
    {"smallest normal", DBL_MIN, "2.2250738585072014e-308"},
    {"f32 tenth widened", static_cast<double>(0.1f), "0.10000000149011612"},
    {"f32 largest widened", static_cast<double>(FLT_MAX), "3.4028234663852886e38"},
    {"nan", std::numeric_limits<double>::quiet_NaN(), "null"},
    {"infinity", std::numeric_limits<double>::infinity(), "null"},
    {"negative infinity", -std::numeric_limits<double>::infinity(), "null"},
};

struct F32Case {
    const char* name;
    float value;
    const char* text;
};

const F32Case F32_CASES[] = {
    {"zero", 0.0f, "0.0"},
    {"negative zero", -0.0f, "-0.0"},
    {"one", 1.0f, "1.0"},
    {"tenth", 0.1f, "0.1"},
    {"three tenths", 0.3f, "0.3"},
    {"fraction", 123456.789f, "123456.79"},
    {"2^24", 16777216.0f, "16777216.0"},
    {"widest plain", 1e12f, "1000000000000.0"},
    {"1e13 exponent", 1e13f, "1e13"},
    {"1e20", 1e20f, "1e20"},
    {"1e-5 smallest plain", 0.00001f, "0.00001"},
    {"1e-6 exponent", 0.000001f, "1e-6"},
    {"1e-7", 1e-7f, "1e-7"},
    {"negative", -1.5e-7f, "-1.5e-7"},
    {"largest", FLT_MAX, "3.4028235e38"},
    {"smallest normal", FLT_MIN, "1.1754944e-38"},
    {"smallest subnormal", std::numeric_limits<float>::denorm_min(), "1e-45"},
    {"nan", std::numeric_limits<float>::quiet_NaN(), "null"},
    {"infinity", std::numeric_limits<float>::infinity(), "null"},
    {"negative infinity", -std::numeric_limits<float>::infinity(), "null"},
};

TEST(NumberText, DoubleTextIsShortestWithFixedLayout) {
    for (const F64Case& c : F64_CASES) {
        EXPECT_EQ(format_f64(c.value), c.text) << c.name;
    }
}

TEST(NumberText, FloatTextIsShortestForItsOwnWidth) {
    for (const F32Case& c : F32_CASES) {
        EXPECT_EQ(format_f32(c.value), c.text) << c.name;
    }
}

TEST(NumberText, SameValueNeedsMoreDigitsAsDouble) {
    EXPECT_EQ(format_f32(0.1f), "0.1");
    EXPECT_EQ(format_f64(0.1f), "0.10000000149011612");
    EXPECT_EQ(format_f64(0.1), "0.1");
}

// Reads `text` the way a stored record does.
Result<float> read_back_f32(const std::string& text) {
    auto v = parse(text);
    if (!v) return std::unexpected(v.error());
    return read_f32(*v, std::numeric_limits<float>::quiet_NaN());
}

Result<double> read_back_f64(const std::string& text) {
    auto v = parse(text);
    if (!v) return std::unexpected(v.error());
    return read_f64(*v, std::numeric_limits<double>::quiet_NaN());
}

TEST(NumberText, TableTextReadsBackToTheSameValue) {
    for (const F64Case& c : F64_CASES) {
        if (!std::isfinite(c.value)) continue;
        auto back = read_back_f64(c.text);
        ASSERT_TRUE(back) << c.name << ": " << back.error();
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(c.value)) << c.name;
    }
    for (const F32Case& c : F32_CASES) {
        if (!std::isfinite(c.value)) continue;
        auto back = read_back_f32(c.text);
        ASSERT_TRUE(back) << c.name << ": " << back.error();
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(c.value)) << c.name;
    }
}

// The layout rules that hold for every text: an exponent without '+' or
// leading zeros, and a plain number always carrying a decimal point.
void expect_layout(const std::string& text, std::uint64_t bits) {
    const auto e_at = text.find('e');
    if (e_at == std::string::npos) {
        EXPECT_NE(text.find('.'), std::string::npos) << text << " bits " << bits;
        return;
    }
    std::string exponent = text.substr(e_at + 1);
    if (!exponent.empty() && exponent.front() == '-') exponent.erase(0, 1);
    ASSERT_FALSE(exponent.empty()) << text;
    EXPECT_NE(exponent.front(), '0') << text << " bits " << bits;
    EXPECT_EQ(exponent.find_first_not_of("0123456789"), std::string::npos) << text << " bits " << bits;
}

constexpr int RANDOM_COUNT = 200000;

TEST(NumberText, RandomFloatsReadBackBitForBit) {
    std::mt19937 rng(20240611);
    int checked = 0;
    for (int i = 0; i < RANDOM_COUNT; ++i) {
        const std::uint32_t bits = rng();
        const float x = std::bit_cast<float>(bits);
        if (!std::isfinite(x)) continue;
        const std::string text = format_f32(x);
        auto back = read_back_f32(text);
        ASSERT_TRUE(back) << "bits " << bits << " text " << text << ": " << back.error();
        ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), bits) << "text " << text;
        expect_layout(text, bits);
        ++checked;
    }
    EXPECT_GT(checked, RANDOM_COUNT * 9 / 10);
}

TEST(NumberText, RandomDoublesReadBackBitForBit) {
    std::mt19937_64 rng(20240611);
    int checked = 0;
    for (int i = 0; i < RANDOM_COUNT; ++i) {
        const std::uint64_t bits = rng();
        const double x = std::bit_cast<double>(bits);
        if (!std::isfinite(x)) continue;
        const std::string text = format_f64(x);
        auto back = read_back_f64(text);
        ASSERT_TRUE(back) << "bits " << bits << " text " << text << ": " << back.error();
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), bits) << "text " << text;
        expect_layout(text, bits);
        ++checked;
    }
    EXPECT_GT(checked, RANDOM_COUNT * 9 / 10);
}

// Random bit patterns rarely land on small exponents; walk every f32
// exponent with a few mantissas so subnormals and the plain/exponent
// borders are all crossed.
TEST(NumberText, EveryFloatExponentReadsBack) {
    std::mt19937 rng(7);
    for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
        for (int k = 0; k < 64; ++k) {
            const std::uint32_t mantissa = k == 0 ? 1u : rng() & 0x7FFFFFu;
            const std::uint32_t bits = (exponent << 23) | mantissa | (k % 2 == 0 ? 0u : 0x80000000u);
            const float x = std::bit_cast<float>(bits);
            const std::string text = format_f32(x);
            auto back = read_back_f32(text);
            ASSERT_TRUE(back) << "bits " << bits << " text " << text << ": " << back.error();
            ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), bits) << "text " << text;
        }
    }
}

}  // namespace
}  // namespace record
