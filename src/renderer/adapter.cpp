#include "renderer/adapter.h"

#include <algorithm>
#include <string>
#include <numeric>

namespace renderer {

const char* adapter_type_name(AdapterType type) {
    switch (type) {
        case AdapterType::DiscreteGpu: return "DiscreteGpu";
        case AdapterType::IntegratedGpu: return "IntegratedGpu";
        case AdapterType::VirtualGpu: return "VirtualGpu";
        case AdapterType::Other: return "Other";
        case AdapterType::Cpu: return "Cpu";
    }
    return "Other";
}

std::optional<std::size_t> pick_adapter(std::span<const AdapterInfo> adapters, std::uint32_t size,
                                        const std::optional<std::string>& name_override,
                                        std::vector<std::string>& log) {
    if (name_override && !name_override->empty()) {
        for (std::size_t i = 0; i < adapters.size(); ++i)
            if (adapters[i].name.find(*name_override) != std::string::npos) return i;
    }
    if (adapters.empty()) return std::nullopt;
    std::vector<std::size_t> order(adapters.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, {}, [&](std::size_t i) { return static_cast<int>(adapters[i].type); });
    std::optional<std::size_t> chosen;
    for (const std::size_t i : order) {
        const AdapterInfo& a = adapters[i];
        const bool small = a.max_texture_2d < size;
        log.push_back("GPU adapter #" + std::to_string(a.index) + ": " + a.name + " (" + adapter_type_name(a.type) +
                      ", " + a.backend + ", driver " + a.driver + " " + a.driver_info + ") max texture " +
                      std::to_string(a.max_texture_2d) + "²" +
                      (small ? " — troppo piccola per il render richiesto" : ""));
        if (!small) {
            chosen = i;
            break;
        }
    }
    if (!chosen) chosen = order.front();
    log.push_back("GPU adapter scelto: #" + std::to_string(adapters[*chosen].index) + " " + adapters[*chosen].name);
    return chosen;
}

std::expected<void, std::string> check_adapter_size(const AdapterInfo& adapter, std::uint32_t size) {
    if (size > adapter.max_texture_2d)
        return std::unexpected("requested " + std::to_string(size) + "px exceeds this GPU's max texture side (" +
                               std::to_string(adapter.max_texture_2d) + "px)");
    return {};
}

std::string device_summary_line(const AdapterInfo& adapter, std::uint32_t size) {
    return "Tesselune GPU: " + adapter.name + " (" + adapter_type_name(adapter.type) + ", " + adapter.backend +
           ") · max texture " + std::to_string(adapter.max_texture_2d) + "² · render " + std::to_string(size) + "²";
}

}  // namespace renderer
