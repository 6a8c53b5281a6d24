// The text of a float in stored records: the shortest decimal that reads back
// to the same value of its own width, whole values with ".0", exponents only
// for very large or very small magnitudes, and null for a non-finite value.
#pragma once

#include <string>

namespace record {

std::string format_f32(float value);
std::string format_f64(double value);

}  // namespace record
