// The editor's look: two fixed palettes, the toolkit style derived from the
// active one, and the embedded fonts with the "lapidary" family.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "gui/color.h"
#include "gui/fonts.h"
#include "gui/painter.h"

namespace gui {
class Context;
}

namespace gui_theme {

struct ThemePalette {
    gui::Color32 bg_deep;
    gui::Color32 bg_panel;
    gui::Color32 bg_widget;
    gui::Color32 bg_raised;
    gui::Color32 gold;
    gui::Color32 gold_bright;
    gui::Color32 bronze;
    gui::Color32 cyan;
    gui::Color32 orange;
    gui::Color32 violet;
    gui::Color32 yellow;
    gui::Color32 red;
    gui::Color32 amber;
    gui::Color32 ink;
    gui::Color32 ink_dim;
    gui::Color32 border;
};

extern const ThemePalette NAVY;
extern const ThemePalette AUREO;

// 1 selects NAVY, anything else AUREO. Process-wide; written by the top bar
// every frame, read without a lock on the editor thread.
extern std::atomic<std::uint8_t> THEME_ACTIVE;

const ThemePalette& palette();

inline constexpr std::string_view LAPIDARY = "lapidary";

// Text and glyphs on an accent-coloured fill, in both palettes.
inline constexpr gui::Color32 DARK_INK = gui::Color32::from_rgb(24, 17, 6);

// One widget state's look. ImGui keeps a single border colour for every
// state and no foreground stroke or expansion, so our widgets read these.
struct WidgetVisuals {
    gui::Color32 fill;  // fill and weak fill
    gui::Stroke border;
    gui::Stroke foreground;
    float corner_radius = 5.0f;
    float expansion = 0.0f;
};

// What the look sets that ImGui's style has no slot for. Rebuilt with the
// style every pass and kept in the context's memory for our own widgets.
struct ExtraStyle {
    WidgetVisuals noninteractive;
    WidgetVisuals inactive;
    WidgetVisuals hovered;
    WidgetVisuals active;
    WidgetVisuals open;
    gui::Color32 panel_fill;
    gui::Color32 faint_bg;
    gui::Color32 extreme_bg;
    gui::Color32 selection_fill;
    gui::Stroke selection_stroke;
    gui::Shadow popup_shadow;
    float slider_width = 110.0f;  // points
};

// Registers the embedded fonts and the families, once per context (a flag
// in the context's memory). Needs no pass: the window's build callback calls it.
void install_fonts(gui::Context& context);
// Every pass, inside it: fonts if needed, then ImGui's style and the
// ExtraStyle from the active palette.
void apply_style(gui::Context& context);
// The ExtraStyle of the last apply_style in this context (of the active
// palette when there was none yet).
const ExtraStyle& extra_style(gui::Context& context);

}  // namespace gui_theme
