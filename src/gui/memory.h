// Id-keyed temporary memory of one GUI context: a value of any type under an
// id, kept until removed or until the context goes. Widgets keep what they
// remember between passes here, never in the caller's records.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <typeindex>
#include <utility>

#include <imgui.h>

namespace gui {

// Stable ids from fixed texts, independent of ImGui's id stack, so that a
// reader and a writer in different windows agree. A CRC32 of the text's
// bytes (or of the index's eight little-endian bytes) seeded with the base.
ImGuiID make_id(std::string_view text);
ImGuiID make_id(std::string_view text, std::uint64_t index);
ImGuiID id_with(ImGuiID base, std::string_view text);
ImGuiID id_with(ImGuiID base, std::uint64_t index);

class Memory {
public:
    template <class T>
    T* get_temp(ImGuiID id) {
        auto it = values_.find({id, std::type_index(typeid(T))});
        return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
    }
    template <class T>
    std::optional<T> get(ImGuiID id) {
        if (T* v = get_temp<T>(id)) return *v;
        return std::nullopt;
    }
    template <class T>
    void insert_temp(ImGuiID id, T value) {
        values_[{id, std::type_index(typeid(T))}] = std::move(value);
    }
    template <class T>
    T& get_or_insert(ImGuiID id, T initial) {
        auto [it, inserted] = values_.try_emplace({id, std::type_index(typeid(T))}, std::move(initial));
        return *std::any_cast<T>(&it->second);
    }
    template <class T>
    void remove(ImGuiID id) {
        values_.erase({id, std::type_index(typeid(T))});
    }
    void clear() { values_.clear(); }
    std::size_t size() const { return values_.size(); }

private:
    std::map<std::pair<ImGuiID, std::type_index>, std::any> values_;
};

}  // namespace gui
