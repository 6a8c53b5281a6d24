#include "lib/params/tesselune_params.h"

namespace params {

TesseluneParams::TesseluneParams()
    : TesseluneParams(top_level_rows(), std::make_index_sequence<TOP_LEVEL_COUNT>{}) {}

// The n-th top-level member from the n-th row: members and rows are both in
// host order.
template <std::size_t... I>
TesseluneParams::TesseluneParams(const std::vector<TopLevelRow>& rows, std::index_sequence<I...>)
    : TopLevelParams{framework::Param(rows[I].definition)...},
      osc{{OscQuickParams(1), OscQuickParams(2), OscQuickParams(3), OscQuickParams(4)}} {}

std::vector<ParamEntry> TesseluneParams::param_map() {
    std::vector<ParamEntry> map;
    map.reserve(osc.size() * 13 + TOP_LEVEL_COUNT);
    for (int n = 1; n <= 4; ++n) {
        for (ParamEntry& e : osc[static_cast<std::size_t>(n - 1)].param_map()) {
            map.push_back({e.id + "_" + std::to_string(n), e.param, "Oscillator " + std::to_string(n)});
        }
    }
    for (const TopLevelRow& row : top_level_rows()) map.push_back({row.id, &(this->*row.member), ""});
    return map;
}

}  // namespace params
