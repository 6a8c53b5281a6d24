// The built-in tuning library: 30 constant scale cards, the 13 stock Scala
// texts they draw on, and the search, realisation and degree preview of a card.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/state/tuning_table.h"

namespace scale_db {

inline constexpr std::size_t CARD_COUNT = 30;
inline constexpr std::size_t STOCK_SCALE_COUNT = 13;

// The sector filter value that lets every card through.
inline constexpr std::uint8_t ANY_SECTOR = 255;

// How a card becomes frequencies.
struct ScaleRecipe {
    struct Scala {
        std::string_view text;  // a complete .scl file
    };
    struct Stock {
        std::size_t index;  // into stock_scales(); past the end gives no table
    };
    // Absolute pitches of one octave, the first on the root key; the root
    // frequency plays no part.
    struct Frequencies {
        std::vector<double> hz;
    };

    std::variant<Scala, Stock, Frequencies> kind;
};

struct ScaleCard {
    ScaleRecipe recipe;
    std::string_view name;
    std::vector<std::string_view> tags;  // lower case, compared exactly
    std::vector<std::string_view> keywords;
    std::string_view source;  // where the numbers come from, in one line
    std::string_view description;
    std::uint8_t sector = 0;  // 0 measured phenomenon, 1 tradition, 2 calculation
};

struct StockScale {
    std::string_view title;
    std::string_view description;  // one sentence for the tables page
    std::string_view text;         // a complete .scl file, no comments
};

// In their fixed order: a card's index is its identity in search results.
const std::array<ScaleCard, CARD_COUNT>& cards();
const std::array<StockScale, STOCK_SCALE_COUNT>& stock_scales();

// Indices of the cards, ascending, that carry `tag` (exact bytes) when one is
// given, sit in `sector` unless it is ANY_SECTOR, and contain the trimmed,
// lower-cased query in their lower-cased name, description, source or a
// keyword, or in a tag as stored. An empty query matches every card.
std::vector<std::size_t> search(std::string_view query, std::optional<std::string_view> tag, std::uint8_t sector);

// The card's 128 key frequencies with `root_key` (0..127) on `root_hz`;
// nothing when its Scala text does not parse or its stock index is unknown.
// Frequency lists repeat by octaves around the root key, clamped to
// 0.05..24000 Hz; Scala recipes are not clamped.
std::optional<audio::state::TuningTable> realize(const ScaleCard& card, std::uint8_t root_key, double root_hz);

// One short text per degree: "702.0¢" for a Scala degree, "136.10 Hz" for a
// listed frequency; empty when the card's Scala text does not parse.
std::vector<std::string> degrees_preview(const ScaleCard& card);

}  // namespace scale_db
