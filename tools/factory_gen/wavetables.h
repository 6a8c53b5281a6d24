// The factory wavetables' recipes: each listed table as a sweep of spectra
// over its frames, normalised to a peak of 1 over the whole table.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "wavetable_names.h"

namespace factory_gen {

// The table's frames of 2048 samples each; an error names a table the
// recipes do not know.
std::expected<std::vector<std::vector<float>>, std::string> make_wavetable(const TableName& table);

}  // namespace factory_gen
