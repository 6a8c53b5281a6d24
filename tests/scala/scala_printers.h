// Readable gtest output for the tuning types.
#pragma once

#include <ostream>

#include "scala/period.h"
#include "scala/scale.h"

namespace scala {

inline void PrintTo(const Cents& c, std::ostream* os) { *os << "Cents{" << c.value << "}"; }
inline void PrintTo(const Ratio& r, std::ostream* os) { *os << "Ratio{" << r.numerator << "/" << r.denominator << "}"; }
inline void PrintTo(const InvalidKey& v, std::ostream* os) { *os << "InvalidKey{" << v.key << "}"; }
inline void PrintTo(const Constant&, std::ostream* os) { *os << "Constant"; }
inline void PrintTo(const Aperiodic& v, std::ostream* os) { *os << "Aperiodic{" << v.key << "}"; }
inline void PrintTo(const Period& v, std::ostream* os) { *os << "Period{" << v.steps << "}"; }

}  // namespace scala
