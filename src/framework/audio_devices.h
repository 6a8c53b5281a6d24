// The audio device names the standalone runner accepts for its
// "--output-device" and "--input-device" options. The runner installs its
// backend's lister at start; without one (the plug-in) the lists are empty.
#pragma once

#include <string>
#include <vector>

namespace framework {

struct AudioDeviceNames {
    std::vector<std::string> outputs;
    std::vector<std::string> inputs;
};

using AudioDeviceLister = AudioDeviceNames (*)();

void install_audio_device_lister(AudioDeviceLister lister);
// Synchronous; empty lists when nothing is installed or listing fails.
AudioDeviceNames list_audio_devices();

}  // namespace framework
