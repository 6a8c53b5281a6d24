// No factory package is trusted: the list for every program but the
// deliverables, which link the list the build wrote ahead of this object.
// Nothing else may live in this file.
#include "ovp/factory_digests.h"

namespace ovp {

constinit const PinnedDigests FACTORY_PACKAGE_DIGESTS{};

}  // namespace ovp
