// The package digests of the factory library this build made: unsigned
// packages whose digest is listed here count as verified. The build writes
// the list after the generators ran; programs that ship none link the empty
// list of factory_digests.cpp.
#pragma once

#include "ovp/package.h"

namespace ovp {

extern const PinnedDigests FACTORY_PACKAGE_DIGESTS;

}  // namespace ovp
