// Process-wide display switches owned by the preferences.
#pragma once

#include <atomic>

namespace prefs {

// Lengths are shown in inches, and a typed length without a unit is read as inches.
inline std::atomic<bool> UNITS_IMPERIAL{false};

}  // namespace prefs
