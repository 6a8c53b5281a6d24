// The two palettes a window of the program must follow: the default's
// brown and the navy one, each with the widget fill its windows take.
#pragma once

#include <array>

#include "gui/color.h"
#include "gui_theme/theme.h"

namespace test_support {

struct PaletteCase {
    const char* name;
    bool navy;  // the preference that chooses it
    gui::Color32 fill;
};

inline std::array<PaletteCase, 2> palette_cases() {
    return {{{"aureo", false, gui_theme::AUREO.bg_widget}, {"navy", true, gui_theme::NAVY.bg_widget}}};
}

}  // namespace test_support
