// Builders for the host parameters' definitions, one per text conversion.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "framework/param.h"

namespace params::define {

// Skew factors, single-precision as the definitions give them.
inline constexpr float SKEW_2_POW_M2_5 = 0.17677669f;
inline constexpr float SKEW_2_POW_M2 = 0.25f;
inline constexpr float SKEW_2_POW_M1_6 = 0.32987696f;
inline constexpr float SKEW_2_POW_M1_5 = 0.35355338f;
inline constexpr float SKEW_2_POW_M1_2 = 0.43527526f;
inline constexpr float SKEW_2_POW_M1 = 0.5f;
inline constexpr float SKEW_2_POW_M0_7 = 0.6155722f;
inline constexpr float SKEW_2_POW_0_5 = 1.4142135f;
// Middle of "volume" at -27 dB on -60..+6 dB; middle of "excite" at 0 dB on -24..+24 dB.
inline constexpr float SKEW_VOLUME = 0.1813854f;
inline constexpr float SKEW_EXCITE = 0.24542373f;

using framework::Range;
using Definition = framework::Param::Definition;

Definition decimals(std::string name, Range range, float def, std::string unit, int n);
Definition percent(std::string name, Range range, float def, std::string unit = "");
Definition gain_db(std::string name, Range range, float def, framework::Smoothing smoothing);
Definition pan(std::string name, float def);
Definition with_text(std::string name, Range range, float def, std::string unit, framework::Formatter formatter,
               framework::Parser parser = {});
Definition on_off(std::string name, bool def);
Definition integer(std::string name, int min, int max, int def);

template <std::size_t N>
Definition choice(std::string name, const std::array<std::string_view, N>& names, std::size_t def) {
    Definition s;
    s.kind = framework::ParamKind::Choice;
    s.name = std::move(name);
    s.range = Range::choice(N);
    s.default_plain = static_cast<float>(def);
    for (auto n : names) s.choices.emplace_back(n);
    return s;
}

}  // namespace params::define
