// The three records the host keeps with a project, as compact JSON texts.
#include <array>

#include "lib/params/tesselune_params.h"
#include "record/field_reader.h"
#include "record/json_writer.h"

namespace params {

std::string EditorWindowState::to_json() const {
    record::Writer w(record::Style::Compact);
    w.begin_object();
    w.key("size");
    w.begin_array();
    // One load, so a resize in between cannot pair one size's width with another's height.
    const std::uint64_t size = size_.load();
    w.unsigned_integer(size >> 32);
    w.unsigned_integer(size & 0xffffffffu);
    w.end_array();
    w.end_object();
    return w.take();
}

record::Status EditorWindowState::restore(std::string_view json) {
    auto v = record::parse(json);
    if (!v) return std::unexpected(v.error());
    // A stored null reads as the default size, like any number field.
    constexpr std::array<std::uint32_t, 2> fallback{DEFAULT_WIDTH, DEFAULT_HEIGHT};
    std::array<std::uint32_t, 2> size{};
    static constexpr std::array<record::FieldRule, 1> FIELDS{{{"size", true, true}}};
    auto status = record::read_struct(*v, "EditorState", FIELDS, [&](std::size_t, const record::Value& x) -> record::Status {
        if (auto s = record::expect_array(x, 2); !s) return s;
        for (std::size_t i = 0; i < 2; ++i) {
            if (auto s = record::assign(record::read_integer<std::uint32_t>(x.items[i], fallback[i]), size[i]); !s) return s;
        }
        return {};
    });
    if (!status) return status;
    for (std::uint32_t side : size) {
        if (side == 0 || side > MAX_SIDE) {
            return std::unexpected("invalid value: integer `" + std::to_string(side) +
                                   "`, expected a window side from 1 to " + std::to_string(MAX_SIDE));
        }
    }
    set_size(size[0], size[1]);
    return {};
}

PersistedFields TesseluneParams::serialize_fields() const {
    PersistedFields fields;
    fields.emplace(EDITOR_STATE_KEY, editor_state->to_json());
    // One lock at a time, each held only while its record is written out.
    fields.emplace(PLUGIN_STATE_KEY, state.with_read([](const audio::state::TesseluneState& s) {
        return record::to_json(s, record::Style::Compact);
    }));
    fields.emplace(VISUAL_SETTINGS_KEY, visual_settings.with_read([](const VisualSettings& s) {
        return record::to_json(s, record::Style::Compact);
    }));
    return fields;
}

void TesseluneParams::deserialize_fields(const PersistedFields& fields) {
    for (const auto& [key, text] : fields) {
        // Each entry is parsed whole before its lock is taken; one that fails is skipped.
        if (key == EDITOR_STATE_KEY) {
            (void)editor_state->restore(text);
        } else if (key == PLUGIN_STATE_KEY) {
            if (auto s = record::from_json<audio::state::TesseluneState>(text)) state.replace(std::move(*s));
        } else if (key == VISUAL_SETTINGS_KEY) {
            if (auto s = record::from_json<VisualSettings>(text)) visual_settings.replace(*s);
        }
    }
}

}  // namespace params
