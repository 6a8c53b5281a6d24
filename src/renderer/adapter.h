// Choosing the GPU: the adapters EGL offers, ranked discrete first and CPU
// last, the first one large enough for the requested size.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "renderer/gpu_state.h"

namespace renderer {

enum class AdapterType { DiscreteGpu, IntegratedGpu, VirtualGpu, Other, Cpu };

const char* adapter_type_name(AdapterType type);

struct AdapterInfo {
    std::size_t index = 0;  // enumeration order
    std::string name;
    AdapterType type = AdapterType::Other;
    std::string backend = "Gl";
    std::string driver;
    std::string driver_info;
    std::uint32_t max_texture_2d = 0;
};

// The kind of a hardware GPU, told from its DRM device file ("/dev/dri/card0")
// by what sysfs (`sys_root`, "/sys" outside tests) says of the device: an
// Intel GPU on the root PCI bus is the processor's own, any other PCI GPU is
// a card, virtual machines' display devices are virtual, and a GPU that is
// no PCI device belongs to its system on a chip. Other when sysfs says
// nothing of the node.
AdapterType drm_adapter_type(const std::filesystem::path& sys_root, std::string_view drm_device_file);

// What the renderer keeps of its chosen adapter: anything but a card counts
// as not discrete, which is what turns on the EXPORT page's warnings.
AdapterSummary adapter_summary(const AdapterInfo& adapter);

// The chosen adapter's position in `adapters`, or none when the list is
// empty; `log` receives the lines the choice writes. An adapter whose name
// contains `name_override` is taken at once, without lines.
std::optional<std::size_t> pick_adapter(std::span<const AdapterInfo> adapters, std::uint32_t size,
                                        const std::optional<std::string>& name_override,
                                        std::vector<std::string>& log);

// The failure of an adapter too small for `size`.
std::expected<void, std::string> check_adapter_size(const AdapterInfo& adapter, std::uint32_t size);

// "Tesselune GPU: ..." as written once the device exists.
std::string device_summary_line(const AdapterInfo& adapter, std::uint32_t size);

}  // namespace renderer
