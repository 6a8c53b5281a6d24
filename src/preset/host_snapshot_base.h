// The host-side half of the current sound, read from the host parameters.
#pragma once

#include "lib/params/tesselune_params.h"
#include "preset/host_snapshot.h"

namespace preset {

// Every parameter the snapshot names, read once as it stands now (no lock,
// no smoothing). "motus", "reverb" and "delay" are present, envelope 1 is
// on, and "view" is absent: the caller adds the camera where it wants one.
HostSnapshot host_snapshot_base(const params::TesseluneParams& p);

}  // namespace preset
