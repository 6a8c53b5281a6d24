#include "renderer/adapter.h"

#include <algorithm>
#include <charconv>
#include <fstream>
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

namespace {

// A sysfs number such as "0x8086"; none when the file is missing or holds
// something else.
std::optional<unsigned long> read_hex(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text)) return std::nullopt;
    if (text.starts_with("0x")) text.erase(0, 2);
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

AdapterType drm_adapter_type(const std::filesystem::path& sys_root, std::string_view drm_device_file) {
    namespace fs = std::filesystem;
    const std::string node = fs::path(drm_device_file).filename().string();
    if (node.empty()) return AdapterType::Other;
    std::error_code ec;
    const fs::path device = fs::canonical(sys_root / "class" / "drm" / node / "device", ec);
    if (ec) return AdapterType::Other;
    // Only PCI devices have a vendor file; a GPU without one is a system on
    // a chip's own.
    if (!fs::exists(device / "vendor", ec)) return AdapterType::IntegratedGpu;
    const auto vendor = read_hex(device / "vendor");
    if (!vendor) return AdapterType::Other;
    // virtio, VMware, QEMU's QXL and bochs, VirtualBox, Hyper-V.
    constexpr unsigned long VIRTUAL_VENDORS[] = {0x1af4, 0x15ad, 0x1b36, 0x1234, 0x80ee, 0x1414};
    if (std::ranges::find(VIRTUAL_VENDORS, *vendor) != std::end(VIRTUAL_VENDORS)) return AdapterType::VirtualGpu;
    constexpr unsigned long INTEL = 0x8086;
    if (*vendor == INTEL) {
        // "0000:00:02.0" is domain, bus, slot and function: the processor's
        // own GPU sits on the root bus, a card behind a bridge.
        const std::string address = device.filename().string();
        const bool on_root_bus = address.size() >= 7 && address.compare(4, 3, ":00") == 0;
        return on_root_bus ? AdapterType::IntegratedGpu : AdapterType::DiscreteGpu;
    }
    return AdapterType::DiscreteGpu;
}

AdapterSummary adapter_summary(const AdapterInfo& adapter) {
    return {adapter.name, adapter.max_texture_2d, adapter.type != AdapterType::DiscreteGpu};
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
