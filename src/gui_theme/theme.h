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

// Registers the embedded fonts and the families, once per context (a flag
// in the context's memory). Needs no pass: the window's build callback calls it.
void install_fonts(gui::Context& context);
// Every pass, inside it: fonts if needed, then ImGui's style from the
// active palette.
void apply_style(gui::Context& context);

}  // namespace gui_theme
