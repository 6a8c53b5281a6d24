#include "gui/state/wav_import.h"

#include <cstdio>
#include <system_error>

#include "paths/paths.h"
#include "preset/wav_table.h"

namespace gui {

namespace fs = std::filesystem;

std::optional<std::string> wavetable_library_rel_path(const fs::path& file) {
    const auto library = paths::wavetables_dir();
    if (!library) return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(*library, ec);
    if (ec) return std::nullopt;
    const fs::path full = fs::weakly_canonical(file, ec);
    if (ec) return std::nullopt;
    const fs::path rel = full.lexically_relative(root);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return std::nullopt;
    return rel.generic_string();
}

void store_wav_import(params::TesseluneParams& params, Mailboxes& boxes, const fs::path& file, std::uint32_t slot,
                      std::string_view failure) {
    const auto bit = static_cast<std::uint8_t>(1u << (slot - 4));
    auto samples = preset::load_wavetable_wav(file);
    if (!samples) {
        std::fprintf(stderr, "%.*s%s\n", static_cast<int>(failure.size()), failure.data(), samples.error().c_str());
        boxes.wt_imports_failed.fetch_or(bit, std::memory_order_acq_rel);
    } else {
        // Invalid UTF-8 is replaced by the path's own conversion rules.
        std::string name = file.has_stem() ? file.stem().string() : "custom";
        std::optional<std::string> rel = wavetable_library_rel_path(file);
        params.state.with_write([&](audio::state::TesseluneState& s) {
            s.custom_wavetables[slot - 4] = std::move(*samples);
            s.custom_wavetable_names[slot - 4] = std::move(name);
            s.custom_wavetable_paths[slot - 4] = std::move(rel);
        });
        // After the lock: a frame that sees the revision finds the table.
        params.state_revision.fetch_add(1, std::memory_order_acq_rel);
    }
    boxes.wt_imports_done.fetch_or(bit, std::memory_order_acq_rel);
}

}  // namespace gui
