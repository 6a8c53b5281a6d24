// What the factory library promises as a whole, checked on the designs
// before anything is written: unique names, the categories and worlds it
// covers, how many presets use the factory tables, the routes, velocity and
// the mod wheel (each preset with its promise of what they change), and that
// every table and scale file it names exists.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "design.h"

namespace factory_presets {

inline constexpr std::size_t MIN_PRESETS = 100;
inline constexpr std::size_t MIN_PER_WORLD = 10;

// A preset plays its velocity and mod wheel when a route takes each of them
// and its description says what they do.
bool uses_velocity(const Design& d);
bool uses_mod_wheel(const Design& d);
bool uses_factory_tables(const Design& d);

// Every broken promise, one text each; empty when the library keeps them all.
std::vector<std::string> library_faults(const std::vector<Design>& all, const std::filesystem::path& wavetables,
                                        const std::filesystem::path& scales);

}  // namespace factory_presets
