// Stable ids: ImGui's CRC32 over the text's bytes, or over an index's eight
// little-endian bytes, seeded with the base id.
#include "gui/memory.h"

#include <array>

#include <imgui_internal.h>

namespace gui {
namespace {

// Any fixed value; only equality across calls and windows matters.
constexpr ImU32 ROOT_SEED = 0x7E55E1u;

ImGuiID hash_index(std::uint64_t index, ImU32 seed) {
    std::array<unsigned char, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(index >> (8 * i));
    return ImHashData(bytes.data(), bytes.size(), seed);
}

}  // namespace

// ImHashData rather than ImHashStr: the latter restarts at "###", which
// would make "a###b" and "x###b" the same id.
ImGuiID make_id(std::string_view text) { return ImHashData(text.data(), text.size(), ROOT_SEED); }

ImGuiID make_id(std::string_view text, std::uint64_t index) { return hash_index(index, make_id(text)); }

ImGuiID id_with(ImGuiID base, std::string_view text) { return ImHashData(text.data(), text.size(), base); }

ImGuiID id_with(ImGuiID base, std::uint64_t index) { return hash_index(index, base); }

}  // namespace gui
